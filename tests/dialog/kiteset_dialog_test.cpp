// kiteset's real dialogs on a virtual display: the refusals, Enter at start, the start of
// kitecast (a stand-in in a temporary directory records how it was started), a directory
// without kitecast, Cancel, the About box and F1.
#include <gtest/gtest.h>

#include <unistd.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>
#include "tests/support/launch_record.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kiteset/about_dlg.h"
#include "kiteset/address_dlg.h"
#include "kiteset/kiteset_app.h"
#include "kiteset/resources/kiteset_resources.h"
#include "platform/ui/application.h"
#include "platform/ui/resources.h"
#include "platform/ui/testing/events.h"
#include "platform/ui/testing/modal_recorder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace platform::ui;
using kiteset_resources::IDC_IP_ADDRESS;
using kiteset_resources::IDC_SERIAL_NUMBER;
using platform::ui::testing::kLeftOpen;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::PressKey;
using platform::ui::testing::Pump;
using platform::ui::testing::RunModal;
using platform::ui::testing::ShownWindow;

// Records its arguments, its session, its controlling terminal, where its standard
// handles lead and how many sockets it inherited (the display connection of kiteset, say)
// into "record" beside itself (written under a temporary name first, then renamed).
constexpr const char* kStandInKitecast =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/record\"\n"
    "fds=\"\"\n"
    "sockets=0\n"
    "for fd in $(ls /proc/$$/fd); do\n"
    "  to=$(readlink /proc/$$/fd/$fd)\n"
    "  case $fd in 0|1|2) fds=\"${fds}fd$fd $to;\" ;; esac\n"
    "  case $to in socket:*) sockets=$((sockets+1)) ;; esac\n"
    "done\n"
    "{\n"
    "  echo \"argc $#\"\n"
    "  for a in \"$@\"; do echo \"arg[$a]\"; done\n"
    "  set -- $(cut -d')' -f2- /proc/$$/stat)\n"
    "  echo \"pid $$ session $4 tty $5\"\n"
    "  echo \"$fds sockets $sockets\"\n"
    "} > \"$out.tmp\"\n"
    "mv \"$out.tmp\" \"$out\"\n";

class Kiteset : public ::testing::Test {
  protected:
    void SetUp() override {
        kiteset_resources::RegisterResources();
        dir_ = fs::temp_directory_path() /
               ("kiteset-dlg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        previous_ = fs::current_path();
        // kiteset looks for kitecast in its current directory.
        fs::current_path(dir_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    void PlaceStandIn(fs::perms perms = fs::perms::owner_all) const {
        std::ofstream(dir_ / "kitecast") << kStandInKitecast;
        fs::permissions(dir_ / "kitecast", perms);
    }
    // The stand-in's record, or "" when it has not run within `wait`.
    std::string Record(std::chrono::milliseconds wait = 5s) const {
        const auto end = std::chrono::steady_clock::now() + wait;
        do {
            std::ifstream in(dir_ / "record");
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return {};
    }
    void ExpectOneBox(const std::string& text, const std::string& caption, const Dialog& owner) {
        const std::vector<ShownWindow> boxes = recorder.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].text, text);
        EXPECT_EQ(boxes[0].caption, caption);
        EXPECT_EQ(boxes[0].type, MB_OK);  // one OK button, no icon
        EXPECT_EQ(boxes[0].owner, &owner);
    }

    ModalRecorder recorder;
    fs::path dir_;
    fs::path previous_;
};

TEST_F(Kiteset, RefusedEntriesShowTheirMessageAndKeepTheDialogAsItWas) {
    PlaceStandIn();
    struct Case {
        std::string serial;
        std::string address;
        const char* message;
    };
    const std::string serial = "Invalid Serial Number !!!";
    const std::string missing = "IP Address is Missing !!!";
    const std::string invalid = "Invalid IP Address !!!";
    const Case cases[] = {
        {"", "", serial.c_str()},  // the serial number is examined first
        {"1234567", "192.0.2.45", serial.c_str()},
        {"123456789", "192.0.2.45", serial.c_str()},
        {"1234 678", "192.0.2.45", serial.c_str()},
        {"1234a678", "192.0.2.45", serial.c_str()},
        {" 1234567", "192.0.2.45", serial.c_str()},
        // Read as its first 39 characters: still not 8.
        {"12345678" + std::string(40, '9'), "192.0.2.45", serial.c_str()},
        {"12345678", "", missing.c_str()},
        {"12345678", "192.0.2.45 ", invalid.c_str()},  // the validator refuses the blank
        {"12345678", "192.0.2.255", invalid.c_str()},
        {"12345678", "192.0.2", invalid.c_str()},
        {"12345678", "a.b.c.d", invalid.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.serial + "] [" + c.address + "]");
        recorder.Clear();
        CAddressDlg dlg;
        const int result = RunModal(recorder, dlg, [&] {
            dlg.SetDlgItemText(IDC_SERIAL_NUMBER, c.serial.c_str());
            dlg.SetDlgItemText(IDC_IP_ADDRESS, c.address.c_str());
            dlg.SendCommand(IDOK);
            EXPECT_TRUE(dlg.IsRunning());
            EXPECT_EQ(dlg.GetDlgItemText(IDC_SERIAL_NUMBER), c.serial);
            EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), c.address);
        });
        EXPECT_EQ(result, kLeftOpen);
        ExpectOneBox(c.message, "RARP ERROR", dlg);
    }
    EXPECT_EQ(Record(300ms), "") << "a refused entry started kitecast";
}

