#include "reset_wait_dlg.h"

#include "templates.h"

using platform::ui::IDCANCEL;
using platform::ui::IDOK;
using platform::ui::UINT;
using platform::ui::UINT_PTR;

platform::ui::Cursor g_hPrevCursor;
UINT_PTR g_nResetTimer = 0;

namespace {
UINT g_waitMilliseconds = CResetWaitDlg::kWaitMilliseconds;
}

CResetWaitDlg::CResetWaitDlg() : Dialog(kResetWaitTemplate) {}

void CResetWaitDlg::SetWaitForTesting(UINT milliseconds) {
    g_waitMilliseconds = milliseconds != 0 ? milliseconds : kWaitMilliseconds;
}

bool CResetWaitDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    g_hPrevCursor =
        platform::ui::SetCursor(platform::ui::LoadStandardCursor(platform::ui::IDC_WAIT));
    SetCapture();
    if (g_nResetTimer == 0) g_nResetTimer = SetTimer(0, g_waitMilliseconds);
    // Without a timer the wait would end only by the keyboard: end it at once instead.
    if (g_nResetTimer == 0) EndWait(IDOK);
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
    KillTimer(g_nResetTimer);
    g_nResetTimer = 0;
    platform::ui::SetCursor(g_hPrevCursor);
    EndDialog(result);
}
