// kitebay's configuration dialog, on a virtual display, against corvane-sim on loopback:
// SHOW reads a simulated device; SET changes its address, gateway, mask, options, speed
// and baud rates; RESET restarts it; the dialog then finds it at its new address with
// its new settings. The device's own view is checked over the wire too. Addresses
// 127.3.200.x belong to this test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "device/control_record.h"
#include "device/session.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace device;  // the command codes

using namespace std::chrono_literals;
using namespace platform::ui;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::RunModal;

std::string AddressAt(const sim_test::Record& r, std::size_t offset) {
    return std::to_string(r[offset]) + "." + std::to_string(r[offset + 1]) + "." +
           std::to_string(r[offset + 2]) + "." + std::to_string(r[offset + 3]);
}

TEST(ConfigDialogSim, SetAndResetMoveTheDeviceToItsNewSettings) {
    const std::string before = "127.3.200.2";
    const std::string after = "127.3.200.7";
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "03512345@" + before, "--restart-seconds", "1", "--quiet"}));

    RegisterKitebayResources();
    ModalRecorder recorder;
    CServerConfigDlg dlg(device::Session::For("sim-device", before));
    // The wait outlasts the device's restart of one second.
    dlg.m_nResetWaitMilliseconds = 2500;
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(dlg.GetWindowText(), "Corvane sim-device [Serial#: 03512345] Configuration");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), before);
        EXPECT_EQ(dlg.m_session.ports, (device::PortPresence{true, true, true}));

        dlg.SetDlgItemText(IDC_IP_ADDRESS, after.c_str());
        dlg.SetDlgItemText(IDC_GATEWAY, "127.3.200.1");
        dlg.SetDlgItemText(IDC_SUBNET_MASK, "255.255.0.0");
        dlg.CheckDlgButton(IDC_LPT1_REPORT, BST_UNCHECKED);
        dlg.CheckDlgButton(IDC_LPT1_POSTSCRIPT, BST_CHECKED);
        dlg.CheckDlgButton(IDC_COM2_REPORT, BST_UNCHECKED);
        dlg.SetDlgItemText(IDC_LPT1_SPEED, "S5");
        dlg.SetDlgItemText(IDC_COM1_BAUD, "1200");
        dlg.SetDlgItemText(IDC_COM2_BAUD, "38400");
        dlg.SendCommand(IDC_SET);
        EXPECT_EQ(recorder.MessageTexts(),
                  std::vector<std::string>{"Please RESET the print server, and then modify \nyour "
                                           "hosts file to include the new IP address"});
        // The new address waits for the restart.
        EXPECT_TRUE(sim_test::Accepts(before, 1111));

        recorder.Clear();
        dlg.SendCommand(IDC_RESET);
        EXPECT_TRUE(recorder.MessageTexts().empty());
        EXPECT_STREQ(dlg.m_session.serverAddress, after.c_str());
        EXPECT_NE(dlg.m_nPollTimer, 0U);

        // The dialog reads the device at its new address.
        dlg.SetDlgItemText(IDC_GATEWAY, "");
        dlg.SetDlgItemText(IDC_LPT1_SPEED, "");
        dlg.SendCommand(IDC_SHOW);
        EXPECT_TRUE(recorder.MessageTexts().empty());
        EXPECT_TRUE(dlg.m_session.serverFound);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), after);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_GATEWAY), "127.3.200.1");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_SUBNET_MASK), "255.255.0.0");
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT1_REPORT), BST_UNCHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT1_POSTSCRIPT), BST_CHECKED);
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_COM2_REPORT), BST_UNCHECKED);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_SPEED), "S5");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_SPEED), "S5");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_BAUD), "1200");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM2_BAUD), "38400");
        dlg.SendCommand(IDOK);
    });
    EXPECT_EQ(dlg.m_nPollTimer, 0U);

    // The device's own account, over the wire.
    EXPECT_FALSE(sim_test::Accepts(before, 1111));
    const auto settings = sim_test::Exchange(after, sim_test::Request(CMD_GET_SETTINGS));
    ASSERT_TRUE(settings);
    EXPECT_EQ(AddressAt(*settings, 92), after);
    EXPECT_EQ(AddressAt(*settings, 100), "255.255.0.0");
    EXPECT_EQ(AddressAt(*settings, 108), "127.3.200.1");
    EXPECT_EQ((*settings)[65], 4);     // S5
    EXPECT_EQ((*settings)[70], 0x41);  // LPT1: Report off, PostScript on
    EXPECT_EQ((*settings)[73], 0x40);  // COM2: Report off
    EXPECT_EQ((*settings)[132], 3);    // COM1 1200
    EXPECT_EQ((*settings)[133], 8);    // COM2 38400
}

TEST(ConfigDialogSim, AStoppedDeviceIsNotFound) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--device", "06212345@127.3.200.12", "--admin", admin, "--quiet"}));
    ASSERT_EQ(sim_test::Admin(admin, {"stop", "06212345"}).exitCode, 0);
    RegisterKitebayResources();
    ModalRecorder recorder;
    CServerConfigDlg dlg(device::Session::For("sim-device", "127.3.200.12"));
    EXPECT_EQ(RunModal(recorder, dlg, [] {}), IDOK);
    EXPECT_EQ(recorder.MessageTexts(),
              std::vector<std::string>{"Can't Connect to sim-device \n\t at 127.3.200.12 !!!"});
}

}  // namespace
