// The suite end to end, across a wire. In the print-server namespace corvane-sim runs a
// device that has no address yet; kiteset, driven through the keyboard on a private
// display in the workstation namespace, starts the real kitecast, and the device takes
// the address. kitecast with a valid address runs only inside these namespaces.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "sim_harness.h"
#include "two_host_network.h"
#include "x_input.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::BinaryDirectory;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TwoHostNetwork;
namespace x = test_support::x_input;

// The windowing libraries keep memory for the life of a process; a sanitized kiteset
// reports only leaks of the suite's own code.
RunOptions KitesetOptions() {
    RunOptions options;
    // kiteset starts kitecast from its current directory, as its desktop entry does.
    options.workingDirectory = BinaryDirectory();
    options.environment = {"LSAN_OPTIONS=suppressions=" CORVANE_LSAN_SUPPRESSIONS
                           ":print_suppressions=0",
                           "NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"};
    return options;
}

// Types the serial number and the address into kiteset's dialog and presses Enter; the
// focus starts on OK, and the tab order is OK, Cancel, serial number, address.
void EnterInKiteset(const std::string& dialog, const std::string& serial,
                    const std::string& address) {
    ASSERT_TRUE(x::Focus(dialog));
    ASSERT_TRUE(x::Keys({"Tab", "Tab"}));
    ASSERT_TRUE(x::Type(serial));
    ASSERT_TRUE(x::Keys({"Tab"}));
    ASSERT_TRUE(x::Type(address));
    ASSERT_TRUE(x::Keys({"Return"}));
}

// Answers kiteset's one message box, a window of its own beside the dialog, with Enter.
void AnswerTheMessage(const std::string& dialog, const std::string& captionPattern) {
    std::string box;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (box.empty() && std::chrono::steady_clock::now() < end) {
        for (const std::string& w : x::Windows(captionPattern)) {
            if (w != dialog) box = w;
        }
        if (box.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(box.empty()) << "no message box:\n" << x::Describe();
    ASSERT_TRUE(x::Focus(box));
    ASSERT_TRUE(x::Keys({"Return"}));
}

TEST(WholeSystem, KitesetGivesAnUnaddressedDeviceItsAddress) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string serial = "03512345";  // model 35: LPT1, LPT2, COM1 and COM2
    const std::string address = TwoHostNetwork::kPrintServerAddress;
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", serial, "--admin", admin, "--print-rate", "0"},
                          {"ip", "netns", "exec", net->PrintServer()}));
    auto list = [&] { return sim_test::Admin(admin, {"list"}).out; };
    ASSERT_NE(list().find(serial + " model=35 ports=lpt1,lpt2,com1,com2 state=unaddressed"),
              std::string::npos)
        << list();

    BackgroundProcess kiteset;
    ASSERT_TRUE(
        kiteset.Start(TwoHostNetwork::In(net->Workstation(), {BinaryDirectory() + "/kiteset"}),
                      KitesetOptions()));
    const std::vector<std::string> dialogs = x::WaitForWindows("^RARP$", 1, 30s);
    ASSERT_EQ(dialogs.size(), 1U) << x::Describe();
    EnterInKiteset(dialogs[0], serial, address);
    AnswerTheMessage(dialogs[0], "^RARP$");
    const RunResult ended = kiteset.Wait(20s);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;

    EXPECT_TRUE(sim_test::Eventually(
        [&] {
            return list().find(serial +
                               " model=35 ports=lpt1,lpt2,com1,com2 state=serving "
                               "address=" +
                               address) != std::string::npos;
        },
        10s))
        << list();
}

}  // namespace
