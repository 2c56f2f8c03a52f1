// RESET of the configuration dialog: restart the server, take the address in the address
// box as the server's from then on, wait while it restarts, and poll again.
#include "device/restart.h"
#include "kitebay/config/config_messages.h"
#include "kitebay/config/reset_wait_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"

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
