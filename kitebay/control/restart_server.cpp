// RESET of the configuration dialog: restart the server, take the address in the address
// box as the server's from then on, wait while it restarts, and poll again.
#include "control_exchange.h"
#include "control_messages.h"
#include "net/inet_address.h"
#include "program_state.h"
#include "reset_wait_dlg.h"
#include "resource.h"
#include "server_config_dlg.h"

using platform::net::ScopedSocket;

void CServerConfigDlg::OnReset() {
    ScopedSocket connection(OpenControlConnection());
    if (!connection.Valid()) {
        MessageBox(ConnectFailureMessage().c_str(), kConfigCaption);
        return;
    }
    if (!RunControlCommand(connection.Get(), CMD_RESTART, 0, 0)) {
        connection.Close();
        MessageBox(kRestartFailedMessage, kConfigCaption);
        return;
    }
    connection.Close();

    // The address box is judged by inet_addr alone; it is stored whatever it holds.
    GetDlgItemText(IDC_IP_ADDRESS, g_szServerAddr, 19);
    g_ServerSockAddr.sin_addr.s_addr = platform::net::InetAddr(g_szServerAddr);
    if (g_ServerSockAddr.sin_addr.s_addr == platform::net::INADDR_NONE_VALUE) {
        MessageBox(kInvalidAddressMessage, kConfigCaption);
        return;
    }

    // No poll while the server restarts.
    StopPollTimer();
    CResetWaitDlg wait;
    wait.DoModal();
    StartPollTimer();
    OnTimer(g_nPollTimer);
}
