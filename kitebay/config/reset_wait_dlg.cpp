/*
 * Runs the restart wait. Opening sets the wait cursor, captures the mouse and starts the timer.
 * The timer, Enter and Escape all end the wait through EndWait, which undoes each of those steps
 * before closing.
 */
#include "kitebay/config/reset_wait_dlg.h"

#include "kitebay/resources/templates.h"

using platform::ui::IDCANCEL;
using platform::ui::IDOK;
using platform::ui::UINT;
using platform::ui::UINT_PTR;

CResetWaitDlg::CResetWaitDlg(UINT waitMilliseconds)
    : Dialog(kResetWaitTemplate),
      m_nWaitMilliseconds(waitMilliseconds != 0 ? waitMilliseconds : kWaitMilliseconds) {}

bool CResetWaitDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    m_hPrevCursor =
        platform::ui::SetCursor(platform::ui::LoadStandardCursor(platform::ui::IDC_WAIT));
    SetCapture();
    // The guard keeps a second init from starting another timer while one runs.
    if (m_nResetTimer == 0) m_nResetTimer = SetTimer(0, m_nWaitMilliseconds);
    // Without a timer the wait would end only by the keyboard: end it at once instead.
    if (m_nResetTimer == 0) EndWait(IDOK);
    return true;
}

void CResetWaitDlg::OnTimer(UINT_PTR /*id*/) {
    EndWait(IDOK);
}

void CResetWaitDlg::OnOK() {
    EndWait(IDOK);
}

void CResetWaitDlg::OnCancel() {
    EndWait(IDCANCEL);
}

void CResetWaitDlg::EndWait(int result) {
    ReleaseCapture();
    KillTimer(m_nResetTimer);
    // With the id at 0, the next wait can start a fresh timer of full length.
    m_nResetTimer = 0;
    platform::ui::SetCursor(m_hPrevCursor);
    // The timer ends the wait with IDOK, as Enter does.
    EndDialog(result);
}
