// SHOW and the list's lookups of kitebay's host list window, with the real configuration
// dialog against fake control servers. Runs inside a network namespace whose hosts file
// names ps-alpha (127.0.0.2) and ps-beta (127.0.0.3) and nothing else, with no name
// server to ask; kitebay_shell_dialog_tests starts it there. Not a test of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kitebay/config/server_config_dlg.h"
#include "kitebay/hostlist/host_list_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/fake_control_server.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::ui;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::RunModal;
using test_support::FakeControlServer;
using Texts = std::vector<std::string>;

// The fake servers listen on these addresses, and the tests compare the dialog's address field and
// the opened sessions against these exact strings.
constexpr const char* kAlpha = "127.0.0.2";
constexpr const char* kBeta = "127.0.0.3";

// What the configuration dialog was given, seen from inside it.
struct Opened {
    std::string name;
    std::string address;
};

// Each test runs in its own working directory, named after the process id (pid 4242 gives
// cv-show-4242 under the temp directory). TearDown restores the previous directory before removing
// this one.
class HostListShow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(alpha_.Listening() && beta_.Listening()) << "not in the test namespace";
        previous_ = fs::current_path();
        dir_ = fs::temp_directory_path() / ("cv-show-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::current_path(dir_);
        RegisterKitebayResources();
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(dir_);
    }

    // Each configuration dialog that opens records what it was given and closes.
    void RecordNextConfigDialog() {
        // The hook covers only the next dialog with this template, so every SHOW must arm it
        // again. The dynamic_cast to a reference throws if that dialog is not a CServerConfigDlg.
        // Sending IDOK closes the nested dialog so that the SHOW command returns.
        recorder_.RunInNextDialog(IDD_SERVER_CONFIG, [this](Dialog& dlg) {
            const device::Session& session = dynamic_cast<CServerConfigDlg&>(dlg).m_session;
            opened_.push_back({session.serverName, session.serverAddress});
            dlg.SendCommand(IDOK);
        });
    }
    // If the host list refuses the input with a message box, no configuration dialog opens and
    // opened_ stays the same size. The tests count on this.
    void Show(CHostListDlg& dlg, const std::string& name, const std::string& address) {
        dlg.SetDlgItemText(IDC_HOST_NAME, name.c_str());
        dlg.SetDlgItemText(IDC_HOST_ADDRESS, address.c_str());
        RecordNextConfigDialog();
        dlg.SendCommand(IDC_SHOW_SERVER);
    }
    // EndDialog after the script lets RunModal return, so the checks on opened_ and the message
    // boxes run once the window is closed.
    void Run(const std::function<void(CHostListDlg&)>& script) {
        CHostListDlg dlg;
        RunModal(recorder_, dlg, [&] {
            script(dlg);
            dlg.EndDialog(IDCANCEL);
        });
    }

    FakeControlServer alpha_{kAlpha};
    FakeControlServer beta_{kBeta};
    ModalRecorder recorder_;
    // Filled in the order the dialogs opened, one entry per SHOW that reached the configuration
    // dialog.
    std::vector<Opened> opened_;
    fs::path previous_;
    fs::path dir_;
};

// The lookup writes ps-alpha's address into the field. The second SHOW finds that address still
// there, so ps-beta is never looked up and beta_ gets no connection.
TEST_F(HostListShow, EmptyAddressFieldResolvesTheNameAndKeepsTheAddress) {
    Run([&](CHostListDlg& dlg) {
        Show(dlg, "ps-alpha", "");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), kAlpha);
        // Another name typed with the address still in the field: the field's address.
        Show(dlg, "ps-beta", kAlpha);
    });
    ASSERT_EQ(opened_.size(), 2U);
    EXPECT_EQ(opened_[0].name, "ps-alpha");
    EXPECT_EQ(opened_[0].address, kAlpha);
    EXPECT_EQ(opened_[1].name, "ps-beta");
    EXPECT_EQ(opened_[1].address, kAlpha);
    EXPECT_GT(alpha_.Connections(), 0);
    EXPECT_EQ(beta_.Connections(), 0);
    EXPECT_TRUE(recorder_.MessageBoxes().empty());
}

