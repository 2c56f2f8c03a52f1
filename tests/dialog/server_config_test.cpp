// kitebay's configuration dialog with real windows on a virtual display, against a fake
// control server on a loopback address of its own: opening and closing, SHOW, SET, RESET,
// the reset wait and the About box. Message boxes are answered and recorded by a modal
// hook; timer ticks are handler calls.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device/control_record.h"
#include "device/session.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/net/inet_address.h"
#include "platform/ui/application.h"
#include "platform/ui/cursor.h"
#include "platform/ui/testing/events.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/fake_control_server.h"

namespace {

using namespace device;  // the command codes

using namespace platform::ui;
using platform::net::InetAddr;
using platform::ui::testing::kLeftOpen;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::Pump;
using platform::ui::testing::RunModal;
using test_support::ControlBytes;
using test_support::DeviceState;
using test_support::FakeControlServer;

// Caption of the dialog's own error boxes. The advice after an address change uses the
// application's name instead.
constexpr const char* kCaption = "Corvane Configuration";

// The dialog with its poll tick counted (the tick itself is the dialog's own), and a
// short reset wait unless a test asks for another.
class TestConfigDlg : public CServerConfigDlg {
  public:
    // 50 ms keeps each reset wait short. Tests that watch the wait pass a longer time.
    explicit TestConfigDlg(const device::Session& session, UINT resetWait = 50)
        : CServerConfigDlg(session) {
        m_nResetWaitMilliseconds = resetWait;
    }
    // Counting ticks shows that a tick ran at once on opening and after a reset, not only that a
    // timer exists.
    void OnTimer(UINT_PTR id) override {
        ++ticks;
        CServerConfigDlg::OnTimer(id);
    }
    int ticks = 0;
};

// Reads the four bytes at `at` as a big-endian number, the form the set commands use for their
// parameters. For bytes 00 00 00 40 it gives 64.
std::uint32_t Big(const ControlBytes& r, std::size_t at) {
    return (std::uint32_t{r[at]} << 24) | (std::uint32_t{r[at + 1]} << 16) |
           (std::uint32_t{r[at + 2]} << 8) | r[at + 3];
}

// Copies the four bytes in the order they lie, so an address already in network order reaches
// InetNtoa unchanged.
std::uint32_t Raw(const ControlBytes& r, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, &r[at], 4);
    return v;
}

// One request as "command p1 p2", addresses shown dotted.
std::string Describe(const ControlBytes& r) {
    // The command code is byte 8. Addresses lie at fixed offsets: the address at 12, the mask at
    // 20 and the gateway at 28. The two numbers of every other set command lie at 12 and 16.
    switch (r[8]) {
        case CMD_SET_IP_ADDRESS:
            return "address " + std::string(platform::net::InetNtoa(Raw(r, 12)).c_str());
        case CMD_SET_SUBNET_MASK:
            return "mask " + std::string(platform::net::InetNtoa(Raw(r, 20)).c_str());
        case CMD_SET_GATEWAY:
            return "gateway " + std::string(platform::net::InetNtoa(Raw(r, 28)).c_str());
        case CMD_SET_REPORT:
            // Port number, then flag value. "report 1 64" is LPT1 with value 64 (0x40), which the
            // dialog sends when LPT1's Report box is unchecked.
            return "report " + std::to_string(Big(r, 12)) + " " + std::to_string(Big(r, 16));
        case CMD_SET_POSTSCRIPT:
            return "postscript " + std::to_string(Big(r, 12)) + " " + std::to_string(Big(r, 16));
        case CMD_SET_PARALLEL_SPEED:
            return "speed " + std::to_string(Big(r, 12)) + " " + std::to_string(Big(r, 16));
        case CMD_SET_BAUD_RATE:
            // Takes the serial port number (1 for COM1, 2 for COM2) and the rate itself, not its
            // code, as in "baud 1 38400".
            return "baud " + std::to_string(Big(r, 12)) + " " + std::to_string(Big(r, 16));
        case CMD_GET_IDENTITY:
            return "identity";
        case CMD_GET_SETTINGS:
            return "settings";
        case CMD_RESTART:
            return "restart";
        default:
            // An unknown code is shown by its number, so an unexpected command still appears in a
            // comparison.
            return "command " + std::to_string(r[8]);
    }
}

class ServerConfig : public ::testing::Test {
  protected:
    // Each test starts with the default device at the server's own address, plus a gateway so the
    // gateway box has something to show.
    void SetUp() override {
        ASSERT_TRUE(server.Listening());
        RegisterKitebayResources();
        UseServer("printer1", server.Address());
        DeviceState device;
        device.address = server.Address();
        device.gateway = "127.0.0.1";
        server.SetState(device);
    }

    // The server that the next dialog is opened for, as the host list hands it over.
    void UseServer(const std::string& name, const std::string& address) {
        // The dialog takes the session when it is constructed, so call this before making the
        // dialog.
        session = device::Session::For(name, address);
    }

