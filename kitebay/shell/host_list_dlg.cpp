/*
 * Runs the host list window. Names from the host file fill a sorted list box, and the user adds,
 * removes or picks names. SHOW checks a name and an address before opening the configuration
 * dialog. The focus and selection handlers turn SHOW, ADD and REMOVE on and off, so ADD goes with
 * typing a name and REMOVE with selecting one. ADD and REMOVE set g_bHostListChanged; CLOSE or the
 * close box writes the list back only then, shuts the socket layer down and ends the dialog. SHOW
 * leaves the chosen name and address in g_szServerName and g_szServerAddr.
 */
#include "host_list_dlg.h"

#include <cstring>
#include <string>
#include <vector>

#include "dotted_address.h"
#include "host_file.h"
#include "net/inet_address.h"
#include "net/socket_calls.h"
#include "pending_dialogs.h"
#include "program_state.h"

using namespace platform::ui;

// Set by every ADD or REMOVE click, even one that changes nothing, and never cleared in this file;
// it only decides whether CLOSE rewrites the host file.
bool g_bHostListChanged = false;

namespace {

constexpr const char* kCaption = "Corvane Configuration";
constexpr const char* kNoWinsock = "Could't Load WinSock DLL!!!";
constexpr const char* kNameTooLong = "The Hostname should not exceed 126 characters!!!";
constexpr const char* kNoAddress = "Could't find IP address in hosts file!!!";
constexpr const char* kInvalidAddress = "Invalid IP address!!!";

// The address field is read into the server's address text with this count: at most 18
// characters and the terminator.
constexpr int kAddressCount = 19;

constexpr unsigned kButton = style::TabStop;
constexpr unsigned kDefaultButton = style::DefaultButton | style::TabStop;
constexpr unsigned kField = style::Border | style::AutoHScroll | style::TabStop;
constexpr unsigned kList = style::Sort | style::Notify | style::VScroll | style::Border |
                           style::NoIntegralHeight | style::TabStop;

constexpr ControlTemplate kControls[] = {
    {CHostListDlg::IDC_SHOW, ControlKind::PushButton, "SHOW", 160, 35, 50, 14, kDefaultButton},
    {CHostListDlg::IDC_CLOSE, ControlKind::PushButton, "CLOSE", 160, 115, 50, 14, kButton},
    {CHostListDlg::IDC_HOST_NAMES, ControlKind::ListBox, "", 70, 65, 75, 64, kList},
    {CHostListDlg::IDC_ADD, ControlKind::PushButton, "ADD", 160, 65, 50, 14, kDefaultButton},
    {CHostListDlg::IDC_REMOVE, ControlKind::PushButton, "REMOVE", 160, 90, 50, 14, kDefaultButton},
    {IDC_STATIC, ControlKind::Label, "Corvane  Name", 7, 15, 58, 9},
    {IDC_STATIC, ControlKind::Label, "TCP/IP  Address", 7, 35, 62, 7},
    {CHostListDlg::IDC_HOST_NAME, ControlKind::Edit, "", 69, 12, 76, 13, kField},
    {CHostListDlg::IDC_HOST_ADDRESS, ControlKind::Edit, "", 69, 33, 76, 13, kField},
    {IDC_STATIC, ControlKind::Label, "Host Names", 8, 65, 59, 10},
    {IDC_STATIC, ControlKind::Icon, "1", 21, 98, 18, 20},
};

}  // namespace

const DialogTemplate kHostListTemplate{
    .resourceId = 102,
    .caption = "Tolvik Corvane Configuration",
    .cx = 217,
    .cy = 143,
    .font = {"MS Sans Serif", 8},
    .styles = dialog_style::Caption | dialog_style::SystemMenu | dialog_style::ModalFrame,
    .controls = kControls,
};

