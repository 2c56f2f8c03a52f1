// Renders kitebay's dialogs, filled from a simulated print server, into PNG files for a
// reviewer: the configuration dialog, its system menu, the About box, the reset wait and
// two message boxes. Run it on a display (scripts/screens.sh gives it a virtual one).
//
//     kitebay-screens OUTPUT_DIRECTORY [SERVER_ADDRESS [SECOND_ADDRESS]]
//
// With SERVER_ADDRESS the print server is a corvane-sim device there, whose settings are
// first given some variety through the control protocol; without it, the tests' fake
// control responder on a loopback address of its own. A device at SECOND_ADDRESS (a
// model without some ports) is shown too, with the group boxes of its absent ports.
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "device/control_exchange.h"
#include "device/session.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/net/inet_address.h"
#include "platform/ui/application.h"
#include "platform/ui/testing/modal_recorder.h"
#include "platform/ui/testing/window_image.h"
#include "tests/support/fake_control_server.h"

namespace {

using namespace platform::ui;
using platform::ui::testing::kShowForReal;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::SaveNativeWindowImage;
using platform::ui::testing::SaveScreenImage;
using platform::ui::testing::SaveWindowImage;

std::string g_directory;
std::string g_simulated;
std::string g_second;
int g_failures = 0;

void Report(bool saved, const std::string& name) {
    const std::string path = g_directory + "/" + name;
    if (saved) {
        std::printf("%s\n", path.c_str());
    } else {
        std::fprintf(stderr, "kitebay-screens: could not save %s\n", path.c_str());
        ++g_failures;
    }
}

void Capture(wxWindow& window, const std::string& name) {
    Report(SaveWindowImage(window, g_directory + "/" + name), name);
}

// Gives the corvane-sim device at `server` settings worth looking at.
bool PrepareSimulatedDevice(const sockaddr_in& server) {
    using namespace device;
    using platform::net::InetAddr;
    platform::net::ScopedSocket s(OpenControlConnection(server, TimeLimit::Unbounded()));
    if (!s.Valid()) return false;
    ControlRecord record{};
    const struct {
        std::uint8_t command;
        std::uint32_t param1;
        std::uint32_t param2;
    } steps[] = {
        {CMD_SET_SUBNET_MASK, InetAddr("255.0.0.0"), 0},
        {CMD_SET_GATEWAY, InetAddr("127.0.0.1"), 0},
        {CMD_SET_PARALLEL_SPEED, 1, 2},
        {CMD_SET_REPORT, 2, REPORT_OFF},
        {CMD_SET_POSTSCRIPT, 2, POSTSCRIPT_ON},
        {CMD_SET_POSTSCRIPT, 3, POSTSCRIPT_ON},
        {CMD_SET_REPORT, 4, REPORT_OFF},
        {CMD_SET_BAUD_RATE, 1, 19200},
    };
    for (const auto& step : steps) {
        if (!RunControlCommand(s.Get(), record, step.command, step.param1, step.param2)) {
            return false;
        }
    }
    return true;
}

int Run() {
    RegisterKitebayResources();
    test_support::FakeControlServer server;
    std::string address = g_simulated;
    if (address.empty()) {
        if (!server.Listening()) {
            std::fprintf(stderr, "kitebay-screens: no loopback address for the simulated server\n");
            return 1;
        }
        test_support::DeviceState device;
        device.serial = "03512345";
        device.address = server.Address();
        device.gateway = "127.0.0.1";
        device.mask = "255.0.0.0";
        device.speedCode = 2;
        device.portFlags = {0x00, 0x41, 0x01, 0x40};
        device.baudCodes = {7, 6};
        server.SetState(device);
        address = server.Address();
    } else {
        sockaddr_in simulated{};
        simulated.sin_family = AF_INET;
        simulated.sin_addr.s_addr = platform::net::InetAddr(address.c_str());
        if (!PrepareSimulatedDevice(simulated)) {
            std::fprintf(stderr, "kitebay-screens: the device at %s does not answer\n",
                         address.c_str());
            return 1;
        }
    }

    ModalRecorder recorder;
    // Message boxes show for real, are captured, and are answered.
    const char* boxNames[] = {"message_reset_advice.png", "message_connect_failure.png"};
    int boxes = 0;
    recorder.OnMessageBox([&](wxDialog& box) {
        const std::string name =
            boxes < 2 ? boxNames[boxes] : "message_" + std::to_string(boxes) + ".png";
        ++boxes;
        // The native box exists once it runs: look at it from inside its loop.
        wxDialog* running = &box;
        wxTheApp->CallAfter([running, name] {
            Report(SaveNativeWindowImage(running->GetHandle(), g_directory + "/" + name), name);
            platform::ui::testing::AnswerNativeMessageBox(running->GetHandle(), IDOK);
        });
        return kShowForReal;
    });
    recorder.RunInNextDialog(IDD_ABOUTBOX, [](Dialog& about) {
        Capture(about, "about.png");
        about.SendCommand(IDOK);
    });
    recorder.RunInNextDialog(IDD_RESET_WAIT, [](Dialog& wait) {
        // The wait over the configuration dialog, as the user sees it.
        Capture(wait, "reset_wait.png");
        wait.SendCommand(IDCANCEL);
    });

    CServerConfigDlg dlg(device::Session::For("corvane-lab-1", address));
    dlg.m_nResetWaitMilliseconds = 60000;  // ended below, once captured
    recorder.RunInNextDialog(IDD_SERVER_CONFIG, [&](Dialog&) {
        Capture(dlg, "server_config.png");

        // The system menu stand-in, opened by a right click on the background.
        const wxRect frame = dlg.GetScreenRect();
        wxUIActionSimulator input;
        input.MouseMove(frame.GetPosition() + dlg.ConvertDialogToPixels(wxPoint(220, 120)));
        ProcessPendingEvents();
        dlg.CallAfter([frame] {
            Report(SaveScreenImage(frame.x, frame.y, frame.width + 220, frame.height,
                                   g_directory + "/system_menu.png"),
                   "system_menu.png");
            wxUIActionSimulator().Char(WXK_ESCAPE);
        });
        dlg.ShowSystemMenu(false);

        dlg.SendSysCommand(platform::ui::IDM_ABOUTBOX);

        // SET with a new address: the advice to reset, then RESET's wait.
        std::snprintf(dlg.m_session.serverAddress, sizeof dlg.m_session.serverAddress, "%s",
                      "127.0.0.1");
        dlg.SendCommand(IDC_SET);
        dlg.SendCommand(IDC_RESET);

        // SHOW where no server listens.
        std::snprintf(dlg.m_session.serverAddress, sizeof dlg.m_session.serverAddress, "%s",
                      "127.255.0.9");
        dlg.m_session.StoreAddress();
        dlg.SendCommand(IDC_SHOW);
        dlg.SendCommand(IDOK);
    });
    dlg.DoModal();

    if (!g_second.empty()) {
        CServerConfigDlg other(device::Session::For("corvane-lab-2", g_second));
        recorder.RunInNextDialog(IDD_SERVER_CONFIG, [&](Dialog&) {
            Capture(other, "server_config_absent_ports.png");
            other.SendCommand(IDOK);
        });
        other.DoModal();
    }
    return g_failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr,
                     "usage: kitebay-screens OUTPUT_DIRECTORY [SERVER_ADDRESS [SECOND_ADDRESS]]\n");
        return 2;
    }
    g_directory = argv[1];
    if (argc >= 3) g_simulated = argv[2];
    if (argc == 4) g_second = argv[3];
    std::filesystem::create_directories(g_directory);
    return RunDialogApplication(1, argv, Run);
}
