// The configuration dialog against control servers that misbehave: random, truncated and
// oversized replies, a connection closed at once or reset, a server that takes its time.
// Nothing may crash (these run under the sanitizers in the sanitizer build), and the user
// sees only the messages the protocol's failures give, or nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "device/control_record.h"
#include "device/session.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/ui/testing/modal_recorder.h"
#include "tests/support/fake_control_server.h"

namespace {

using namespace device;  // the command codes

using namespace platform::ui;
using platform::ui::testing::ModalRecorder;
using platform::ui::testing::RunModal;
using test_support::ControlBytes;
using test_support::FakeControlServer;
using test_support::ReplyPlan;

const std::string kNotFound = "Can't find Corvane!!";
const std::string kNoRestart = "Can'restart Corvane";
const std::string kInvalid = "Invalid IP address. Operation aborted.";
const std::string kInvalidGateway = "Invalid Gateway IP address. Operation aborted.";
const std::string kInvalidMask = "Invalid SubnetMask IP address. Operation aborted.";
const std::string kAdvice =
    "Please RESET the print server, and then modify \nyour hosts file to include the new IP "
    "address";

class HostileServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listening());
        RegisterKitebayResources();
        test_support::DeviceState device;
        device.address = server.Address();
        server.SetState(device);
    }
    // Opens the dialog on a well-behaved server, then lets `responder` answer.
    void WithDialog(const FakeControlServer::Responder& responder,
                    const std::function<void(CServerConfigDlg&)>& script) {
        CServerConfigDlg dlg(device::Session::For("printer1", server.Address()));
        dlg.m_nResetWaitMilliseconds = 1;
        RunModal(recorder, dlg, [&] {
            recorder.Clear();
            server.SetResponder(responder);
            script(dlg);
            server.SetResponder({});
            dlg.SendCommand(IDOK);
        });
    }

    // Every message shown since the last look is one of `allowed`.
    void ExpectOnly(const std::set<std::string>& allowed) {
        for (const std::string& text : recorder.MessageTexts()) {
            EXPECT_TRUE(allowed.count(text) != 0) << "unexpected message: " << text;
        }
        recorder.Clear();
    }

    FakeControlServer server;
    ModalRecorder recorder;
};

TEST_F(HostileServer, RandomRepliesNeverCrashAndGiveOnlyProtocolMessages) {
    std::mt19937 random(20240611);  // fixed: a failure can be replayed
    auto responder = [&](const ControlBytes& request) {
        ReplyPlan plan;
        std::uniform_int_distribution<int> length(0, 300);
        std::uniform_int_distribution<int> byte(0, 255);
        plan.bytes.resize(static_cast<std::size_t>(length(random)));
        for (auto& b : plan.bytes) b = static_cast<std::uint8_t>(byte(random));
        // Half of the long ones say "done", so that the later steps run too.
        if (plan.bytes.size() > 9 && byte(random) < 128) plan.bytes[9] = 0;
        if (plan.bytes.size() > 9 && request[8] == CMD_GET_IDENTITY && byte(random) < 64) {
            plan.bytes[1] = '3';  // now and then a model with every port
            plan.bytes[2] = '5';
        }
        // Nothing sent must end in a close, or the client would wait for ever.
        plan.closeAfter = plan.bytes.empty() || byte(random) < 40;
        return plan;
    };
    WithDialog(responder, [&](CServerConfigDlg& dlg) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE(round);
            recorder.Clear();
            dlg.SendCommand(IDC_SHOW);
            ExpectOnly({kNotFound});
            const std::string title = dlg.GetWindowText();
            EXPECT_EQ(title.rfind("Corvane printer1 [Serial#: ", 0), 0U) << title;
            dlg.CheckDlgButton(IDC_LPT1_REPORT, round % 2 != 0 ? BST_CHECKED : BST_UNCHECKED);
            dlg.SendCommand(IDC_SET);
            ExpectOnly({kAdvice, kInvalid, kInvalidGateway, kInvalidMask});
            // RESET moves the dialog to the address in the box: keep it on this server.
            dlg.SetDlgItemText(IDC_IP_ADDRESS, server.Address().c_str());
            dlg.SendCommand(IDC_RESET);
            ExpectOnly({kNoRestart});
            EXPECT_STREQ(dlg.m_session.serverAddress, server.Address().c_str());
        }
    });
}

