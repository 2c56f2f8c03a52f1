// The queue monitor of the configuration dialog with real windows on a virtual display:
// a fake control server identifies the device, a scripted line printer daemon on the
// same loopback address answers each queue. Timer ticks are handler calls; message
// boxes are answered and recorded by a modal hook.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/session.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/testing/control_contents.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/fake_control_server.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace platform::ui;
using platform::ui::testing::ComboItems;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::RunModal;
using test_support::DeviceState;
using test_support::FakeControlServer;
using test_support::ScriptedServer;

// The printing reply carries a file, user, host and time. The first-poll test expects these as
// four detail entries in that order, followed by "Delete Print Job".
const std::string kPrinting = "It is printing file report.ps from host ws7 for user anna at 10:42";
// An offline reply shows "Off Line ..." and puts its file name first in the list. The bracketed
// text after "offline" is not among the entries checked.
const std::string kOffline =
    "It is offline (0123456789abcdef) draft.txt from host ws2 for user bo at 9:01";

// A daemon whose answer per queue the test sets; "reset" makes that queue's request fail.
class Daemon {
  public:
    // Port 515 is the standard line printer daemon port. It is opened on the control server's own
    // loopback address, so one host address reaches both. A request whose first byte is 0x04 is a
    // queue state request, and the four characters after that byte name the queue.
    explicit Daemon(const std::string& address)
        : server_(address, 515, 6, [this](const std::string& request) {
              // The handler runs on the server's thread while the test calls Set, so both lock the
              // same mutex.
              const std::lock_guard<std::mutex> lock(mutex_);
              // Shorter requests and other kinds get a default Answer. The remove-jobs request
              // (first byte 0x05) lands here and gets no scripted reply.
              if (request.size() < 5 || request[0] != '\x04') return ScriptedServer::Answer{};
              // operator[] inserts an empty answer for a queue never set, so an unscripted queue
              // replies with a bare newline.
              const std::string& answer = answers_[request.substr(1, 4)];
              // The third field of this Answer makes just this one request fail, while requests
              // for the other queues go on as usual.
              if (answer == "reset") return ScriptedServer::Answer{"", false, true};
              // Every scripted answer goes back with a trailing newline appended.
              return ScriptedServer::Answer{answer + "\n"};
          }) {}
    // Can be called between ticks; the next OnTimer call then sees the new answer.
    void Set(const std::string& queue, const std::string& answer) {
        const std::lock_guard<std::mutex> lock(mutex_);
        answers_[queue] = answer;
    }
    ScriptedServer& Server() { return server_; }

  private:
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    // Declared after mutex_ and answers_, so both exist before the server whose handler uses them.
    // Members are destroyed in reverse order, so the server stops first.
    ScriptedServer server_;
};

class QueueMonitor : public ::testing::Test {
  protected:
    // Every test starts from a model with all four ports and every queue idle ("No entries"). Each
    // test then overrides only the queues it cares about.
    void SetUp() override {
        ASSERT_TRUE(control.Listening());
        ASSERT_TRUE(daemon.Server().Listening()) << daemon.Server().Error();
        RegisterKitebayResources();
        SetModel("03512345");  // every port present
        for (const char* queue : {"lpt1", "lpt2", "com1", "com2"}) daemon.Set(queue, "No entries");
    }

    // Changes only the serial and address in the control server's state. The dialog reads the
    // model while it opens, so call this before constructing the dialog.
    void SetModel(const char* serial) {
        DeviceState device = control.State();
        device.serial = serial;
        device.address = control.Address();
        control.SetState(device);
    }
    // The queue state requests the daemon received, as queue names.
    std::vector<std::string> StateRequests() {
        // Keeps the order in which the daemon received the requests, so polls show up as repeated
        // runs over the present ports. Remove-jobs requests are dropped.
        std::vector<std::string> queues;
        for (const std::string& r : daemon.Server().Requests()) {
            if (!r.empty() && r[0] == '\x04') queues.push_back(r.substr(1, 4));
        }
        return queues;
    }
    // Polling counts as running only if the id is nonzero, that id is a live timer, and it is the
    // dialog's only timer. A stale timer left behind fails the count.
    static void ExpectPollRunning(CServerConfigDlg& dlg) {
        EXPECT_NE(dlg.m_nPollTimer, 0U);
        EXPECT_TRUE(dlg.HasTimer(dlg.m_nPollTimer));
        EXPECT_EQ(dlg.TimerCount(), 1U);
    }

    // The server as the host list hands it to the dialog.
    [[nodiscard]] device::Session Session() const {
        // Built fresh for each dialog from the control server's address, which is also where the
        // daemon listens.
        return device::Session::For("printer1", control.Address());
    }

    FakeControlServer control;
    // Declared after control, so control.Address() is ready when the daemon is constructed.
    Daemon daemon{control.Address()};
    ModalRecorder recorder;
};

