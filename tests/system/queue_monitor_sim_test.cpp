// The queue monitor against corvane-sim, with a job sent by LPRng's lpr: the job shows in
// its port's status box with its file, user, host and time; deleting it from the box
// removes it from the simulator's queue and the box then shows "Ready for jobs".
// Addresses 127.3.202.x belong to this test.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/testing/control_contents.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using namespace platform::ui;
using platform::ui::testing::ComboItems;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::RunModal;
using test_support::RunProgram;
using test_support::RunResult;

TEST(QueueMonitorSim, JobSentWithLprShowsAndIsDeletedFromTheBox) {
    if (::access("/usr/bin/lpr", X_OK) != 0 || ::access("/etc/printcap", R_OK) != 0) {
        const char* why = "LPRng's lpr and /etc/printcap are needed";
        if (test_support::InContinuousIntegration()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    const std::string address = "127.3.202.2";
    sim_test::SimProcess sim;
    // Print rate 0: the job stays in hand until it is removed.
    ASSERT_TRUE(sim.Start({"--device", "06212345@" + address, "--print-rate", "0", "--quiet"}));
    sim_test::TempDir dir;
    std::ofstream(dir.File("report.txt")) << "the quarter's figures\n";
    test_support::RunOptions inDir;
    inDir.workingDirectory = dir.Path();
    const RunResult lpr = RunProgram({"lpr", "-P", "com1@" + address, "report.txt"}, 20s, inDir);
    ASSERT_EQ(lpr.exitCode, 0) << lpr.out << lpr.err;

    RegisterKitebayResources();
    const passwd* me = ::getpwuid(::getuid());
    ASSERT_NE(me, nullptr);

    ModalRecorder recorder;
    CServerConfigDlg dlg(device::Session::For("sim-device", address));
    RunModal(recorder, dlg, [&] {
        // Model 6,2: LPT1, LPT2 and COM1. The first poll ran when the dialog opened.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "Printing ...");
        const std::vector<std::string> items = ComboItems(dlg, IDC_COM1_STATUS);
        ASSERT_EQ(items.size(), 5U);
        EXPECT_EQ(items[0], "File: report.txt");
        EXPECT_EQ(items[1], std::string("User: ") + me->pw_name);
        EXPECT_GT(items[2].size(), std::string("Host: ").size()) << items[2];
        EXPECT_GT(items[3].size(), std::string("Time: ").size()) << items[3];
        EXPECT_EQ(items[4], "Delete Print Job");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Ready for jobs");

        recorder.QueueAnswer(IDYES);
        dlg.ComboSetCurSel(IDC_COM1_STATUS, 4);
        dlg.SendNotification(Notification::SelChange, IDC_COM1_STATUS);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "Deleting...");
        EXPECT_EQ(sim_test::LpdRequest(address,
                                       "\x04"
                                       "com1\n"),
                  "No entries\n");

        dlg.OnTimer(dlg.m_nPollTimer);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "Ready for jobs");
        EXPECT_EQ(dlg.ComboGetCount(IDC_COM1_STATUS), 0);
        dlg.SendCommand(IDOK);
    });
    ASSERT_EQ(recorder.MessageBoxes().size(), 1U);
    EXPECT_EQ(recorder.MessageBoxes()[0].caption, "DELETE JOB");
}

}  // namespace