    // The set commands the server received (identity and settings left out).
    std::vector<std::string> SetCommands() {
        std::vector<std::string> sent;
        for (const ControlBytes& r : server.Requests()) {
            // Identity and settings reads happen on opening and on every SHOW. They are left out
            // so only what SET and RESET send remains.
            if (r[8] != CMD_GET_IDENTITY && r[8] != CMD_GET_SETTINGS) sent.push_back(Describe(r));
        }
        return sent;
    }

    FakeControlServer server;
    ModalRecorder recorder;
    device::Session session;
};

TEST_F(ServerConfig, OpeningShowsEachModelOfTheTable) {
    struct Case {
        const char* serial;
        bool lpt2;
        bool com1;
        bool com2;
    };
    // The model is the serial's second and third characters: "03512345" is model 35 with every
    // port. "03312345" and "0XY12345" are not in the table and leave LPT1 alone.
    const Case cases[] = {
        {"02512345", true, false, false},  {"03012345", false, true, true},
        {"03112345", false, true, true},   {"03212345", true, true, true},
        {"03412345", false, true, false},  {"03512345", true, true, true},
        {"03612345", true, false, false},  {"03812345", true, false, false},
        {"04412345", false, true, false},  {"04512345", true, false, false},
        {"04912345", true, false, false},  {"05012345", true, false, false},
        {"06212345", true, true, false},   {"06512345", true, true, false},
        {"03312345", false, false, false}, {"0XY12345", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        DeviceState device = server.State();
        device.serial = c.serial;
        device.speedCode = 3;
        // Flags for LPT1, LPT2, COM1 and COM2 in that order. Bit 0x40 clears Report and bit 0x01
        // sets PostScript, so 0x41 is Report off with PostScript on, and 0x00 is Report on with
        // PostScript off.
        device.portFlags = {0x41, 0x00, 0x40, 0x01};
        // Code 8 shows 38400 on COM1 and code 1 shows 300 on COM2.
        device.baudCodes = {8, 1};
        server.SetState(device);
        TestConfigDlg dlg(session);
        RunModal(recorder, dlg, [&] {
            EXPECT_EQ(dlg.GetWindowText(),
                      std::string("Corvane printer1 [Serial#: ") + c.serial + "] Configuration");
            EXPECT_EQ(dlg.m_session.serverFound, true);
            EXPECT_EQ(dlg.m_session.ports.lpt2, c.lpt2);
            EXPECT_EQ(dlg.m_session.ports.com1, c.com1);
            EXPECT_EQ(dlg.m_session.ports.com2, c.com2);
            // Absent ports: the group box alone is disabled.
            EXPECT_TRUE(dlg.IsDlgItemEnabled(IDC_GROUP_LPT1));
            EXPECT_EQ(dlg.IsDlgItemEnabled(IDC_GROUP_LPT2), c.lpt2);
            EXPECT_EQ(dlg.IsDlgItemEnabled(IDC_GROUP_COM1), c.com1);
            EXPECT_EQ(dlg.IsDlgItemEnabled(IDC_GROUP_COM2), c.com2);
            // A port's other controls stay enabled even when the port is absent.
            EXPECT_TRUE(dlg.IsDlgItemEnabled(IDC_LPT2_REPORT));
            EXPECT_TRUE(dlg.IsDlgItemEnabled(IDC_COM2_BAUD));

            EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), server.Address());
            EXPECT_EQ(dlg.GetDlgItemText(IDC_GATEWAY), "127.0.0.1");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_SUBNET_MASK), "255.255.255.0");
            // LPT1: flags 0x41 are Report off, PostScript on; speed code 3 shows S4.
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT1_REPORT), BST_UNCHECKED);
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT1_POSTSCRIPT), BST_CHECKED);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_SPEED), "S4");
            // The speed text is set without selecting a list entry, so the selection stays CB_ERR.
            EXPECT_EQ(dlg.ComboGetCurSel(IDC_LPT1_SPEED), CB_ERR);
            // The other ports are filled only when present; LPT2 shows LPT1's speed.
            EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_SPEED), c.lpt2 ? "S4" : "");
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT2_REPORT),
                      c.lpt2 ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_COM1_REPORT), BST_UNCHECKED);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_BAUD), c.com1 ? "38400" : "");
            EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_COM2_POSTSCRIPT),
                      c.com2 ? BST_CHECKED : BST_UNCHECKED);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_COM2_BAUD), c.com2 ? "300" : "");
            // m_shown holds what SHOW read, and SET compares the boxes against it.
            EXPECT_EQ(dlg.m_shown.speedCode, 3);
            EXPECT_EQ(dlg.m_shown.address, InetAddr(server.Address().c_str()));

            // The program's icon is the window's (the window manager shows it).
            EXPECT_TRUE(dlg.GetIcon().IsOk());
            // Polling: the timer runs and the first tick ran at once.
            EXPECT_NE(dlg.m_nPollTimer, 0U);
            EXPECT_TRUE(dlg.HasTimer(dlg.m_nPollTimer));
            // Exactly one tick: the one run at once on opening, since the test drives later ticks
            // by hand.
            EXPECT_EQ(dlg.ticks, 1);
            dlg.SendCommand(IDOK);
        });
        EXPECT_TRUE(recorder.MessageBoxes().empty());
        // Closing sets the poll timer id back to 0.
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
    }
}

