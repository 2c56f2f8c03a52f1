#include "kitebay/hostlist/host_list_dlg.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/dotted_address.h"
#include "device/host_file/host_file.h"
#include "device/session.h"
#include "kitebay/config/about_dlg.h"
#include "kitebay/config/server_config_dlg.h"
#include "kitebay/resources/resource.h"
#include "kitebay/resources/templates.h"
#include "platform/net/inet_address.h"
#include "platform/net/socket_calls.h"

using namespace platform::ui;

namespace {

constexpr const char* kCaption = "Corvane Configuration";
constexpr const char* kNoWinsock = "Could't Load WinSock DLL!!!";
constexpr const char* kNameTooLong = "The Hostname should not exceed 126 characters!!!";
constexpr const char* kNoAddress = "Could't find IP address in hosts file!!!";
constexpr const char* kInvalidAddress = "Invalid IP address!!!";

// The address field is read into the server's address text with this count: at most 18
// characters and the terminator.
constexpr int kAddressCount = 19;
constexpr int kNameBuffer = static_cast<int>(device::Session::kNameBuffer);

// What the user is told when CLOSE refuses to write the host file.
std::string HostFileRefusal(const std::string& target) {
    return std::string("The host list was not saved. ") + device::host_file::kFileName +
           " leads to " + target +
           ", which is not a file of yours, or through a link that someone else put there. "
           "That file was left as it was.";
}

}  // namespace

const MessageEntry CHostListDlg::kMessageMap[] = {
    OnBnClicked(IDC_CLOSE_LIST, &CHostListDlg::OnCloseButton),
    OnBnClicked(IDC_ADD_HOST, &CHostListDlg::OnAdd),
    OnBnClicked(IDC_REMOVE_HOST, &CHostListDlg::OnRemove),
    OnBnClicked(IDC_SHOW_SERVER, &CHostListDlg::OnShow),
    OnLbnSelchange(IDC_HOST_NAMES, &CHostListDlg::OnSelchangeHostNames),
    OnEnSetfocus(IDC_HOST_NAME, &CHostListDlg::OnSetfocusHostName),
    OnEnSetfocus(IDC_HOST_ADDRESS, &CHostListDlg::OnSetfocusHostAddress),
};

CHostListDlg::CHostListDlg()
    : Dialog(kHostListTemplate, kMessageMap), m_hIcon(LoadIconResource(IDR_MAINFRAME)) {}

bool CHostListDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    SetIcon(m_hIcon, true);
    SetIcon(m_hIcon, false);
    platform::ui::AppendAboutEntry(GetSystemMenu(), platform::ui::LoadResourceString(IDS_ABOUTBOX));

    platform::net::WSADATA data;
    const bool started = m_startSockets(platform::net::MakeVersion(1, 1), &data) == 0;
    if (!started) MessageBox(kNoWinsock, kCaption, MB_OK);

    // The stored names are shown even without the socket layer, so that a later CLOSE
    // writes them back with the user's changes instead of losing them.
    ListTakeStrings(IDC_HOST_NAMES, device::host_file::Read(device::host_file::kFileName));
    // The first tab stop takes the focus (SHOW, or CLOSE when SHOW is disabled), so that
    // no field gains it and changes the buttons before the user does anything.
    if (!started) return true;

    EnableDlgItem(IDC_SHOW_SERVER, false);
    EnableDlgItem(IDC_ADD_HOST, false);
    EnableDlgItem(IDC_REMOVE_HOST, false);
    return true;
}

void CHostListDlg::OnSetfocusHostName() {
    EnableDlgItem(IDC_REMOVE_HOST, false);
    EnableDlgItem(IDC_SHOW_SERVER, true);
    EnableDlgItem(IDC_ADD_HOST, true);
    if (ListGetCurSel(IDC_HOST_NAMES) != LB_ERR) ListSetCurSel(IDC_HOST_NAMES, -1);
}

void CHostListDlg::OnSetfocusHostAddress() {
    EnableDlgItem(IDC_SHOW_SERVER, true);
}

void CHostListDlg::OnSelchangeHostNames() {
    EnableDlgItem(IDC_ADD_HOST, false);
    EnableDlgItem(IDC_SHOW_SERVER, true);
    EnableDlgItem(IDC_REMOVE_HOST, true);

    const int selected = ListGetCurSel(IDC_HOST_NAMES);
    if (selected == LB_ERR) return;
    char name[device::host_file::kNameMax + 1] = {};
    if (ListGetText(IDC_HOST_NAMES, selected, name, sizeof name) == LB_ERR) return;
    SetDlgItemText(IDC_HOST_NAME, name);
    ResolveIntoAddressField(name);
}

