/*
 * Implements the About box, centred over its owner, plus the system menu's About entry and the
 * test that recognises its command.
 */
#include "about_dlg.h"

#include <string>

#include "resource.h"
#include "templates.h"
#include "ui/resources.h"

CAboutDlg::CAboutDlg() : Dialog(kAboutTemplate) {}

bool CAboutDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    return true;
}

void AppendAboutEntry(platform::ui::Dialog& dialog) {
    const std::string text = platform::ui::LoadResourceString(IDS_ABOUTBOX);
    if (text.empty()) return;
    dialog.GetSystemMenu().AppendSeparator();
    dialog.GetSystemMenu().AppendString(IDM_ABOUTBOX, text.c_str());
}

bool IsAboutCommand(platform::ui::UINT id) {
    // The low four bits of a system command are masked off, so the values 16 to 31 all match.
    return (id & 0xFFF0U) == IDM_ABOUTBOX;
}