TEST_F(ServerConfig, ShowEdgeCases) {
    DeviceState device = server.State();
    device.serial = "12345";  // five characters, then zero bytes
    device.speedCode = 9;
    device.baudCodes = {0, 200};
    server.SetState(device);
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        // A serial shorter than eight characters is shown right-aligned to eight with spaces, so
        // "12345" becomes "   12345".
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#:    12345] Configuration");
        // Model "23" is not in the table: LPT1 only. Speed 9 shows S3, remembered 0.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_SPEED), "S3");
        // An out-of-range speed code is remembered as 0, the code that S3 stands for. A SET with
        // S3 still in the box therefore sends no speed command.
        EXPECT_EQ(dlg.m_shown.speedCode, 0);
        EXPECT_FALSE(dlg.IsDlgItemEnabled(IDC_GROUP_COM1));

        // A model with both serial ports: baud codes 0 and 200 show 9600, remembered 6.
        DeviceState next = server.State();
        next.serial = "03512345";
        next.gateway = "";  // a zero gateway leaves the box as it is
        server.SetState(next);
        // The device's gateway is now zero, so neither this typed text nor m_shown.gateway changes
        // on SHOW.
        dlg.SetDlgItemText(IDC_GATEWAY, "typed");
        dlg.SendCommand(IDC_SHOW);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_BAUD), "9600");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM2_BAUD), "9600");
        // Out-of-range codes 0 and 200 both fall back to 9600 and are remembered as code 6.
        EXPECT_EQ(dlg.m_shown.baudCode[0], 6);
        EXPECT_EQ(dlg.m_shown.baudCode[1], 6);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_GATEWAY), "typed");
        EXPECT_EQ(dlg.m_shown.gateway, InetAddr("127.0.0.1"));
        // A group box once disabled stays disabled, although COM1 is present now.
        EXPECT_TRUE(dlg.m_session.ports.com1);
        EXPECT_FALSE(dlg.IsDlgItemEnabled(IDC_GROUP_COM1));

        // The settings read fails: no message; title and ports are already updated.
        next.serial = "06212345";
        server.SetState(next);
        // Only the settings read is refused and the identity read still works. The title and port
        // flags change, while the address box keeps "kept".
        server.Refuse(CMD_GET_SETTINGS);
        dlg.SetDlgItemText(IDC_IP_ADDRESS, "kept");
        dlg.SendCommand(IDC_SHOW);
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#: 06212345] Configuration");
        EXPECT_FALSE(dlg.m_session.ports.com2);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), "kept");
        EXPECT_TRUE(recorder.MessageBoxes().empty());

        // The identity read fails: the message, the earlier title kept.
        server.Refuse(CMD_GET_IDENTITY);
        dlg.SendCommand(IDC_SHOW);
        // After earlier refusals this is the first box, so the settings failure before it added
        // none.
        EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{"Can't find Corvane!!"});
        EXPECT_EQ(recorder.MessageBoxes()[0].caption, kCaption);
        EXPECT_EQ(recorder.MessageBoxes()[0].owner, &dlg);
        EXPECT_FALSE(dlg.m_session.serverFound);
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#: 06212345] Configuration");
        dlg.SendCommand(IDOK);
    });
}

TEST_F(ServerConfig, TitleHoldsTheWholeHostName) {
    // 126 characters check that the title keeps the whole host name.
    const std::string name(126, 'n');
    UseServer(name, server.Address());
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(dlg.GetWindowText(), "Corvane " + name + " [Serial#: 03512345] Configuration");
    });
}

TEST_F(ServerConfig, OpeningWithoutAServerShowsWhyAndCloses) {
    struct Case {
        const char* name;
        bool listening;
        std::string message;
    };
    const std::string nowhere = test_support::UnusedLoopbackAddress();
    const Case cases[] = {
        {"nothing listens", false, "Can't Connect to printer1 \n\t at " + nowhere + " !!!"},
        {"the identity is refused", true, "Can't find Corvane!!"},
    };
    // Set before both cases; in the first case nothing listens, so the refusal never comes into
    // play.
    server.Refuse(CMD_GET_IDENTITY);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder.Clear();
        UseServer("printer1", c.listening ? server.Address() : nowhere);
        TestConfigDlg dlg(session);
        // With no server the dialog closes itself with IDOK after its message, and the empty body
        // still runs.
        EXPECT_EQ(RunModal(recorder, dlg, [] {}), IDOK);
        EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(recorder.MessageBoxes()[0].caption, kCaption);
        EXPECT_EQ(recorder.MessageBoxes()[0].type, MB_OK);
        // Closed before it ever showed, with no timer and no tick.
        EXPECT_EQ(recorder.Shown().size(), 1U);
        EXPECT_EQ(dlg.ticks, 0);
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
        EXPECT_EQ(dlg.TimerCount(), 0U);
    }
}