void CHostListDlg::OnAdd() {
    m_bHostListChanged = true;
    char name[device::host_file::kNameMax + 1] = {};
    GetDlgItemText(IDC_HOST_NAME, name, sizeof name);
    if (ListAddString(IDC_HOST_NAMES, name) != LB_ERR) EnableDlgItem(IDC_ADD_HOST, false);
}

void CHostListDlg::OnRemove() {
    m_bHostListChanged = true;
    const int selected = ListGetCurSel(IDC_HOST_NAMES);
    if (selected == LB_ERR) return;
    ListDeleteString(IDC_HOST_NAMES, selected);
    EnableDlgItem(IDC_REMOVE_HOST, false);
}

void CHostListDlg::OnShow() {
    // The server the configuration dialog will work on.
    device::Session session;

    // A name is taken whole or not at all: 127 characters read, or a cut before a
    // character of several bytes, both mean the field holds more than 126.
    const int nameLength = GetDlgItemText(IDC_HOST_NAME, session.serverName, kNameBuffer);
    if (nameLength >= kNameBuffer - 1 ||
        GetDlgItemText(IDC_HOST_NAME).size() > static_cast<std::size_t>(nameLength)) {
        MessageBox(kNameTooLong, kCaption, MB_OK);
        return;
    }

    const int addressLength =
        GetDlgItemText(IDC_HOST_ADDRESS, session.serverAddress, kAddressCount);
    if (GetDlgItemText(IDC_HOST_ADDRESS).size() > static_cast<std::size_t>(addressLength)) {
        // More than 18 characters: refused whole rather than cut into another address.
        MessageBox(kInvalidAddress, kCaption, MB_OK);
        return;
    }
    if (addressLength == 0) {
        if (!ResolveIntoAddressField(session.serverName)) return;
        GetDlgItemText(IDC_HOST_ADDRESS, session.serverAddress, kAddressCount);
    }

    if (CheckDottedAddress(session.serverAddress) != 0) {
        MessageBox(kInvalidAddress, kCaption, MB_OK);
        return;
    }
    CServerConfigDlg dlg(session);
    dlg.DoModal();
}

void CHostListDlg::OnCloseButton() {
    if (m_bHostListChanged) {
        const int count = ListGetCount(IDC_HOST_NAMES);
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        char name[device::host_file::kNameMax + 1];
        for (int i = 0; i < count; ++i) {
            if (ListGetText(IDC_HOST_NAMES, i, name, sizeof name) != LB_ERR)
                names.emplace_back(name);
        }
        // A file that cannot be written keeps its previous names; the window ends all
        // the same. A host file that leads to a file that is not the user's own is left
        // as it is, and the user is told, since the changes are lost otherwise unseen.
        std::string refused;
        if (device::host_file::Write(device::host_file::kFileName, names, &refused) ==
            device::host_file::WriteResult::kRefused) {
            MessageBox(HostFileRefusal(refused).c_str(), kCaption, MB_OK | MB_ICONSTOP);
        }
    }
    platform::net::WSACleanup();
    Dialog::OnOK();
}

void CHostListDlg::OnSysCommand(UINT id, LPARAM param) {
    if (platform::ui::IsAboutCommand(id)) {
        CAboutDlg about;
        about.DoModal();
    } else if (id == SC_CLOSE) {
        OnCloseButton();
    } else {
        Dialog::OnSysCommand(id, param);
    }
}

void CHostListDlg::OnEnterKey() {
    const int focused = GetFocusedDlgItem();
    if (focused == IDC_SHOW_SERVER || focused == IDC_CLOSE_LIST || focused == IDC_ADD_HOST ||
        focused == IDC_REMOVE_HOST) {
        SendCommand(focused);
    } else if (IsDlgItemEnabled(IDC_SHOW_SERVER)) {
        SendCommand(IDC_SHOW_SERVER);
    }
}

bool CHostListDlg::ResolveIntoAddressField(const char* name) {
    std::uint32_t address = 0;
    if (!platform::net::ResolveHostV4(name, &address)) {
        MessageBox(kNoAddress, kCaption, MB_OK);
        return false;
    }
    SetDlgItemText(IDC_HOST_ADDRESS, platform::net::InetNtoa(address).c_str());
    return true;
}
