// The suite end to end, across a wire: kiteset, driven through the keyboard on a private
// display in the workstation namespace, starts the real kitecast, whose broadcast reaches
// the print-server namespace. kitecast with a valid address runs only inside these
// namespaces.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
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

TEST(WholeSystem, KitesetStartsKitecastWhoseBroadcastReachesThePrintServer) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    BackgroundProcess watch;
    ASSERT_TRUE(watch.Start(TwoHostNetwork::In(
        net->PrintServer(),
        {BinaryDirectory() + "/rarp-watch", "--port", "1111", "--timeout-ms", "60000"})));
    ASSERT_TRUE(watch.WaitForLine("ready", 10s)) << watch.Output();

    BackgroundProcess kiteset;
    ASSERT_TRUE(
        kiteset.Start(TwoHostNetwork::In(net->Workstation(), {BinaryDirectory() + "/kiteset"}),
                      KitesetOptions()));
    const std::vector<std::string> dialogs = x::WaitForWindows("^RARP$", 1, 30s);
    ASSERT_EQ(dialogs.size(), 1U) << x::Describe();
    EnterInKiteset(dialogs[0], "12345678", TwoHostNetwork::kPrintServerAddress);
    AnswerTheMessage(dialogs[0], "^RARP$");
    const RunResult ended = kiteset.Wait(20s);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;

    const RunResult seen = watch.Wait(20s);
    ASSERT_EQ(seen.exitCode, 0) << "nothing arrived:\n" << seen.out;
    EXPECT_NE(
        seen.out.find(std::string("datagram from ") + TwoHostNetwork::kWorkstationAddress + ":"),
        std::string::npos)
        << seen.out;
    EXPECT_NE(seen.out.find("bytes 00 01 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 00 00 "
                            "5C BC 61 4E C0 00 02 02\n"),
              std::string::npos)
        << seen.out;
}

}  // namespace