TEST_F(ServerConfig, AnInvalidAddressLeavesTheDialogOpenAndEmpty) {
    // Five dotted parts make the address invalid before any connection is tried.
    UseServer("printer1", "1.2.3.4.5");
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(recorder.MessageTexts(),
                  std::vector<std::string>{"Invalid IP address. Operation aborted."});
        // The title keeps its template text, with no host name or serial.
        EXPECT_EQ(dlg.GetWindowText(), "Tolvik Corvane Configuration");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), "");
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
        EXPECT_EQ(dlg.ticks, 0);
        EXPECT_FALSE(server.WaitForConnections(1, std::chrono::milliseconds(100)));
        // An address that does not parse leaves the INADDR_NONE value in the session's socket
        // address.
        EXPECT_EQ(dlg.m_session.socketAddress.sin_addr.s_addr, platform::net::INADDR_NONE_VALUE);
    });
}

TEST_F(ServerConfig, CantCreateTimerAfterTheFirstPoll) {
    TestConfigDlg dlg(session);
    // Makes the next timer creation fail, which here is the poll timer made while opening.
    dlg.Testing().failingTimers = 1;
    int ticksAtMessage = -1;
    // Records the tick count when the box comes up, to prove the first poll ran before the timer
    // was tried.
    recorder.OnMessageBox([&](wxDialog&) {
        ticksAtMessage = dlg.ticks;
        return -1;
    });
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{"Can't Create Timer !!!"});
        EXPECT_EQ(recorder.MessageBoxes()[0].caption, kCaption);
        EXPECT_EQ(ticksAtMessage, 1);
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
        // A failed poll timer leaves the dialog open, unlike a missing server.
        EXPECT_TRUE(dlg.IsRunning());
    });
}