// The first poll runs while the dialog opens, before the body runs, so all four requests are
// already logged in port order.
TEST_F(QueueMonitor, FirstPollShowsEveryPresentPortAndAFailedPortDoesNotStopTheOthers) {
    daemon.Set("lpt1", kPrinting);
    daemon.Set("lpt2", "reset");  // this request fails
    daemon.Set("com1", kOffline);
    daemon.Set("com2", "lpt2 is down for service");
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        EXPECT_EQ(StateRequests(), (std::vector<std::string>{"lpt1", "lpt2", "com1", "com2"}));
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Printing ...");
        EXPECT_EQ(ComboItems(dlg, IDC_LPT1_STATUS),
                  (std::vector<std::string>{"File: report.ps", "User: anna", "Host: ws7",
                                            "Time: 10:42", "Delete Print Job"}));
        // A failed request leaves that box and its stored status empty, and com1 and com2 are
        // still asked.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_STATUS), "");
        EXPECT_EQ(dlg.ComboGetCount(IDC_LPT2_STATUS), 0);
        EXPECT_STREQ(dlg.m_session.portStatus[1], "");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "Off Line ...");
        EXPECT_EQ(ComboItems(dlg, IDC_COM1_STATUS)[0], "File: draft.txt");
        // A reply that is neither printing, offline nor "No entries" is shown as plain text with
        // no list.
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM2_STATUS), "lpt2 is down for service");
        EXPECT_EQ(dlg.ComboGetCount(IDC_COM2_STATUS), 0);
        // portStatus keeps the raw reply without the trailing newline. Index 0 is LPT1, 1 is LPT2
        // and 2 is COM1.
        EXPECT_EQ(std::string(dlg.m_session.portStatus[0]), kPrinting);
        dlg.SendCommand(IDOK);
    });
    EXPECT_TRUE(recorder.MessageBoxes().empty());
}

TEST_F(QueueMonitor, AbsentPortsAreNeverAsked) {
    SetModel("04412345");  // LPT1 and COM1 only
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        dlg.OnTimer(dlg.m_nPollTimer);
        // Two passes over the present ports: the one made while opening and the explicit tick.
        EXPECT_EQ(StateRequests(), (std::vector<std::string>{"lpt1", "com1", "lpt1", "com1"}));
        dlg.SendCommand(IDOK);
    });
}

TEST_F(QueueMonitor, UnchangedReplyKeepsTheBoxChangedReplyRebuildsIt) {
    daemon.Set("lpt1", kPrinting);
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        // Selecting entry 1 marks whether the next poll rebuilds the list, because a rebuild would
        // drop the selection.
        ASSERT_EQ(dlg.ComboSetCurSel(IDC_LPT1_STATUS, 1), 1);
        dlg.OnTimer(dlg.m_nPollTimer);
        EXPECT_EQ(dlg.ComboGetCurSel(IDC_LPT1_STATUS), 1) << "an unchanged reply rebuilt the box";
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "User: anna");

        daemon.Set("lpt1", "No entries");
        dlg.OnTimer(dlg.m_nPollTimer);
        // "No entries" empties the list, so nothing is selected any more and the box shows "Ready
        // for jobs".
        EXPECT_EQ(dlg.ComboGetCount(IDC_LPT1_STATUS), 0);
        EXPECT_EQ(dlg.ComboGetCurSel(IDC_LPT1_STATUS), CB_ERR);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Ready for jobs");

        daemon.Set("lpt1", "Waiting for NOVELL job on server");
        dlg.OnTimer(dlg.m_nPollTimer);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Ready for jobs");
        // A reply waiting for a job is still shown as "Ready for jobs", but the stored status
        // takes the new reply text.
        EXPECT_EQ(std::string(dlg.m_session.portStatus[0]), "Waiting for NOVELL job on server");
        dlg.SendCommand(IDOK);
    });
}

TEST_F(QueueMonitor, DeclinedDeletionEmptiesTheBoxUntilTheNextPoll) {
    daemon.Set("com1", kPrinting);
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        recorder.QueueAnswer(IDNO);
        // Index 4 is the "Delete Print Job" entry, after the four detail lines.
        ASSERT_EQ(dlg.ComboSetCurSel(IDC_COM1_STATUS, 4), 4);
        dlg.SendNotification(Notification::SelChange, IDC_COM1_STATUS);

        const auto boxes = recorder.MessageBoxes();
        ASSERT_EQ(boxes.size(), 1U);
        EXPECT_EQ(boxes[0].caption, "DELETE JOB");
        EXPECT_EQ(
            boxes[0].text,
            "Deleting the following job:\nFile: report.ps\nUser: anna\nHost: ws7\nTime: 10:42");
        EXPECT_EQ(boxes[0].type, MB_ICONQUESTION | MB_YESNO);
        EXPECT_EQ(boxes[0].owner, &dlg);

        // Declining clears both the list and the stored status. The next poll's reply then differs
        // from the empty stored status, so the list is rebuilt.
        EXPECT_EQ(dlg.ComboGetCount(IDC_COM1_STATUS), 0);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "");
        EXPECT_STREQ(dlg.m_session.portStatus[2], "");
        ExpectPollRunning(dlg);
        // The next poll shows the same job again, though the reply has not changed.
        dlg.OnTimer(dlg.m_nPollTimer);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_STATUS), "Printing ...");
        EXPECT_EQ(dlg.ComboGetCount(IDC_COM1_STATUS), 5);
        dlg.SendCommand(IDOK);
    });
    // No request with first byte 0x05 reached the daemon, so a declined deletion sends nothing.
    for (const std::string& r : daemon.Server().Requests()) EXPECT_NE(r[0], '\x05');
}

