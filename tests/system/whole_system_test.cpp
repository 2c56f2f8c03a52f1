// The suite end to end, across a wire. In the print-server namespace corvane-sim runs a
// device that has no address yet; kiteset, driven through the keyboard on a private
// display in the workstation namespace, starts the real kitecast, and the device takes
// the address; kitebay's configuration dialog, in the workstation namespace too, then
// opens the device at that address, reads its serial number into its title and shows
// its queues. kitecast with a valid address runs only inside these namespaces.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/application.h"
#include "platform/ui/testing/control_contents.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/kiteset_keyboard.h"
#include "tests/support/two_host_network.h"
#include "tests/support/x_input.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::BinaryDirectory;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::TwoHostNetwork;
namespace kiteset_keyboard = test_support::kiteset_keyboard;
namespace x = test_support::x_input;

RunOptions KitesetOptions() {
    RunOptions options;
    // kiteset starts kitecast from its current directory, as its desktop entry does.
    options.workingDirectory = BinaryDirectory();
    // The windowing libraries keep memory for the life of the process; kiteset's own
    // leaks are looked for by its dialog tests.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0", "NO_AT_BRIDGE=1",
                           "GSETTINGS_BACKEND=memory"};
    return options;
}

// Moves the calling thread into a network namespace for the scope's life: the sockets it
// opens meanwhile are the workstation's (the display connection stays as it is).
class NetworkNamespaceScope {
  public:
    explicit NetworkNamespaceScope(const std::string& ns)
        : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~NetworkNamespaceScope() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    NetworkNamespaceScope(const NetworkNamespaceScope&) = delete;
    NetworkNamespaceScope& operator=(const NetworkNamespaceScope&) = delete;
    [[nodiscard]] bool Entered() const { return entered_; }

  private:
    int home_;
    bool entered_ = false;
};

TEST(WholeSystem, KitesetGivesADeviceItsAddressAndKitebayOpensItThere) {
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
    const std::string dialog = kiteset_keyboard::WaitForDialog(30s);
    ASSERT_FALSE(dialog.empty()) << x::Describe();
    ASSERT_TRUE(kiteset_keyboard::Enter(dialog, serial, address));
    ASSERT_TRUE(kiteset_keyboard::AnswerMessage(dialog, "^RARP$")) << x::Describe();
    const RunResult ended = kiteset.Wait(20s);
    EXPECT_EQ(ended.exitCode, 0) << ended.err;

    ASSERT_TRUE(sim_test::Eventually(
        [&] {
            return list().find(serial +
                               " model=35 ports=lpt1,lpt2,com1,com2 state=serving "
                               "address=" +
                               address) != std::string::npos;
        },
        10s))
        << list();

    // A job in hand on LPT2, printed by a user of the workstation.
    const RunResult job = sim_test::Admin(
        admin, {"add-job", serial, "lpt2", "quarterly.txt", "alice", "ws1", "4096"});
    ASSERT_EQ(job.exitCode, 0) << job.out << job.err;

    // kitebay's configuration dialog opens the device at its new address, from the
    // workstation, as the host list's SHOW opens it, and its first poll shows the queues.
    NetworkNamespaceScope workstation(net->Workstation());
    ASSERT_TRUE(workstation.Entered());
    RegisterKitebayResources();
    platform::ui::testing::ModalRecorder recorder;
    CServerConfigDlg dlg(device::Session::For("corvane-new", address));
    platform::ui::testing::RunModal(recorder, dlg, [&] {
        EXPECT_EQ(dlg.GetWindowText(),
                  "Corvane corvane-new [Serial#: " + serial + "] Configuration");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), address);
        EXPECT_EQ(dlg.m_session.ports, (device::PortPresence{true, true, true}));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_STATUS), "Printing ...");
        const std::vector<std::string> items =
            platform::ui::testing::ComboItems(dlg, IDC_LPT2_STATUS);
        ASSERT_EQ(items.size(), 5U);
        EXPECT_EQ(items[0], "File: quarterly.txt");
        EXPECT_EQ(items[1], "User: alice");
        EXPECT_EQ(items[2], "Host: ws1");
        EXPECT_EQ(items[4], "Delete Print Job");
        for (const int idle : {IDC_LPT1_STATUS, IDC_COM1_STATUS, IDC_COM2_STATUS}) {
            EXPECT_EQ(dlg.GetDlgItemText(idle), "Ready for jobs") << idle;
        }
        dlg.SendCommand(platform::ui::IDOK);
    });
    EXPECT_TRUE(recorder.MessageTexts().empty());
    EXPECT_EQ(dlg.m_nPollTimer, 0U);
}

}  // namespace