// Maps button clicks, list selection changes and edit focus to their handlers; the close box comes
// through OnSysCommand and Enter through OnEnterKey.
const MessageEntry CHostListDlg::kMessageMap[] = {
    OnBnClicked(IDC_CLOSE, &CHostListDlg::OnCloseButton),
    OnBnClicked(IDC_ADD, &CHostListDlg::OnAdd),
    OnBnClicked(IDC_REMOVE, &CHostListDlg::OnRemove),
    OnBnClicked(IDC_SHOW, &CHostListDlg::OnShow),
    OnLbnSelchange(IDC_HOST_NAMES, &CHostListDlg::OnSelchangeHostNames),
    OnEnSetfocus(IDC_HOST_NAME, &CHostListDlg::OnSetfocusHostName),
    OnEnSetfocus(IDC_HOST_ADDRESS, &CHostListDlg::OnSetfocusHostAddress),
};

CHostListDlg::CHostListDlg() : Dialog(kHostListTemplate, kMessageMap) {}

bool CHostListDlg::OnInitDialog() {
    Dialog::OnInitDialog();
    CenterWindow();
    SetIconResource(1);
    AppendAboutEntry(*this);

    platform::net::WSADATA data;
    // Asks the socket layer for version 1.1; a failure shows a message, but the window still
    // opens.
    const bool started = platform::net::WSAStartup(platform::net::MakeVersion(1, 1), &data) == 0;
    if (!started) MessageBox(kNoWinsock, kCaption, MB_OK);

    // The stored names are shown even without the socket layer, so that a later CLOSE
    // writes them back with the user's changes instead of losing them.
    const std::vector<std::string> names = host_file::Read(host_file::kFileName);
    ListAddStrings(IDC_HOST_NAMES, names);
    // The first tab stop takes the focus (SHOW, or CLOSE when SHOW is disabled), so that
    // no field gains it and changes the buttons before the user does anything.
    if (!started) return true;

    // With the socket layer ready, all three buttons start disabled, and focusing a field or
    // selecting a name enables the ones that fit.
    EnableDlgItem(IDC_SHOW, false);
    EnableDlgItem(IDC_ADD, false);
    EnableDlgItem(IDC_REMOVE, false);
    return true;
}

// Typing a name means a new host: ADD and SHOW go on, REMOVE goes off, and any list selection is
// dropped.
void CHostListDlg::OnSetfocusHostName() {
    EnableDlgItem(IDC_REMOVE, false);
    EnableDlgItem(IDC_SHOW, true);
    EnableDlgItem(IDC_ADD, true);
    if (ListGetCurSel(IDC_HOST_NAMES) != LB_ERR) ListSetCurSel(IDC_HOST_NAMES, -1);
}

// Only SHOW is enabled here, because an address alone neither adds nor removes a list entry.
void CHostListDlg::OnSetfocusHostAddress() {
    EnableDlgItem(IDC_SHOW, true);
}

// Selecting a name fills both fields: the name itself, and the address resolved from it, with a
// message box when it has none.
void CHostListDlg::OnSelchangeHostNames() {
    EnableDlgItem(IDC_ADD, false);
    EnableDlgItem(IDC_SHOW, true);
    EnableDlgItem(IDC_REMOVE, true);

    const int selected = ListGetCurSel(IDC_HOST_NAMES);
    if (selected == LB_ERR) return;
    char name[host_file::kNameMax + 1] = {};
    if (ListGetText(IDC_HOST_NAMES, selected, name, sizeof name) == LB_ERR) return;
    SetDlgItemText(IDC_HOST_NAME, name);
    ResolveIntoAddressField(name);
}

// The name field is added as read, even when it is empty or already listed; ADD goes off only when
// the list accepted the name.
void CHostListDlg::OnAdd() {
    g_bHostListChanged = true;
    char name[host_file::kNameMax + 1] = {};
    GetDlgItemText(IDC_HOST_NAME, name, sizeof name);
    if (ListAddString(IDC_HOST_NAMES, name) != LB_ERR) EnableDlgItem(IDC_ADD, false);
}

// REMOVE goes off after each deletion until another name is selected.
void CHostListDlg::OnRemove() {
    g_bHostListChanged = true;
    const int selected = ListGetCurSel(IDC_HOST_NAMES);
    if (selected == LB_ERR) return;
    ListDeleteString(IDC_HOST_NAMES, selected);
    EnableDlgItem(IDC_REMOVE, false);
}