TEST_F(ServerConfig, EveryWayOfClosingStopsThePollTimer) {
    struct Case {
        const char* name;
        std::function<void(TestConfigDlg&)> close;
    };
    // Builds a char-hook event by hand, so key handling is checked without real keyboard input.
    // Only Alt is taken from the modifier flags.
    auto key = [](Dialog& dlg, int code, int modifiers) {
        wxKeyEvent event(wxEVT_CHAR_HOOK);
        event.m_keyCode = code;
        event.SetAltDown((modifiers & wxMOD_ALT) != 0);
        event.SetEventObject(&dlg);
        dlg.ProcessWindowEvent(event);
    };
    const Case cases[] = {
        {"CLOSE", [](TestConfigDlg& d) { d.SendCommand(IDOK); }},
        {"Enter", [&](TestConfigDlg& d) { key(d, WXK_RETURN, 0); }},
        {"Escape", [&](TestConfigDlg& d) { key(d, WXK_ESCAPE, 0); }},
        {"Alt+F4", [&](TestConfigDlg& d) { key(d, WXK_F4, wxMOD_ALT); }},
        {"system menu Close", [](TestConfigDlg& d) { d.SendSysCommand(SC_CLOSE); }},
        {"close box", [](TestConfigDlg& d) { d.Close(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestConfigDlg dlg(session);
        UINT_PTR running = 0;
        const int result = RunModal(recorder, dlg, [&] {
            running = dlg.m_nPollTimer;
            c.close(dlg);
        });
        EXPECT_NE(running, 0U);  // each opening starts polling again
        EXPECT_NE(result, kLeftOpen);
        // Every way of closing leaves no timer on the dialog.
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
        EXPECT_EQ(dlg.TimerCount(), 0U);
    }
}

TEST_F(ServerConfig, AboutBoxFromTheSystemMenuKeepsThePollTimer) {
    TestConfigDlg dlg(session);
    std::vector<SystemMenu::Entry> entries;
    // Every About box is answered with IDOK without running.
    recorder.AnswerDialogs(IDD_ABOUTBOX, IDOK);
    RunModal(recorder, dlg, [&] {
        entries = dlg.GetSystemMenu().Entries();
        const UINT_PTR timer = dlg.m_nPollTimer;
        // Ids 17 and 31 differ from the About id 16 only in their low four bits and open the About
        // box as well. 32 does not, so the count at the end is three.
        for (UINT id : {16U, 17U, 31U}) dlg.SendSysCommand(id);
        dlg.SendSysCommand(32);  // not an About command: nothing
        EXPECT_EQ(dlg.m_nPollTimer, timer);
        EXPECT_TRUE(dlg.HasTimer(timer));
        EXPECT_TRUE(dlg.IsRunning());
    });
    // The system menu holds Close, a separator and the About entry, in that order.
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].command, SC_CLOSE);
    EXPECT_TRUE(entries[1].separator);
    EXPECT_EQ(entries[2].text, "&About kitebay...");
    EXPECT_EQ(entries[2].command, 16U);
    int abouts = 0;
    for (const auto& shown : recorder.Shown()) abouts += shown.templateId == IDD_ABOUTBOX ? 1 : 0;
    EXPECT_EQ(abouts, 3);
}

TEST_F(ServerConfig, TheAboutBoxRuns) {
    // The real box, once: its caption and label, ended by Enter on its default button.
    TestConfigDlg dlg(session);
    std::string caption;
    int result = -1;
    recorder.RunInNextDialog(IDD_ABOUTBOX, [&](Dialog& about) {
        caption = about.GetWindowText();
        wxKeyEvent enter(wxEVT_CHAR_HOOK);
        enter.m_keyCode = WXK_RETURN;
        // Enter goes to the box's default button. The box counts as ended once it no longer runs.
        about.ProcessWindowEvent(enter);
        result = about.IsRunning() ? -1 : IDOK;
    });
    RunModal(recorder, dlg, [&] { dlg.SendSysCommand(16); });
    EXPECT_EQ(caption, "About kitebay");
    EXPECT_EQ(result, IDOK);
}

TEST_F(ServerConfig, SetSendsOnlyTheDifferencesInOrder) {
    DeviceState device = server.State();
    device.speedCode = 0;
    // Code 0 shows S3 and code 6 shows 9600 on both serial ports.
    device.baudCodes = {6, 6};
    server.SetState(device);
    // Its address goes into the address box. The empty log checked at the end shows the commands
    // still went to the old address.
    FakeControlServer elsewhere;  // where the new address points; nothing is sent there
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        // Drops the reads made while opening.
        server.ClearLog();
        // Nothing changed: the connection is opened and closed, nothing sent, no message.
        dlg.SendCommand(IDC_SET);
        // Even with nothing to send, SET opens and closes one connection.
        EXPECT_TRUE(server.WaitForConnections(1, std::chrono::seconds(5)));
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_TRUE(recorder.MessageBoxes().empty());

        // S3 over a remembered 0 and the baud rate shown send nothing; everything else does.
        dlg.SetDlgItemText(IDC_IP_ADDRESS, elsewhere.Address().c_str());
        dlg.SetDlgItemText(IDC_GATEWAY, "");  // empty counts as 0.0.0.0
        dlg.SetDlgItemText(IDC_SUBNET_MASK, "255.255.0.0");
        dlg.CheckDlgButton(IDC_LPT1_REPORT, BST_UNCHECKED);
        dlg.CheckDlgButton(IDC_LPT1_POSTSCRIPT, BST_CHECKED);
        dlg.SetDlgItemText(IDC_LPT1_SPEED, "S4");
        dlg.SetDlgItemText(IDC_LPT2_SPEED, "S1");  // never read
        dlg.CheckDlgButton(IDC_LPT2_POSTSCRIPT, BST_CHECKED);
        dlg.CheckDlgButton(IDC_COM1_REPORT, BST_UNCHECKED);
        dlg.SetDlgItemText(IDC_COM1_BAUD, "38400");
        dlg.CheckDlgButton(IDC_COM2_POSTSCRIPT, BST_CHECKED);
        dlg.SetDlgItemText(IDC_COM2_BAUD, "1200");
        server.ClearLog();
        dlg.SendCommand(IDC_SET);
        // Order: address, gateway, mask, then each present port in turn. Each port sends report,
        // then postscript, then speed or baud. Unchanged items are skipped, such as LPT2's report
        // and COM2's report. Ports are numbered 1 to 4 for flags, 1 for speed, and 1 and 2 for
        // baud.
        EXPECT_EQ(SetCommands(), (std::vector<std::string>{
                                     "address " + elsewhere.Address(),
                                     "gateway 0.0.0.0",
                                     "mask 255.255.0.0",
                                     "report 1 64",
                                     "postscript 1 1",
                                     "speed 1 3",
                                     "postscript 2 1",
                                     "report 3 64",
                                     "baud 1 38400",
                                     "postscript 4 1",
                                     "baud 2 1200",
                                 }));
        EXPECT_EQ(server.Connections(), 1);  // one connection for all of them
        // The address text changed: the advice, titled with the application's name.
        const auto boxes = recorder.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].text,
                  "Please RESET the print server, and then modify \nyour hosts file to include "
                  "the new IP address");
        // The caption here is the test binary's name, as the application's name.
        EXPECT_EQ(boxes[0].caption, "kitebay_dialog_tests");
        EXPECT_EQ(boxes[0].type, MB_OK);

        // SET does not update what it compares with: a second SET sends it all again.
        server.ClearLog();
        dlg.SendCommand(IDC_SET);
        // m_shown was not updated by the first SET, so all eleven differences are found again.
        EXPECT_EQ(SetCommands().size(), 11U);
        dlg.SendCommand(IDOK);
    });
    // The device took the settings.
    const DeviceState after = server.State();
    EXPECT_EQ(after.address, elsewhere.Address());
    EXPECT_EQ(after.mask, "255.255.0.0");
    // S4 is stored as speed code 3, 38400 as baud code 8 and 1200 as code 3.
    EXPECT_EQ(after.speedCode, 3);
    EXPECT_EQ(after.baudCodes[0], 8);
    EXPECT_EQ(after.baudCodes[1], 3);
    // LPT1's flags become 0x41: Report off (64) plus PostScript on (1).
    EXPECT_EQ(after.portFlags[0], 0x41);
    EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(ServerConfig, SetStopsAtTheFirstRefusal) {
    struct Case {
        const char* name;
        std::uint8_t refused;
        std::vector<std::string> sent;
        bool advice;
    };
    const Case cases[] = {
        {"the address refused: nothing after it, no advice",
         CMD_SET_IP_ADDRESS,
         {"address 127.0.0.77"},
         false},
        {"a later command refused: nothing after it, the advice all the same",
         CMD_SET_REPORT,
         {"address 127.0.0.77", "gateway 127.0.0.9", "report 1 64"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case keeps each refusal and log separate.
        FakeControlServer device;
        ASSERT_TRUE(device.Listening());
        UseServer("printer1", device.Address());
        device.Refuse(c.refused);
        recorder.Clear();
        TestConfigDlg dlg(session);
        RunModal(recorder, dlg, [&] {
            dlg.SetDlgItemText(IDC_IP_ADDRESS, "127.0.0.77");
            dlg.SetDlgItemText(IDC_GATEWAY, "127.0.0.9");
            dlg.CheckDlgButton(IDC_LPT1_REPORT, BST_UNCHECKED);
            dlg.CheckDlgButton(IDC_LPT1_POSTSCRIPT, BST_CHECKED);
            dlg.CheckDlgButton(IDC_COM2_REPORT, BST_UNCHECKED);
            device.ClearLog();
            dlg.SendCommand(IDC_SET);
            std::vector<std::string> sent;
            for (const ControlBytes& r : device.Requests()) sent.push_back(Describe(r));
            // The refused command itself is in the log, since the device receives it before
            // refusing. Nothing after it is sent.
            EXPECT_EQ(sent, c.sent);
            // The advice follows an accepted address change even when a later command is refused.
            EXPECT_EQ(recorder.MessageBoxes().size(), c.advice ? 1U : 0U);
        });
    }
}

TEST_F(ServerConfig, SetChecksTheAddressesFirst) {
    struct Case {
        const char* address;
        const char* gateway;
        const char* mask;
        const char* message;
    };
    const Case cases[] = {
        {"1.2.3", "", "", "Invalid IP address. Operation aborted."},
        {"", "", "", "Invalid IP address. Operation aborted."},
        {"1..2.3", "", "", "Invalid IP address. Operation aborted."},  // the validator passes it
        {"1.2.3.4", "1.2.3.256", "", "Invalid Gateway IP address. Operation aborted."},
        {"1.2.3.4", "a.b.c.d", "x", "Invalid Gateway IP address. Operation aborted."},
        {"1.2.3.4", "", "255.255.255.255", "Invalid SubnetMask IP address. Operation aborted."},
        {"1.2.3.4 ", "", "", "Invalid IP address. Operation aborted."},
    };
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address) + " / " + c.gateway + " / " + c.mask);
            recorder.Clear();
            server.ClearLog();
            dlg.SetDlgItemText(IDC_IP_ADDRESS, c.address);
            dlg.SetDlgItemText(IDC_GATEWAY, c.gateway);
            dlg.SetDlgItemText(IDC_SUBNET_MASK, c.mask);
            // Starts nonzero so the check below shows the hook ran and saw 0.
            UINT_PTR timerAtMessage = 99;
            recorder.OnMessageBox([&](wxDialog&) {
                timerAtMessage = dlg.m_nPollTimer;
                return -1;
            });
            dlg.SendCommand(IDC_SET);
            EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{c.message});
            EXPECT_EQ(recorder.MessageBoxes()[0].caption, kCaption);
            // Nothing opened, nothing sent.
            EXPECT_FALSE(server.WaitForConnections(1, std::chrono::milliseconds(100)));
            // The poll timer stopped around the box and runs again after it.
            EXPECT_EQ(timerAtMessage, 0U);
            EXPECT_NE(dlg.m_nPollTimer, 0U);
            EXPECT_TRUE(dlg.HasTimer(dlg.m_nPollTimer));
            EXPECT_EQ(dlg.TimerCount(), 1U);
        }
        // Clears the hook so later boxes do not write timerAtMessage, which belongs to the
        // finished loop.
        recorder.OnMessageBox({});
    });
}

