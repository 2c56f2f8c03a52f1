// RESET of the configuration dialog: restart the server, take the address in the address
// box as the server's from then on, wait while it restarts, and poll again.
#include "config_messages.h"
#include "reset_wait_dlg.h"
#include "resource.h"
#include "restart.h"
#include "server_config_dlg.h"

void CServerConfigDlg::OnReset() {
    switch (device::RestartServer(m_session)) {
        case device::RestartOutcome::kNoConnection:
            MessageBox(ConnectFailureMessage(m_session).c_str(), kConfigCaption);
            return;
        case device::RestartOutcome::kRefused:
            MessageBox(kRestartFailedMessage, kConfigCaption);
            return;
        case device::RestartOutcome::kRestarting:
            break;
    }

    // The address box is judged by inet_addr alone; it is stored whatever it holds.
    GetDlgItemText(IDC_IP_ADDRESS, m_session.serverAddress, 19);
    if (!m_session.StoreAddress()) {
        MessageBox(kInvalidAddressMessage, kConfigCaption);
        return;
    }

    // No poll while the server restarts.
    StopPollTimer();
    CResetWaitDlg wait(m_nResetWaitMilliseconds);
    wait.DoModal();
    StartPollTimer();
    OnTimer(m_nPollTimer);
}
