/*
 * Builds the About box from its template and centres it over its owner when it opens.
 */
#include "kitebay/config/about_dlg.h"

#include "kitebay/resources/templates.h"

CAboutDlg::CAboutDlg() : Dialog(kAboutTemplate) {}

bool CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    return true;
}