TEST_F(ServerConfig, SetIgnoresAbsentPortsAndUnchangedValues) {
    DeviceState device = server.State();
    device.serial = "03412345";  // COM1 only besides LPT1
    // Code 5 shows 4800 on COM1.
    device.baudCodes = {5, 7};
    server.SetState(device);
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        // LPT2 and COM2 are absent on model 34, so SET does not read their changed controls.
        dlg.CheckDlgButton(IDC_LPT2_REPORT, BST_UNCHECKED);
        dlg.CheckDlgButton(IDC_LPT2_POSTSCRIPT, BST_CHECKED);
        dlg.CheckDlgButton(IDC_COM2_POSTSCRIPT, BST_CHECKED);
        dlg.SetDlgItemText(IDC_COM2_BAUD, "300");
        dlg.SetDlgItemText(IDC_LPT1_SPEED, "S3");        // code 0, as remembered
        dlg.SetDlgItemText(IDC_COM1_BAUD, "4800 bits");  // the rate shown, code 5
        server.ClearLog();
        dlg.SendCommand(IDC_SET);
        // S3 matches remembered code 0 and "4800 bits" reads as rate 4800, code 5, so nothing
        // differs.
        EXPECT_TRUE(server.Requests().empty());
        // Only the typed rate matters, not its text.
        dlg.SetDlgItemText(IDC_COM1_BAUD, "600");
        dlg.SendCommand(IDC_SET);
        EXPECT_EQ(SetCommands(), std::vector<std::string>{"baud 1 600"});
        EXPECT_TRUE(recorder.MessageBoxes().empty());
    });
}

