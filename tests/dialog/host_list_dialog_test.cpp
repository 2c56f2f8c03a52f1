// kitebay's host list window on a virtual display: the host file through the window, the
// button states under real mouse and keyboard input, the checks of SHOW that come before
// any lookup, the socket layer's failure, Enter, Escape, help. SHOW's lookups and the
// configuration dialog run in a network namespace with a hosts file of its own
// (host_list_show_test.cpp, started from the last test here).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/uiaction.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kitebay/hostlist/host_list_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/net/socket_calls.h"
#include "platform/ui/application.h"
#include "platform/ui/testing/control_contents.h"
#include "platform/ui/testing/events.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/child_process.h"
#include "tests/support/two_host_network.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::ui;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::PressKey;
using platform::ui::testing::Pump;
using platform::ui::testing::RunModal;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr const char* kCaption = "Corvane Configuration";

Names Items(const CHostListDlg& dlg) {
    return platform::ui::testing::ListItems(dlg, IDC_HOST_NAMES);
}

struct Buttons {
    bool show;
    bool add;
    bool remove;
    bool operator==(const Buttons&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Buttons& b) {
    return out << "SHOW " << (b.show ? "on" : "off") << ", ADD " << (b.add ? "on" : "off")
               << ", REMOVE " << (b.remove ? "on" : "off");
}

Buttons ButtonStates(const CHostListDlg& dlg) {
    EXPECT_TRUE(dlg.IsDlgItemEnabled(IDC_CLOSE_LIST)) << "CLOSE is never disabled";
    return {dlg.IsDlgItemEnabled(IDC_SHOW_SERVER), dlg.IsDlgItemEnabled(IDC_ADD_HOST),
            dlg.IsDlgItemEnabled(IDC_REMOVE_HOST)};
}

// Each test runs in a working directory of its own, the host file's home.
class HostList : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() /
               ("cv-hostlist-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::current_path(dir_);
        RegisterKitebayResources();
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    static void Put(const std::string& text) {
        std::ofstream("corvane.ini", std::ios::binary) << text;
    }
    static std::optional<std::string> Contents() {
        std::ifstream in("corvane.ini", std::ios::binary);
        if (!in) return std::nullopt;
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static ino_t Inode() {
        struct stat info {};
        return ::stat("corvane.ini", &info) == 0 ? info.st_ino : 0;
    }
    std::size_t FilesHere() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    /// Runs a host list window with `script` inside it; returns DoModal's result.
    int Run(const std::function<void(CHostListDlg&)>& script,
            const std::function<void(CHostListDlg&)>& prepare = {}) {
        CHostListDlg dlg;
        if (prepare) prepare(dlg);
        return RunModal(recorder_, dlg, [&] { script(dlg); });
    }
    /// The list that a new window shows.
    Names ListAtOpening() {
        Names names;
        Run([&](CHostListDlg& dlg) {
            names = Items(dlg);
            dlg.EndDialog(IDCANCEL);
        });
        return names;
    }

    ModalRecorder recorder_;
    fs::path previous_;
    fs::path dir_;
};

void Add(CHostListDlg& dlg, const std::string& name) {
    dlg.SetDlgItemText(IDC_HOST_NAME, name.c_str());
    dlg.SendCommand(IDC_ADD_HOST);
}

TEST_F(HostList, HostFileRoundTripsThroughTheWindow) {
    const std::string overlong(200, 'n');
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        Names shown;
        std::function<void(CHostListDlg&)> edit;
        bool escape;                         // end with Escape instead of CLOSE
        std::optional<std::string> written;  // nullopt: the file stays as it was
        Names nextTime;
    };
    const std::vector<Case> cases = {
        {"names on one line, tabs, blank lines and duplicates; written one per line, sorted",
         "zeta alpha\tBeta\n\n  gamma alpha\n",
         {"alpha", "alpha", "Beta", "gamma", "zeta"},
         [](CHostListDlg& dlg) { dlg.SendCommand(IDC_REMOVE_HOST); },
         false,
         "alpha\nalpha\nBeta\ngamma\nzeta\n",
         {"alpha", "alpha", "Beta", "gamma", "zeta"}},
        {"an unchanged list is not written",
         "zeta alpha\tBeta\n\n  gamma alpha\n",
         {"alpha", "alpha", "Beta", "gamma", "zeta"},
         {},
         false,
         std::nullopt,
         {"alpha", "alpha", "Beta", "gamma", "zeta"}},
        {"an entry with a blank is one line and two names next time",
         "alpha\n",
         {"alpha"},
         [](CHostListDlg& dlg) { Add(dlg, "new host"); },
         false,
         "alpha\nnew host\n",
         {"alpha", "host", "new"}},
        {"an empty entry is an empty line and gone next time",
         "alpha\n",
         {"alpha"},
         [](CHostListDlg& dlg) { Add(dlg, ""); },
         false,
         "\nalpha\n",
         {"alpha"}},
        {"an overlong name is cut to 127 characters",
         "a " + overlong + " z",
         {"a", std::string(127, 'n'), "z"},
         [](CHostListDlg& dlg) { dlg.SendCommand(IDC_REMOVE_HOST); },
         false,
         "a\n" + std::string(127, 'n') + "\nz\n",
         {"a", std::string(127, 'n'), "z"}},
        {"ADD and REMOVE with a selection; no file before",
         std::nullopt,
         {},
         [](CHostListDlg& dlg) {
             Add(dlg, "ps-b");
             Add(dlg, "ps-a");
             Add(dlg, "ps-c");
             dlg.ListSetCurSel(IDC_HOST_NAMES, 1);
             dlg.SendCommand(IDC_REMOVE_HOST);
         },
         false,
         "ps-a\nps-c\n",
         {"ps-a", "ps-c"}},
        {"Escape ends without saving",
         "alpha\n",
         {"alpha"},
         [](CHostListDlg& dlg) { Add(dlg, "beta"); },
         true,
         std::nullopt,
         {"alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove("corvane.ini");
        if (c.file) Put(*c.file);
        const ino_t inode = Inode();
        const int result = Run([&](CHostListDlg& dlg) {
            EXPECT_EQ(Items(dlg), c.shown);
            if (c.edit) c.edit(dlg);
            if (c.escape) {
                PressKey(dlg, WXK_ESCAPE);
            } else {
                dlg.SendCommand(IDC_CLOSE_LIST);
            }
        });
        EXPECT_EQ(result, c.escape ? IDCANCEL : IDOK);
        if (c.written) {
            EXPECT_EQ(Contents(), *c.written);
        } else {
            EXPECT_EQ(Contents(), c.file);
            EXPECT_EQ(Inode(), inode) << "the file was rewritten";
        }
        EXPECT_EQ(ListAtOpening(), c.nextTime);
        EXPECT_EQ(FilesHere(), c.file || c.written ? 1U : 0U) << "a temporary file was left";
    }
    EXPECT_TRUE(recorder_.MessageBoxes().empty());
}

TEST_F(HostList, CloseBoxSavesLikeCloseAndTheWorkingDirectoryHoldsTheFile) {
    Put("here\n");
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    std::ofstream(other / "corvane.ini") << "there\n";
    fs::current_path(other);
    const int result = Run([&](CHostListDlg& dlg) {
        EXPECT_EQ(Items(dlg), Names{"there"});
        Add(dlg, "also-there");
        dlg.Close();  // the close box
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Contents(), "also-there\nthere\n");
    fs::current_path(dir_);
    EXPECT_EQ(Contents(), "here\n");
}

TEST_F(HostList, FailedWriteLeavesTheOldFileAndStillEnds) {
    Put("keep-me\nand-me\n");
    // The disk fills up while the new list is written: a file size limit below its size.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const int result = Run([&](CHostListDlg& dlg) {
        for (int i = 0; i < 20; ++i) Add(dlg, "a-rather-long-host-name-" + std::to_string(i));
        rlimit small = previous;
        small.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        dlg.SendCommand(IDC_CLOSE_LIST);
        ::setrlimit(RLIMIT_FSIZE, &previous);
    });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(Contents(), "keep-me\nand-me\n");
    EXPECT_EQ(FilesHere(), 1U) << "a temporary file was left";
}

TEST_F(HostList, AHostFileLeadingToAnotherUsersFileIsNotWrittenAndTheUserIsTold) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the decoy to another user";
    // A decoy of another user (nobody) behind corvane.ini, readable by its group only.
    const fs::path decoy = dir_ / "decoy";
    std::ofstream(decoy) << "zeta alpha " << std::string(200, 'x') << "\n";
    ASSERT_EQ(::chown(decoy.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(decoy.c_str(), 0640), 0);
    fs::create_symlink(decoy, "corvane.ini");
    struct stat before {};
    ASSERT_EQ(::stat(decoy.c_str(), &before), 0);

    const int result = Run([&](CHostListDlg& dlg) {
        Add(dlg, "mine");
        dlg.SendCommand(IDC_CLOSE_LIST);
    });
    EXPECT_EQ(result, IDOK);
    // The decoy is as it was: content, owner, group, mode and the file itself.
    struct stat after {};
    ASSERT_EQ(::stat(decoy.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_uid, 65534U);
    EXPECT_EQ(after.st_gid, 65534U);
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    EXPECT_EQ(Contents(), "zeta alpha " + std::string(200, 'x') + "\n");
    EXPECT_TRUE(fs::is_symlink("corvane.ini"));
    // The user is told before the program ends, in a box of its own.
    ASSERT_EQ(recorder_.MessageBoxes().size(), 1U);
    const auto box = recorder_.MessageBoxes()[0];
    EXPECT_EQ(box.caption, "Corvane Configuration");
    EXPECT_EQ(
        box.text.rfind("The host list was not saved. corvane.ini leads to " + decoy.string(), 0),
        0U)
        << box.text;
    EXPECT_EQ(FilesHere(), 2U) << "a temporary file was left";
}

TEST_F(HostList, SocketLayerFailureKeepsTheStoredNames) {
    Put("alpha beta\n");
    const int result = Run(
        [&](CHostListDlg& dlg) {
            EXPECT_EQ(ButtonStates(dlg), (Buttons{true, true, true}));
            EXPECT_EQ(Items(dlg), (Names{"alpha", "beta"}));
            Add(dlg, "gamma");
            dlg.SendCommand(IDC_CLOSE_LIST);
        },
        [](CHostListDlg& dlg) {
            dlg.m_startSockets = [](std::uint16_t, platform::net::WSADATA*) { return 10091; };
        });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(recorder_.MessageBoxes().size(), 1U);
    EXPECT_EQ(recorder_.MessageBoxes()[0].text, "Could't Load WinSock DLL!!!");
    EXPECT_EQ(recorder_.MessageBoxes()[0].caption, kCaption);
    EXPECT_EQ(recorder_.MessageBoxes()[0].type, MB_OK);
    EXPECT_EQ(Contents(), "alpha\nbeta\ngamma\n");
}

TEST_F(HostList, ButtonStatesUnderRealInput) {
    // Numeric names: their lookups never leave the machine.
    Put("127.0.0.9 127.0.0.10\n");
    bool changed = false;
    const int result = Run([&](CHostListDlg& dlg) {
        dlg.Raise();
        Pump(150ms);
        wxUIActionSimulator input;
        // A click near a control's top left corner: on a list, its first row.
        const auto click = [&](int id) {
            wxWindow* control = wxWindow::FindWindowById(id, &dlg);
            input.MouseMove(control->GetScreenRect().GetPosition() + wxPoint(8, 6));
            Pump(30ms);
            input.MouseClick();
            Pump(150ms);
        };
        const auto key = [&](int code) {
            input.Char(code);
            Pump(150ms);
        };
        struct Step {
            const char* event;
            std::function<void()> act;
            Buttons expected;
        };
        const std::vector<Step> steps = {
            {"opening", [] {}, {false, false, false}},
            {"name field gains the focus", [&] { click(IDC_HOST_NAME); }, {true, true, false}},
            {"ADD takes the entry",
             [&] {
                 input.Text("127.0.0.11");
                 Pump(50ms);
                 click(IDC_ADD_HOST);
             },
             {true, false, false}},
            {"list selection changes",
             [&] {
                 click(IDC_HOST_NAMES);
                 key(WXK_DOWN);
             },
             {true, false, true}},
            {"address field gains the focus",
             [&] { click(IDC_HOST_ADDRESS); },
             {true, false, true}},
            {"name field gains the focus again",
             [&] { click(IDC_HOST_NAME); },
             {true, true, false}},
            {"REMOVE deletes the selected entry",
             [&] {
                 click(IDC_HOST_NAMES);
                 click(IDC_REMOVE_HOST);
             },
             {true, false, false}},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.event);
            step.act();
            EXPECT_EQ(ButtonStates(dlg), step.expected);
            if (std::string(step.event) == "list selection changes") {
                // The entry went into the name field and its address into the address field.
                EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_NAME), "127.0.0.11");
                EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), "127.0.0.11");
            }
            if (std::string(step.event) == "name field gains the focus again") {
                EXPECT_EQ(dlg.ListGetCurSel(IDC_HOST_NAMES), LB_ERR);
            }
        }
        EXPECT_EQ(Items(dlg), (Names{"127.0.0.11", "127.0.0.9"}));
        EXPECT_EQ(dlg.ListGetCurSel(IDC_HOST_NAMES), LB_ERR);
        changed = dlg.m_bHostListChanged;
        key(WXK_ESCAPE);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Contents(), "127.0.0.9 127.0.0.10\n") << "Escape saved the list";
    EXPECT_TRUE(recorder_.MessageBoxes().empty());
}

