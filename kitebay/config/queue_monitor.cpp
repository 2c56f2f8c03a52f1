// The port queue monitor of the configuration dialog: the poll tick that asks the
// server's line printer daemon for each present port's queue state and shows it in the
// port's status box, and the job removal offered in that box's list.
//
// Only the last text shown per port (the session's port texts) survives from one tick to
// the next: a box is rebuilt exactly when its port's reply differs from it, so that an
// open list and a chosen item stay as they are while nothing changes. A port whose
// request fails is left as it was for this tick; nothing is reported.
#include <cstring>

#include "device/lpd_client.h"
#include "device/port_number.h"
#include "device/queue_reply.h"
#include "kitebay/config/port_controls.h"
#include "kitebay/config/server_config_dlg.h"

using platform::ui::CB_ERR;
using platform::ui::IDYES;
using platform::ui::MB_ICONQUESTION;
using platform::ui::MB_YESNO;
using platform::ui::UINT_PTR;

namespace {

constexpr const char* kDeleteCaption = "DELETE JOB";
constexpr const char* kDeleteHeading = "Deleting the following job:\n";
constexpr const char* kDeletingText = "Deleting...";
/// List items are read into buffers of this size (items hold at most 39 characters).
constexpr int kItemBuffer = 40;
/// The confirmation text's buffer: the heading and four items need at most 187.
constexpr std::size_t kConfirmationBuffer = 256;

/// Appends `text` to the zero-terminated text in `buffer`, never past its end.
void Append(char* buffer, std::size_t size, const char* text) {
    const std::size_t used = ::strnlen(buffer, size - 1);
    const std::size_t room = size - 1 - used;
    const std::size_t n = ::strnlen(text, room);
    std::memcpy(buffer + used, text, n);
    buffer[used + n] = '\0';
}

}  // namespace

void CServerConfigDlg::OnTimer(UINT_PTR /*id*/) {
    // LPT1 is polled always, the others while SHOW found them present.
    for (const int port : device::kPortNumbers) {
        if (!m_session.ports.Has(port)) continue;
        device::ReplyBuffer reply{};
        if (device::QueryQueueState(m_session, device::QueueName(port), reply) == 0) {
            ShowQueueState(port, reply.data());
        }
    }
}

void CServerConfigDlg::ShowQueueState(int portNumber, const char* replyText) {
    if (!m_session.TakePortStatus(portNumber, replyText)) return;

    const int box = ControlsOfPort(portNumber).status;
    ComboResetContent(box);
    const device::QueueDisplay display =
        device::ReadQueueReply(device::PortSlot(m_session.portStatus, portNumber));
    for (std::size_t i = 0; i < display.itemCount; ++i) {
        ComboAddString(box, display.items[i].data());
    }
    SetDlgItemText(box, display.editText.data());
}

void CServerConfigDlg::OnSelchangeLpt1() {
    OnPortSelection(1);
}
void CServerConfigDlg::OnSelchangeLpt2() {
    OnPortSelection(2);
}
void CServerConfigDlg::OnSelchangeCom1() {
    OnPortSelection(3);
}
void CServerConfigDlg::OnSelchangeCom2() {
    OnPortSelection(4);
}

void CServerConfigDlg::OnPortSelection(int portNumber) {
    // No poll runs, and no stored text changes, while the user decides.
    StopPollTimer();
    if (device::IsPortNumber(portNumber)) OfferJobRemoval(portNumber);
    // Every path ends with a running poll timer, a full period from now.
    StartPollTimer();
}

void CServerConfigDlg::OfferJobRemoval(int portNumber) {
    const int box = ControlsOfPort(portNumber).status;
    const int selected = ComboGetCurSel(box);
    if (selected == CB_ERR) return;
    char item[kItemBuffer] = {};
    if (ComboGetLBText(box, selected, item, sizeof item) == CB_ERR) return;
    if (std::strncmp(item, device::kDeleteItem, 16) != 0) return;

    // The heading, then the file, user, host and time items, one per line.
    char confirmation[kConfirmationBuffer] = {};
    Append(confirmation, sizeof confirmation, kDeleteHeading);
    for (int i = 0; i < 4; ++i) {
        char detail[kItemBuffer] = {};
        if (ComboGetLBText(box, i, detail, sizeof detail) == CB_ERR) detail[0] = '\0';
        Append(confirmation, sizeof confirmation, detail);
        if (i < 3) Append(confirmation, sizeof confirmation, "\n");
    }

    if (MessageBox(confirmation, kDeleteCaption, MB_ICONQUESTION | MB_YESNO) == IDYES) {
        SetDlgItemText(box, kDeletingText);
        device::RemovePrintJob(m_session, portNumber);
    } else {
        // Shown again at the next poll, even if the reply has not changed.
        ComboResetContent(box);
        m_session.ForgetPortStatus(portNumber);
    }
}