// A typed address is passed on unchanged, even with an empty name or a name the hosts file lacks.
// None of these cases shows a message box.
TEST_F(HostListShow, TypedAddressIsUsedAsTypedWithoutALookup) {
    Run([&](CHostListDlg& dlg) {
        Show(dlg, "ps-alpha", kBeta);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), kBeta);
        Show(dlg, "", kBeta);                        // no name at all
        Show(dlg, "ps-not-in-hosts", "0x7f.0.0.3");  // never looked up
    });
    ASSERT_EQ(opened_.size(), 3U);
    EXPECT_EQ(opened_[0].name, "ps-alpha");
    EXPECT_EQ(opened_[0].address, kBeta);
    EXPECT_EQ(opened_[1].name, "");
    EXPECT_EQ(opened_[2].address, "0x7f.0.0.3");
    EXPECT_EQ(alpha_.Connections(), 0);
    EXPECT_GT(beta_.Connections(), 0);
    EXPECT_TRUE(recorder_.MessageBoxes().empty());
}

// The limit sits between 126 and 127 characters. Only the first SHOW opens a dialog; the second
// gives exactly one message.
TEST_F(HostListShow, NamesOf126CharactersPassAndOf127AreRefused) {
    Run([&](CHostListDlg& dlg) {
        Show(dlg, std::string(126, 'n'), kAlpha);
        Show(dlg, std::string(127, 'n'), kAlpha);
    });
    ASSERT_EQ(opened_.size(), 1U);
    EXPECT_EQ(opened_[0].name, std::string(126, 'n'));
    EXPECT_EQ(recorder_.MessageTexts(), Texts{"The Hostname should not exceed 126 characters!!!"});
}

// A failed lookup leaves the address field empty. An out-of-range part and a host name in the
// address field are both refused as invalid, so nothing reaches alpha_.
TEST_F(HostListShow, UnresolvableNameAndInvalidAddressOpenNothing) {
    Run([&](CHostListDlg& dlg) {
        Show(dlg, "ps-nowhere", "");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), "");
        Show(dlg, "ps-alpha", "127.0.0.256");
        Show(dlg, "ps-alpha", "ps-alpha");
    });
    EXPECT_TRUE(opened_.empty());
    EXPECT_EQ(recorder_.MessageTexts(), (Texts{"Could't find IP address in hosts file!!!",
                                               "Invalid IP address!!!", "Invalid IP address!!!"}));
    for (const auto& box : recorder_.MessageBoxes()) {
        EXPECT_EQ(box.caption, "Corvane Configuration");
        EXPECT_EQ(box.type, MB_OK);
    }
    EXPECT_EQ(alpha_.Connections(), 0);
}

// Changing the selection copies the entry into the name field and looks it up. A failed lookup
// shows the message but keeps the address from the previous entry, so SHOW then pairs ps-nowhere
// with 127.0.0.2.
TEST_F(HostListShow, ChoosingAnEntryLooksItUpAndAFailureKeepsTheAddress) {
    Run([&](CHostListDlg& dlg) {
        const Texts names{"ps-alpha", "ps-nowhere"};
        dlg.ListAddStrings(IDC_HOST_NAMES, names);
        const auto choose = [&](int index) {
            dlg.ListSetCurSel(IDC_HOST_NAMES, index);
            dlg.SendNotification(Notification::SelChange, IDC_HOST_NAMES);
        };
        choose(0);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_NAME), "ps-alpha");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), kAlpha);
        EXPECT_TRUE(recorder_.MessageBoxes().empty());
        choose(1);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_NAME), "ps-nowhere");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_HOST_ADDRESS), kAlpha);
        EXPECT_EQ(recorder_.MessageTexts(), Texts{"Could't find IP address in hosts file!!!"});
        // SHOW then goes to the address still in the field.
        RecordNextConfigDialog();
        dlg.SendCommand(IDC_SHOW_SERVER);
    });
    ASSERT_EQ(opened_.size(), 1U);
    EXPECT_EQ(opened_[0].name, "ps-nowhere");
    EXPECT_EQ(opened_[0].address, kAlpha);
}

}  // namespace