TEST_F(HostList, ShowRefusesLongNamesAndBadAddressesBeforeAnyLookup) {
    struct Case {
        std::string name;
        std::string address;
        const char* message;
    };
    const std::vector<Case> cases = {
        {std::string(127, 'n'), "127.0.0.2", "The Hostname should not exceed 126 characters!!!"},
        {std::string(300, 'n'), "", "The Hostname should not exceed 126 characters!!!"},
        // 126 bytes and a character of two: more than 126 although the read stops at 126.
        {std::string(125, 'n') + "\xC3\xA9", "127.0.0.2",
         "The Hostname should not exceed 126 characters!!!"},
        {"ps-a", "255.255.255.255", "Invalid IP address!!!"},
        {"ps-a", "1.2.3", "Invalid IP address!!!"},
        {"ps-a", "127.0.0.1 ", "Invalid IP address!!!"},
        // 19 characters, a valid address that the 18 read would cut into 255.255.255.15.
        {"ps-a", "0xff.0xff.0xff.0xfe", "Invalid IP address!!!"},
    };
    Run([&](CHostListDlg& dlg) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.address + " / " + std::to_string(c.name.size()));
            recorder_.Clear();
            dlg.SetDlgItemText(IDC_HOST_NAME, c.name.c_str());
            dlg.SetDlgItemText(IDC_HOST_ADDRESS, c.address.c_str());
            dlg.SendCommand(IDC_SHOW_SERVER);
            ASSERT_EQ(recorder_.MessageBoxes().size(), 1U);
            EXPECT_EQ(recorder_.MessageBoxes()[0].text, c.message);
            EXPECT_EQ(recorder_.MessageBoxes()[0].caption, kCaption);
            EXPECT_EQ(recorder_.MessageBoxes()[0].owner, &dlg);
            EXPECT_EQ(recorder_.Shown().size(), 1U) << "another window opened";
        }
        dlg.EndDialog(IDCANCEL);
    });
}