TEST_F(HostileServer, TruncatedReplies) {
    // The identity cut after n bytes: done from 10 bytes on; the serial's missing bytes
    // keep the request's zeros.
    for (std::size_t n : {0U, 5U, 9U, 10U, 12U, 139U}) {
        SCOPED_TRACE(n);
        auto responder = [&](const ControlBytes& request) {
            ReplyPlan plan = server.DeviceReply(request);
            if (request[8] == CMD_GET_IDENTITY) {
                plan.bytes.resize(n);
                plan.closeAfter = n == 0;  // nothing sent: the close ends the wait
            }
            return plan;
        };
        WithDialog(responder, [&](CServerConfigDlg& dlg) {
            dlg.SetWindowText("before");
            dlg.SendCommand(IDC_SHOW);
            if (n < 10) {
                EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{kNotFound});
                EXPECT_EQ(dlg.GetWindowText(), "before");
            } else {
                EXPECT_TRUE(recorder.MessageTexts().empty());
                EXPECT_EQ(dlg.GetWindowText(),
                          "Corvane printer1 [Serial#: 03512345] Configuration");
            }
        });
    }
    // Five bytes of serial, with status 0 further on: the title shows them right-aligned.
    auto fiveOfSerial = [&](const ControlBytes& request) {
        ReplyPlan plan = server.DeviceReply(request);
        if (request[8] == CMD_GET_IDENTITY) {
            std::fill(plan.bytes.begin() + 5, plan.bytes.begin() + 8, 0);
        }
        return plan;
    };
    WithDialog(fiveOfSerial, [&](CServerConfigDlg& dlg) {
        dlg.SendCommand(IDC_SHOW);
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#:    03512] Configuration");
    });
    // The settings cut after 20 bytes: done, every field beyond reads zero, so the
    // addresses stay and the codes fall back to S3 and 9600.
    auto shortSettings = [&](const ControlBytes& request) {
        ReplyPlan plan = server.DeviceReply(request);
        if (request[8] == CMD_GET_SETTINGS) plan.bytes.resize(20);
        return plan;
    };
    WithDialog(shortSettings, [&](CServerConfigDlg& dlg) {
        dlg.SetDlgItemText(IDC_IP_ADDRESS, "kept");
        dlg.SendCommand(IDC_SHOW);
        EXPECT_TRUE(recorder.MessageTexts().empty());
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), "kept");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_LPT1_SPEED), "S3");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_COM1_BAUD), "9600");
        EXPECT_EQ(dlg.IsDlgButtonChecked(IDC_LPT1_REPORT), BST_CHECKED);
    });
}

TEST_F(HostileServer, OversizedRepliesAreCutToTheRecord) {
    auto responder = [&](const ControlBytes& request) {
        ReplyPlan plan = server.DeviceReply(request);
        plan.bytes.resize(std::size_t{64} * 1024, 0x5A);
        return plan;
    };
    WithDialog(responder, [&](CServerConfigDlg& dlg) {
        dlg.SendCommand(IDC_SHOW);
        EXPECT_TRUE(recorder.MessageTexts().empty());
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#: 03512345] Configuration");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_IP_ADDRESS), server.Address());
    });
}

TEST_F(HostileServer, ClosedOrResetConnections) {
    struct Case {
        const char* name;
        bool reset;
    };
    for (const Case c : {Case{"closed at once", false}, Case{"reset", true}}) {
        SCOPED_TRACE(c.name);
        auto responder = [&](const ControlBytes&) {
            ReplyPlan plan;
            plan.closeAfter = true;
            plan.reset = c.reset;
            return plan;
        };
        WithDialog(responder, [&](CServerConfigDlg& dlg) {
            dlg.SendCommand(IDC_SHOW);
            EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{kNotFound});
            recorder.Clear();
            // SET's first command fails: silence (the address text did not change).
            dlg.CheckDlgButton(IDC_LPT1_POSTSCRIPT, BST_CHECKED);
            dlg.SendCommand(IDC_SET);
            EXPECT_TRUE(recorder.MessageTexts().empty());
            dlg.SendCommand(IDC_RESET);
            EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{kNoRestart});
        });
    }
}

TEST_F(HostileServer, ASlowServerIsWaitedFor) {
    // No time limit of the program's own: the reply that comes late still counts, and a
    // server that closes after a long silence gives the protocol's message.
    auto late = [&](const ControlBytes& request) {
        ReplyPlan plan = server.DeviceReply(request);
        plan.delay = std::chrono::milliseconds(700);
        return plan;
    };
    WithDialog(late, [&](CServerConfigDlg& dlg) {
        dlg.SendCommand(IDC_SHOW);
        EXPECT_TRUE(recorder.MessageTexts().empty());
        EXPECT_EQ(dlg.GetWindowText(), "Corvane printer1 [Serial#: 03512345] Configuration");
    });
    auto silent = [&](const ControlBytes&) {
        ReplyPlan plan;
        plan.delay = std::chrono::milliseconds(1500);
        plan.closeAfter = true;
        return plan;
    };
    WithDialog(silent, [&](CServerConfigDlg& dlg) {
        const auto start = std::chrono::steady_clock::now();
        dlg.SendCommand(IDC_SHOW);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
        EXPECT_EQ(recorder.MessageTexts(), std::vector<std::string>{kNotFound});
    });
}

}  // namespace
