#include "kiteset/about_dlg.h"

#include "kiteset/resources/kiteset_resources.h"

CAboutDlg::CAboutDlg(platform::ui::Dialog* owner)
    : Dialog(kiteset_resources::kAboutTemplate, {}, owner) {}

// OK, Enter, Escape and the close box end the box through the base dialog.
bool CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    return true;
}
