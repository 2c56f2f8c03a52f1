/*
 * Sets up the configuration dialog and its poll timer. The message map routes the three buttons,
 * and the selection changes of the four status boxes, to their handlers. Opening stores the
 * address and runs SHOW, and only when the server answered does it start the timer and run one
 * tick at once. Each way of closing goes through StopPollTimer, and SET's message boxes stop the
 * timer around them, so no poll runs while such a box is open.
 */
#include "kitebay/config/server_config_dlg.h"

#include "kitebay/config/about_dlg.h"
#include "kitebay/config/config_messages.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"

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

CServerConfigDlg::CServerConfigDlg(const device::Session& session, platform::ui::Dialog* parent)
    : Dialog(kServerConfigTemplate, kMessageMap, parent),
      m_session(session),
      m_hIcon(platform::ui::LoadIconResource(IDR_MAINFRAME)) {}

bool CServerConfigDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    platform::ui::AppendAboutEntry(GetSystemMenu(), platform::ui::LoadResourceString(IDS_ABOUTBOX));

    // The address is stored whatever it is; an invalid one leaves the dialog open, empty.
    if (!m_session.StoreAddress()) {
        MessageBox(kInvalidAddressMessage, kConfigCaption);
        return true;
    }
    m_session.ClearExchanges();

    OnShow();
    // SHOW sets serverFound only once the server identified itself; otherwise the dialog closes
    // before any timer was started.
    if (!m_session.serverFound) {
        OnOK();
        return false;
    }
    if (m_nPollTimer == 0) {
        m_nPollTimer = SetTimer(0, kPollMilliseconds);
        // The first state shows at once, not only after the first period.
        OnTimer(m_nPollTimer);
        // The tick above ran whether or not SetTimer succeeded, so one poll happens even without a
        // timer; a 0 id means it failed.
        if (m_nPollTimer == 0) MessageBox(kNoTimerMessage, kConfigCaption);
    }
    return true;
}

void CServerConfigDlg::OnSysCommand(UINT id, LPARAM param) {
    if (platform::ui::IsAboutCommand(id)) {
        CAboutDlg about;
        about.DoModal();
        return;
    }
    // Closing from the system menu goes through OnOK so the poll timer stops as well.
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
    KillTimer(m_nPollTimer);
    // Zero marks that no timer runs, which the check in OnInitDialog reads.
    m_nPollTimer = 0;
}

void CServerConfigDlg::StartPollTimer() {
    // A failed SetTimer leaves the id 0, the same state as stopped.
    m_nPollTimer = SetTimer(0, kPollMilliseconds);
}

void CServerConfigDlg::ShowSetMessage(const char* text, const char* caption) {
    StopPollTimer();
    MessageBox(text, caption);
    // The next poll comes with the first tick.
    StartPollTimer();
}