TEST_F(QueueMonitor, ConfirmedDeletionSendsRemoveJobsForThePortsQueue) {
    daemon.Set("lpt2", kPrinting);
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        recorder.QueueAnswer(IDYES);
        dlg.ComboSetCurSel(IDC_LPT2_STATUS, 4);
        dlg.SendNotification(Notification::SelChange, IDC_LPT2_STATUS);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_STATUS), "Deleting...");
        // Confirming replaces only the shown text. The list and the stored reply stay until a
        // different reply arrives.
        EXPECT_EQ(dlg.ComboGetCount(IDC_LPT2_STATUS), 5);  // the list stays
        EXPECT_EQ(std::string(dlg.m_session.portStatus[1]), kPrinting);
        // The remove request arrives on the daemon's own thread, so the test waits for it rather
        // than reading the log at once.
        const auto requests = daemon.Server().WaitForRequests(5);
        ASSERT_FALSE(requests.empty());
        // The remove request is byte 0x05, then the port's queue name, then a newline.
        EXPECT_EQ(requests.back(), "\x05lpt2\n");
        ExpectPollRunning(dlg);

        // "Deleting..." stays until the reply changes.
        dlg.OnTimer(dlg.m_nPollTimer);
        // The reply is still the printing text, equal to the stored status, so the box is not
        // rebuilt and keeps "Deleting...".
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_STATUS), "Deleting...");
        daemon.Set("lpt2", "No entries");
        dlg.OnTimer(dlg.m_nPollTimer);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT2_STATUS), "Ready for jobs");
        dlg.SendCommand(IDOK);
    });
}

TEST_F(QueueMonitor, EverySelectionPathEndsWithAFreshPollTimer) {
    daemon.Set("lpt1", kPrinting);
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        // Nothing selected, a detail item, a port out of range, no timer running before.
        dlg.ComboSetCurSel(IDC_LPT1_STATUS, -1);
        const UINT_PTR before = dlg.m_nPollTimer;
        dlg.SendNotification(Notification::SelChange, IDC_LPT1_STATUS);
        ExpectPollRunning(dlg);
        // The handler may reuse the id or make a new one. Only in the second case must the old
        // timer be gone.
        if (dlg.m_nPollTimer != before) {
            EXPECT_FALSE(dlg.HasTimer(before));
        }

        dlg.ComboSetCurSel(IDC_LPT1_STATUS, 0);  // "File: report.ps"
        dlg.SendNotification(Notification::SelChange, IDC_LPT1_STATUS);
        ExpectPollRunning(dlg);

        // Port 7 is outside the four ports, yet the handler still restarts polling.
        dlg.OnPortSelection(7);
        ExpectPollRunning(dlg);

        // Stopping the timer by hand checks that the handler starts one even when none is running.
        dlg.KillTimer(dlg.m_nPollTimer);
        dlg.m_nPollTimer = 0;
        dlg.OnSelchangeCom2();
        ExpectPollRunning(dlg);

        // When no timer can be made, polling stays stopped and nothing is said.
        dlg.Testing().failingTimers = 1;
        dlg.OnSelchangeLpt1();
        // With the timer creation made to fail, the handler leaves the id at 0 and no timer
        // exists.
        EXPECT_EQ(dlg.m_nPollTimer, 0U);
        EXPECT_EQ(dlg.TimerCount(), 0U);
        dlg.SendCommand(IDOK);
    });
    EXPECT_TRUE(recorder.MessageBoxes().empty());
}

TEST_F(QueueMonitor, ConfirmedDeletionWithTheDaemonGoneShowsDeletingOnly) {
    daemon.Set("lpt1", kPrinting);
    CServerConfigDlg dlg(Session());
    RunModal(recorder, dlg, [&] {
        // Point the dialog at an address where nothing listens.
        const std::string nobody = test_support::UnusedLoopbackAddress();
        ::inet_pton(AF_INET, nobody.c_str(), &dlg.m_session.socketAddress.sin_addr);
        recorder.QueueAnswer(IDYES);
        dlg.ComboSetCurSel(IDC_LPT1_STATUS, 4);
        dlg.OnSelchangeLpt1();
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Deleting...");
        ExpectPollRunning(dlg);
        dlg.OnTimer(dlg.m_nPollTimer);  // fails silently; the box keeps its text
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_STATUS), "Deleting...");
        dlg.SendCommand(IDOK);
    });
    // The single box is the deletion question. Neither the failed remove nor the failed poll added
    // one.
    EXPECT_EQ(recorder.MessageBoxes().size(), 1U);
}

}  // namespace
