#include "about_dlg.h"

#include "templates.h"

CAboutDlg::CAboutDlg() : Dialog(kAboutTemplate) {}

bool CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    return true;
}
