#include "kiteset/address_dlg.h"

#include <string>

#include "kiteset/about_dlg.h"
#include "kiteset/address_entries.h"
#include "kiteset/resources/kiteset_resources.h"
#include "platform/ui/resources.h"

using platform::ui::MB_OK;
using platform::ui::UINT;

namespace {

constexpr const char* kErrorCaption = "RARP ERROR";
constexpr const char* kReportCaption = "RARP";

}  // namespace

CAddressDlg::CAddressDlg()
    : Dialog(kiteset_resources::kAddressTemplate),
      m_hIcon(platform::ui::LoadIconResource(kiteset_resources::IDR_MAINFRAME)) {}

bool CAddressDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();  // no owner: on the screen
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);

    platform::ui::AppendAboutEntry(
        GetSystemMenu(), platform::ui::LoadResourceString(kiteset_resources::IDS_ABOUTBOX));
    return true;  // the first tab stop, OK, takes the focus
}

void CAddressDlg::OnSysCommand(UINT id, platform::ui::LPARAM param) {
    if (platform::ui::IsAboutCommand(id)) {
        CAboutDlg about(this);
        about.DoModal();
    } else {
        Dialog::OnSysCommand(id, param);
    }
}

void CAddressDlg::OnOK() {
    // Each field is read with a limit of 40 with the terminator: a longer entry is cut
    // to its first 39 characters, and what is checked is what is passed on.
    char szSerialNumber[address_entries::kFieldBuffer];
    char szIpAddress[address_entries::kFieldBuffer];
    GetDlgItemText(kiteset_resources::IDC_SERIAL_NUMBER, szSerialNumber, sizeof szSerialNumber);
    GetDlgItemText(kiteset_resources::IDC_IP_ADDRESS, szIpAddress, sizeof szIpAddress);

    const address_entries::Verdict verdict = address_entries::Check(szSerialNumber, szIpAddress);
    if (verdict != address_entries::Verdict::kAccepted) {
        MessageBox(address_entries::RefusalText(verdict), kErrorCaption, MB_OK);
        return;  // open, with both fields as typed
    }

    const int error = address_entries::StartKitecast(szSerialNumber, szIpAddress);
    if (error == 0) {
        MessageBox(address_entries::BroadcastingText(szIpAddress, szSerialNumber).c_str(),
                   kReportCaption, MB_OK);
    } else {
        MessageBox(address_entries::StartFailedText(error).c_str(), kErrorCaption, MB_OK);
    }
    // Started or not, one broadcast per run: the dialog ends and with it the program.
    Dialog::OnOK();
}
