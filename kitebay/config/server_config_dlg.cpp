#include "server_config_dlg.h"

#include <arpa/inet.h>

#include <cstring>

#include "about_dlg.h"
#include "control_messages.h"
#include "net/inet_address.h"
#include "program_state.h"
#include "resource.h"
#include "templates.h"

using platform::ui::LPARAM;
using platform::ui::MessageEntry;
using platform::ui::OnBnClicked;
using platform::ui::OnCbnSelchange;
using platform::ui::SC_CLOSE;
using platform::ui::UINT;
using platform::ui::UINT_PTR;

const MessageEntry CServerConfigDlg::kMessageMap[] = {
    OnBnClicked(IDC_SHOW, &CServerConfigDlg::OnShow),
    OnBnClicked(IDC_SET, &CServerConfigDlg::OnSet),
    OnBnClicked(IDC_RESET, &CServerConfigDlg::OnReset),
    OnCbnSelchange(IDC_LPT1_STATUS, &CServerConfigDlg::OnSelchangeLpt1),
    OnCbnSelchange(IDC_LPT2_STATUS, &CServerConfigDlg::OnSelchangeLpt2),
    OnCbnSelchange(IDC_COM1_STATUS, &CServerConfigDlg::OnSelchangeCom1),
    OnCbnSelchange(IDC_COM2_STATUS, &CServerConfigDlg::OnSelchangeCom2),
};

CServerConfigDlg::CServerConfigDlg(platform::ui::Dialog* parent)
    : Dialog(kServerConfigTemplate, kMessageMap, parent),
      m_hIcon(platform::ui::LoadIconResource(IDR_MAINFRAME)) {}

bool CServerConfigDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    AppendAboutEntry(*this);

    // The address is stored whatever it is; an invalid one leaves the dialog open, empty.
    g_ServerSockAddr.sin_addr.s_addr = platform::net::InetAddr(g_szServerAddr);
    if (g_ServerSockAddr.sin_addr.s_addr == platform::net::INADDR_NONE_VALUE) {
        MessageBox(kInvalidAddressMessage, kConfigCaption);
        return true;
    }
    g_ServerSockAddr.sin_family = AF_INET;
    g_ServerSockAddr.sin_port = htons(CONTROL_PORT);
    std::memset(&g_ControlRecord, 0, sizeof g_ControlRecord);
    std::memset(g_szPortStatus, 0, sizeof g_szPortStatus);

    OnShow();
    if (!g_bServerFound) {
        OnOK();
        return false;
    }
    if (g_nPollTimer == 0) {
        g_nPollTimer = SetTimer(0, kPollMilliseconds);
        // The first state shows at once, not only after the first period.
        OnTimer(g_nPollTimer);
        if (g_nPollTimer == 0) MessageBox(kNoTimerMessage, kConfigCaption);
    }
    return true;
}

void CServerConfigDlg::OnSysCommand(UINT id, LPARAM param) {
    if (IsAboutCommand(id)) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    if (id == SC_CLOSE) {
        OnOK();
        return;
    }
    Dialog::OnSysCommand(id, param);
}

void CServerConfigDlg::OnOK() {
    StopPollTimer();
    Dialog::OnOK();
}

void CServerConfigDlg::OnCancel() {
    StopPollTimer();
    Dialog::OnCancel();
}

void CServerConfigDlg::StopPollTimer() {
    KillTimer(g_nPollTimer);
    g_nPollTimer = 0;
}

void CServerConfigDlg::StartPollTimer() {
    g_nPollTimer = SetTimer(0, kPollMilliseconds);
}

void CServerConfigDlg::ShowSetMessage(const char* text, const char* caption) {
    StopPollTimer();
    MessageBox(text, caption);
    // The next poll comes with the first tick.
    StartPollTimer();
}