TEST_F(Kiteset, EnterRightAfterStartRefusesTheEmptySerialNumber) {
    CAddressDlg dlg;
    const int result = RunModal(recorder, dlg, [&] {
        dlg.Raise();
        Pump(150ms);
        EXPECT_EQ(dlg.GetWindowText(), "RARP");
        EXPECT_EQ(dlg.GetFocusedDlgItem(), IDOK);  // the first tab stop
        // Through the X server, as a user's key.
        wxUIActionSimulator input;
        input.Char(WXK_RETURN);
        Pump(200ms);
        EXPECT_TRUE(dlg.IsRunning());
    });
    EXPECT_EQ(result, kLeftOpen);
    ExpectOneBox("Invalid Serial Number !!!", "RARP ERROR", dlg);
}

TEST_F(Kiteset, AcceptedEntriesStartKitecastDetachedWithTheTextsAsTyped) {
    struct Case {
        std::string serial;
        std::string typed;
        std::string passed;  // what kitecast receives and the message shows
    };
    // 39 characters that the validator accepts, then a blank and more: only the first 39
    // are read, so the address passes and is handed on cut.
    const std::string long39 = "0000000000192.00000000000.0000002.00045";
    ASSERT_EQ(long39.size(), 39U);
    const Case cases[] = {
        {"12345678", "192.0.2.45", "192.0.2.45"},
        {"03612345", "0xC0.0.2.45", "0xC0.0.2.45"},  // as typed, not normalised
        {"00000010", long39 + " junk", long39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial + " " + c.typed);
        fs::remove(dir_ / "record");
        PlaceStandIn();
        recorder.Clear();
        CAddressDlg dlg;
        const int result = RunModal(recorder, dlg, [&] {
            // A refusal first: the user corrects the entry and presses OK again.
            dlg.SetDlgItemText(IDC_SERIAL_NUMBER, c.serial.c_str());
            dlg.SendCommand(IDOK);
            ASSERT_TRUE(dlg.IsRunning());
            dlg.SetDlgItemText(IDC_IP_ADDRESS, c.typed.c_str());
            dlg.SendCommand(IDOK);
            EXPECT_FALSE(dlg.IsRunning());
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(recorder.MessageTexts(),
                  (std::vector<std::string>{
                      "IP Address is Missing !!!",
                      "Broadcasting IP/RARP address " + c.passed + " for " + c.serial}));
        ASSERT_EQ(recorder.MessageBoxes().size(), 2U);
        EXPECT_EQ(recorder.MessageBoxes()[1].caption, "RARP");

        const std::string record = Record();
        ASSERT_FALSE(record.empty()) << "kitecast never ran";
        // Two arguments, each one word whatever it holds: no shell splits them.
        EXPECT_EQ(record.rfind("argc 2\narg[" + c.serial + "]\narg[" + c.passed + "]\n", 0), 0U)
            << record;
        const test_support::LaunchSession launched = test_support::ParseLaunchSession(record);
        EXPECT_EQ(launched.pid, launched.session) << "not in a session of its own:\n" << record;
        EXPECT_EQ(launched.tty, 0) << "has a controlling terminal:\n" << record;
        EXPECT_NE(record.find("fd0 /dev/null;fd1 /dev/null;fd2 /dev/null; sockets 0\n"),
                  std::string::npos)
            << record;
    }
}

TEST_F(Kiteset, KitecastThatCannotStartIsReportedWithItsErrorNumber) {
    struct Case {
        const char* name;
        bool place;
        fs::perms perms;
        const char* message;
    };
    const Case cases[] = {
        {"no kitecast in the current directory", false, fs::perms::none,
         "CreateProcess Failed :  2"},
        {"kitecast not executable", true, fs::perms::owner_read | fs::perms::owner_write,
         "CreateProcess Failed :  13"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "kitecast");
        if (c.place) PlaceStandIn(c.perms);
        recorder.Clear();
        CAddressDlg dlg;
        const int result = RunModal(recorder, dlg, [&] {
            dlg.SetDlgItemText(IDC_SERIAL_NUMBER, "12345678");
            dlg.SetDlgItemText(IDC_IP_ADDRESS, "192.0.2.45");
            dlg.SendCommand(IDOK);
        });
        EXPECT_EQ(result, IDOK);  // the dialog ends all the same
        ExpectOneBox(c.message, "RARP ERROR", dlg);
    }
}

TEST_F(Kiteset, CancelEndsWithoutStartingAnything) {
    PlaceStandIn();
    const char* const ways[] = {"Cancel button", "Escape", "close box"};
    for (const char* way : ways) {
        SCOPED_TRACE(way);
        recorder.Clear();
        CAddressDlg dlg;
        const int result = RunModal(recorder, dlg, [&] {
            dlg.SetDlgItemText(IDC_SERIAL_NUMBER, "12345678");
            dlg.SetDlgItemText(IDC_IP_ADDRESS, "192.0.2.45");
            const std::string w = way;
            if (w == "Cancel button") {
                wxCommandEvent click(wxEVT_BUTTON, IDCANCEL);
                wxWindow* cancel = wxWindow::FindWindowById(IDCANCEL, &dlg);
                click.SetEventObject(cancel);
                cancel->ProcessWindowEvent(click);
            } else if (w == "Escape") {
                PressKey(dlg, WXK_ESCAPE);
            } else {
                dlg.Close();
            }
        });
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(recorder.MessageBoxes().empty());
    }
    EXPECT_EQ(Record(300ms), "") << "Cancel started kitecast";
}

TEST_F(Kiteset, SystemMenuOpensTheAboutBox) {
    std::vector<SystemMenu::Entry> entries;
    std::vector<std::string> aboutSeen;
    auto lookAtAbout = [&](Dialog& about) {
        aboutSeen.push_back(about.GetWindowText());
        std::vector<std::string> labels;
        for (wxWindow* child : about.GetChildren()) {
            if (auto* label = dynamic_cast<wxStaticText*>(child)) {
                labels.push_back(label->GetLabel().ToStdString());
            }
        }
        EXPECT_EQ(labels, (std::vector<std::string>{"KITESET Version 4.3.0"}));
        about.SendCommand(IDOK);
    };
    recorder.RunInNextDialog(kiteset_resources::IDD_ABOUTBOX, lookAtAbout);
    recorder.RunInNextDialog(kiteset_resources::IDD_ABOUTBOX, lookAtAbout);

    CAddressDlg dlg;
    dlg.Testing().systemMenuChooser = [&](const SystemMenu& menu) {
        entries = menu.Entries();
        return static_cast<int>(entries.size()) - 1;  // the last entry
    };
    const int result = RunModal(recorder, dlg, [&] {
        dlg.ShowSystemMenu(true);  // Shift+F10 opens it; the last entry is chosen
        EXPECT_TRUE(dlg.IsRunning());
        dlg.SendSysCommand(31);  // 16 to 31 all open it
        dlg.SendSysCommand(32);  // not the About command: nothing
        EXPECT_TRUE(dlg.IsRunning());
        dlg.SendSysCommand(SC_CLOSE);
    });
    EXPECT_EQ(result, IDCANCEL);
    ASSERT_EQ(entries.size(), 3U);
    EXPECT_EQ(entries[0].command, SC_CLOSE);
    EXPECT_TRUE(entries[1].separator);
    EXPECT_EQ(entries[2].text, "&About RARP..");
    EXPECT_EQ(entries[2].command, 16U);
    EXPECT_EQ(aboutSeen, (std::vector<std::string>{"RARP For WINDOWS NT", "RARP For WINDOWS NT"}));
    for (const ShownWindow& shown : recorder.Shown()) {
        if (shown.templateId == kiteset_resources::IDD_ABOUTBOX) {
            EXPECT_EQ(shown.owner, &dlg);
        }
    }
}

TEST_F(Kiteset, TheApplicationRunsTheDialogAndF1OpensKitesetsHelpContents) {
    bool opened = false;
    std::string title;
    recorder.RunInNextDialog(kiteset_resources::IDD_ADDRESS, [&](Dialog& dlg) {
        // The viewer takes the input while it is open: look at it from inside, close it.
        dlg.CallAfter([&] {
            opened = IsHelpViewerOpen();
            CloseHelpViewer();
        });
        PressKey(dlg, WXK_F1);
        dlg.SendCommand(IDCANCEL);
    });
    // The book comes from share/ beside the programs' directory, as installed.
    EXPECT_FALSE(CKitesetApp().InitInstance());
    EXPECT_TRUE(opened) << "no help book was found under share/corvane/help/kiteset";
    SetHelpBook("");
}

}  // namespace