TEST_F(HostList, EnterGivesShowOrTheFocusedButtonAndNeverEnds) {
    const int result = Run([&](CHostListDlg& dlg) {
        dlg.SetFocusToDlgItem(IDC_CLOSE_LIST);
        Pump(50ms);
        // SHOW disabled: Enter does nothing (the window stays, nothing is shown).
        EXPECT_FALSE(dlg.IsDlgItemEnabled(IDC_SHOW_SERVER));
        dlg.SetFocusToDlgItem(IDC_HOST_ADDRESS);
        Pump(50ms);
        dlg.EnableDlgItem(IDC_SHOW_SERVER, false);
        PressKey(dlg, WXK_RETURN);
        EXPECT_TRUE(dlg.IsRunning());
        EXPECT_TRUE(recorder_.MessageBoxes().empty());
        // SHOW enabled: Enter in a field gives SHOW (here it finds a bad address).
        dlg.SetDlgItemText(IDC_HOST_ADDRESS, "1.2.3");
        dlg.EnableDlgItem(IDC_SHOW_SERVER, true);
        PressKey(dlg, WXK_RETURN);
        EXPECT_EQ(recorder_.MessageTexts(), Names{"Invalid IP address!!!"});
        // On a focused button, Enter gives that button.
        dlg.SetFocusToDlgItem(IDC_CLOSE_LIST);
        Pump(50ms);
        PressKey(dlg, WXK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_FALSE(fs::exists("corvane.ini"));  // CLOSE with an unchanged list
}

TEST_F(HostList, AboutBoxFromTheMenuAndF1Help) {
    SetHelpBook(KITEBAY_HELP_BOOK);
    Run([&](CHostListDlg& dlg) {
        const auto& entries = dlg.GetSystemMenu().Entries();
        ASSERT_GE(entries.size(), 2U);
        EXPECT_TRUE(entries[entries.size() - 2].separator);
        EXPECT_EQ(entries.back().text, "&About kitebay...");
        EXPECT_EQ(entries.back().command, 16U);
        // Commands 16 to 31 open the About box; other commands are the layer's.
        recorder_.AnswerDialogs(IDD_ABOUTBOX, IDOK);
        dlg.SendSysCommand(16);
        dlg.SendSysCommand(31);
        dlg.SendSysCommand(32);
        int abouts = 0;
        for (const auto& shown : recorder_.Shown()) abouts += shown.templateId == IDD_ABOUTBOX;
        EXPECT_EQ(abouts, 2);
        EXPECT_TRUE(dlg.IsRunning());

        bool opened = false;
        dlg.CallAfter([&] {
            opened = IsHelpViewerOpen();
            CloseHelpViewer();
        });
        PressKey(dlg, WXK_F1);
        EXPECT_TRUE(opened) << "F1 did not open kitebay's help book";
        dlg.EndDialog(IDCANCEL);
    });
    SetHelpBook("");
}

// SHOW's lookups and the configuration dialog: kitebay_show_tests, inside a namespace
// whose hosts file names the fake print servers (no name server is ever asked).
TEST(HostListLookups, RunInANamespaceWithAHostsFileOfItsOwn) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    std::string error;
    ASSERT_TRUE(net->WriteHostsFile(net->Workstation(),
                                    "127.0.0.1 localhost\n"
                                    "127.0.0.2 ps-alpha\n"
                                    "127.0.0.3 ps-beta\n",
                                    &error))
        << error;
    const auto run = test_support::RunProgram(
        test_support::TwoHostNetwork::In(net->Workstation(),
                                         {test_support::BinaryDirectory() + "/kitebay_show_tests"}),
        90s);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("[       OK ] HostListShow."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("[  SKIPPED ]"), std::string::npos) << run.out;
}

}  // namespace