TEST_F(ServerConfig, ResetMovesTheDialogToTheAddressInTheBox) {
    FakeControlServer moved;
    ASSERT_TRUE(moved.Listening());
    // A 300 ms wait, so the wait's own timer ends it within the test.
    TestConfigDlg dlg(session, 300);
    bool waited = false;
    Cursor cursorDuringWait;
    UINT_PTR pollDuringWait = 99;
    UINT_PTR resetTimerAfterWait = 99;
    // Runs inside the wait dialog's modal loop, so it sees the state while the server restarts.
    recorder.RunInNextDialog(IDD_RESET_WAIT, [&](Dialog& wait) {
        waited = wait.IsRunning();
        cursorDuringWait = platform::ui::GetCursor();
        pollDuringWait = dlg.m_nPollTimer;
        EXPECT_TRUE(wait.WantsMouseCapture());
        // The wait's own timer ends it, and its id is 0 again.
        Pump(std::chrono::milliseconds(600));
        EXPECT_FALSE(wait.IsRunning());
        // Read after the wait ended, to show its timer id was set back to 0.
        resetTimerAfterWait = dynamic_cast<CResetWaitDlg&>(wait).m_nResetTimer;
    });
    RunModal(recorder, dlg, [&] {
        dlg.SetDlgItemText(IDC_IP_ADDRESS, moved.Address().c_str());
        const int ticks = dlg.ticks;
        server.ClearLog();
        dlg.SendCommand(IDC_RESET);
        // RESET sends only the restart command; the address in the box is not sent to the device.
        EXPECT_EQ(SetCommands(), std::vector<std::string>{"restart"});
        EXPECT_EQ(server.State().restarts, 1);
        EXPECT_TRUE(recorder.MessageBoxes().empty());
        EXPECT_TRUE(waited);
        EXPECT_EQ(cursorDuringWait, IDC_WAIT);
        EXPECT_EQ(pollDuringWait, 0U);  // no poll while the server restarts
        // After the wait: the new address, polling again, one tick at once.
        EXPECT_STREQ(dlg.m_session.serverAddress, moved.Address().c_str());
        EXPECT_EQ(dlg.m_session.socketAddress.sin_addr.s_addr, InetAddr(moved.Address().c_str()));
        EXPECT_NE(dlg.m_nPollTimer, 0U);
        EXPECT_TRUE(dlg.HasTimer(dlg.m_nPollTimer));
        // One tick ran at once after the wait.
        EXPECT_EQ(dlg.ticks, ticks + 1);
        EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
        EXPECT_EQ(resetTimerAfterWait, 0U);
        // The dialog now talks to the server at the new address.
        dlg.SendCommand(IDC_SHOW);
        // The SHOW reads reach the moved server only.
        EXPECT_EQ(moved.Commands(),
                  (std::vector<std::uint8_t>{CMD_GET_IDENTITY, CMD_GET_SETTINGS}));
        dlg.SendCommand(IDOK);
    });
}