// Both buffers are cleared first, so a refused SHOW never leaves the previous server's name or
// address behind.
void CHostListDlg::OnShow() {
    std::memset(g_szServerName, 0, sizeof g_szServerName);
    std::memset(g_szServerAddr, 0, sizeof g_szServerAddr);

    // A name is taken whole or not at all: 127 characters read, or a cut before a
    // character of several bytes, both mean the field holds more than 126.
    const int nameLength =
        GetDlgItemText(IDC_HOST_NAME, g_szServerName, static_cast<int>(sizeof g_szServerName));
    // The second read takes the whole field text, to find out whether the first read was cut
    // short.
    if (nameLength >= static_cast<int>(sizeof g_szServerName) - 1 ||
        GetDlgItemText(IDC_HOST_NAME).size() > static_cast<std::size_t>(nameLength)) {
        MessageBox(kNameTooLong, kCaption, MB_OK);
        return;
    }

    // Example: a 20-character field reads 18 characters into the buffer; the full text is longer,
    // so the address is refused.
    const int addressLength = GetDlgItemText(IDC_HOST_ADDRESS, g_szServerAddr, kAddressCount);
    if (GetDlgItemText(IDC_HOST_ADDRESS).size() > static_cast<std::size_t>(addressLength)) {
        // More than 18 characters: refused whole rather than cut into another address.
        MessageBox(kInvalidAddress, kCaption, MB_OK);
        return;
    }
    // An empty address field is filled by resolving the name and then read again; a name that does
    // not resolve ends SHOW after its message.
    if (addressLength == 0) {
        if (!ResolveIntoAddressField(g_szServerName)) return;
        GetDlgItemText(IDC_HOST_ADDRESS, g_szServerAddr, kAddressCount);
    }

    // CheckDottedAddress returns 0 for a good address; any other value refuses the address,
    // whether it was typed or resolved.
    if (CheckDottedAddress(g_szServerAddr) != 0) {
        MessageBox(kInvalidAddress, kCaption, MB_OK);
        return;
    }
    RunServerConfigDialog();
}

// Writes the list in its sorted order. Entries whose text cannot be read are left out, and a
// negative count reserves nothing and skips the loop.
void CHostListDlg::OnCloseButton() {
    if (g_bHostListChanged) {
        const int count = ListGetCount(IDC_HOST_NAMES);
        std::vector<std::string> names;
        names.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
        char name[host_file::kNameMax + 1];
        for (int i = 0; i < count; ++i) {
            if (ListGetText(IDC_HOST_NAMES, i, name, sizeof name) != LB_ERR)
                names.emplace_back(name);
        }
        // A file that cannot be written keeps its previous names; the window ends all
        // the same.
        host_file::Write(host_file::kFileName, names);
    }
    // Runs on every close path, after the file is written.
    platform::net::WSACleanup();
    Dialog::OnOK();
}

// The About entry opens the About box, and the close box takes CLOSE's path, so list changes are
// saved.
void CHostListDlg::OnSysCommand(UINT id, LPARAM param) {
    if (IsAboutCommand(id)) {
        RunAboutBox();
    } else if (id == SC_CLOSE) {
        OnCloseButton();
    } else {
        Dialog::OnSysCommand(id, param);
    }
}

// Enter presses the focused button; from anywhere else it means SHOW, and it does nothing while
// SHOW is disabled.
void CHostListDlg::OnEnterKey() {
    const int focused = GetFocusedDlgItem();
    if (focused == IDC_SHOW || focused == IDC_CLOSE || focused == IDC_ADD ||
        focused == IDC_REMOVE) {
        SendCommand(focused);
    } else if (IsDlgItemEnabled(IDC_SHOW)) {
        SendCommand(IDC_SHOW);
    }
}

// Resolves the name to an IPv4 address and writes it in dotted form into the address field;
// returns false, after a message box, when the name has no address.
bool CHostListDlg::ResolveIntoAddressField(const char* name) {
    std::uint32_t address = 0;
    if (!platform::net::ResolveHostV4(name, &address)) {
        MessageBox(kNoAddress, kCaption, MB_OK);
        return false;
    }
    SetDlgItemText(IDC_HOST_ADDRESS, platform::net::InetNtoa(address).c_str());
    return true;
}