TEST_F(ServerConfig, ResetFailures) {
    TestConfigDlg dlg(session);
    RunModal(recorder, dlg, [&] {
        const std::string before = dlg.m_session.serverAddress;
        const UINT_PTR timer = dlg.m_nPollTimer;

        server.Refuse(CMD_RESTART);
        dlg.SetDlgItemText(IDC_IP_ADDRESS, "127.0.0.5");
        dlg.SendCommand(IDC_RESET);
        EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{"Can'restart Corvane"});
        // A refused restart leaves the stored address and the poll timer as they were.
        EXPECT_EQ(std::string(dlg.m_session.serverAddress), before);
        EXPECT_EQ(dlg.m_nPollTimer, timer);

        // The restart is accepted but the box holds no address: the text is kept all the
        // same, and the poll timer runs on.
        FakeControlServer accepting;
        ASSERT_TRUE(accepting.Listening());
        // Points the session at a second server that accepts the restart, because the box text
        // will not parse.
        dlg.m_session.socketAddress.sin_addr.s_addr = InetAddr(accepting.Address().c_str());
        recorder.Clear();
        dlg.SetDlgItemText(IDC_IP_ADDRESS, "not an address here");
        dlg.SendCommand(IDC_RESET);
        EXPECT_EQ(recorder.MessageTexts(),
                  std::vector<std::string>{"Invalid IP address. Operation aborted."});
        EXPECT_STREQ(dlg.m_session.serverAddress, "not an address her");  // at most 18 characters
        EXPECT_EQ(dlg.m_session.socketAddress.sin_addr.s_addr, platform::net::INADDR_NONE_VALUE);
        EXPECT_EQ(dlg.m_nPollTimer, timer);
        // The restart reached the second server before the address text was rejected.
        EXPECT_EQ(accepting.State().restarts, 1);

        // Nothing to connect to: the connect message, with the stored text.
        recorder.Clear();
        // Retries with the unparsable text now stored in the session, so no connection can be
        // made.
        dlg.SendCommand(IDC_RESET);
        EXPECT_EQ(
            recorder.MessageTexts(),
            std::vector<std::string>{"Can't Connect to printer1 \n\t at not an address her !!!"});
        EXPECT_EQ(dlg.m_nPollTimer, timer);
        // No wait dialog ran for any of the three failures.
        for (const auto& shown : recorder.Shown()) EXPECT_NE(shown.templateId, IDD_RESET_WAIT);
        dlg.SendCommand(IDOK);
    });
}

TEST_F(ServerConfig, TheWaitIgnoresClicksAndEndsByKeyboardWithTheSameCleanUp) {
    // 1500 ms is longer than the 1400 ms bound below, so meeting that bound shows the key ended
    // the wait.
    TestConfigDlg dlg(session, 1500);
    bool runningAfterClicks = false;
    bool captured = false;
    UINT_PTR resetTimerAfterKey = 99;
    std::size_t timersAfterKey = 99;
    recorder.RunInNextDialog(IDD_RESET_WAIT, [&](Dialog& wait) {
        // Lets the wait take the mouse capture before it is checked.
        Pump(std::chrono::milliseconds(150));
        captured = wait.HasCapture();
        wxUIActionSimulator input;
        input.MouseMove(wait.GetScreenRect().GetPosition() + wxPoint(10, 10));
        input.MouseClick();
        input.MouseMove(wait.GetScreenRect().GetPosition() + wxPoint(300, 300));  // outside too
        input.MouseClick();
        Pump(std::chrono::milliseconds(150));
        // Clicks inside or outside the wait do not end it.
        runningAfterClicks = wait.IsRunning();
        wxKeyEvent escape(wxEVT_CHAR_HOOK);
        escape.m_keyCode = WXK_ESCAPE;
        wait.ProcessWindowEvent(escape);
        // Escape goes through the same clean-up as the timer: the id is back to 0 and no timer is
        // left.
        resetTimerAfterKey = dynamic_cast<CResetWaitDlg&>(wait).m_nResetTimer;
        timersAfterKey = wait.TimerCount();
    });
    RunModal(recorder, dlg, [&] {
        const auto start = std::chrono::steady_clock::now();
        dlg.SendCommand(IDC_RESET);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
        EXPECT_TRUE(captured);
        EXPECT_TRUE(runningAfterClicks);
        EXPECT_EQ(resetTimerAfterKey, 0U);
        EXPECT_EQ(timersAfterKey, 0U);
        EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
        // The next wait runs its whole time again, ended by its own timer.
        dlg.m_nResetWaitMilliseconds = 300;
        const auto again = std::chrono::steady_clock::now();
        dlg.SendCommand(IDC_RESET);
        // With 300 ms and no key, the wait lasts its whole time.
        EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(300));
        EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
        dlg.SendCommand(IDOK);
    });
}

TEST_F(ServerConfig, TheWaitWithoutATimerEndsAtOnce) {
    // A 60-second wait; the five-second bound below shows it did not run its time.
    TestConfigDlg dlg(session, 60000);
    RunModal(recorder, dlg, [&] {
        dlg.Testing().failingTimers = 1;  // the reset wait's timer
        const auto start = std::chrono::steady_clock::now();
        dlg.SendCommand(IDC_RESET);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(platform::ui::GetCursor(), IDC_ARROW);
        // Polling restarts after the wait, even though the wait had no timer.
        EXPECT_NE(dlg.m_nPollTimer, 0U);
        dlg.SendCommand(IDOK);
    });
}

}  // namespace
