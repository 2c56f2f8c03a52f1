// SHOW of the configuration dialog: identify the server, work out its ports from the
// model code and show its settings, remembering what was shown for SET.
#include <cstdio>
#include <cstring>

#include "control_exchange.h"
#include "control_messages.h"
#include "device_tables.h"
#include "net/inet_address.h"
#include "program_state.h"
#include "resource.h"
#include "server_config_dlg.h"

using platform::net::ScopedSocket;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;

namespace {

struct PortControls {
    int report;
    int postScript;
};

constexpr PortControls kPortControls[4] = {
    {IDC_LPT1_REPORT, IDC_LPT1_POSTSCRIPT},
    {IDC_LPT2_REPORT, IDC_LPT2_POSTSCRIPT},
    {IDC_COM1_REPORT, IDC_COM1_POSTSCRIPT},
    {IDC_COM2_REPORT, IDC_COM2_POSTSCRIPT},
};

}  // namespace

void CServerConfigDlg::OnShow() {
    g_bServerFound = false;
    ScopedSocket connection(OpenControlConnection());
    if (!connection.Valid()) {
        MessageBox(ConnectFailureMessage().c_str(), kConfigCaption);
        return;
    }
    if (!RunControlCommand(connection.Get(), CMD_GET_IDENTITY, 0, 0)) {
        connection.Close();
        MessageBox(kNotFoundMessage, kConfigCaption);
        return;
    }

    // The serial: up to eight bytes, ending at the first zero byte; right-aligned in eight
    // columns. The title holds the whole host name.
    char serial[9] = {};
    std::memcpy(serial, g_ControlRecord.szSerial, sizeof g_ControlRecord.szSerial);
    char title[sizeof g_szServerName + 64];
    std::snprintf(title, sizeof title, "Corvane %.*s [Serial#: %8s] Configuration",
                  static_cast<int>(strnlen(g_szServerName, sizeof g_szServerName - 1)),
                  g_szServerName, serial);
    SetWindowText(title);

    g_bServerFound = true;
    const PortPresence ports =
        PortsOfModel(g_ControlRecord.szSerial[1], g_ControlRecord.szSerial[2]);
    g_bLpt2Present = ports.lpt2;
    g_bCom1Present = ports.com1;
    g_bCom2Present = ports.com2;
    // Only the group box of an absent port is disabled, and never enabled again.
    if (!g_bLpt2Present) EnableDlgItem(IDC_GROUP_LPT2, false);
    if (!g_bCom1Present) EnableDlgItem(IDC_GROUP_COM1, false);
    if (!g_bCom2Present) EnableDlgItem(IDC_GROUP_COM2, false);

    if (!RunControlCommand(connection.Get(), CMD_GET_SETTINGS, 0, 0)) return;
    const ControlRecord& reply = g_ControlRecord;

    // A zero address leaves its box and its remembered value as they were.
    struct AddressField {
        std::uint32_t reported;
        std::uint32_t* remembered;
        int box;
    };
    const AddressField addresses[] = {
        {reply.dwIpAddress, &m_dwIpAddress, IDC_IP_ADDRESS},
        {reply.dwGateway, &m_dwGateway, IDC_GATEWAY},
        {reply.dwSubnetMask, &m_dwSubnetMask, IDC_SUBNET_MASK},
    };
    for (const AddressField& field : addresses) {
        if (field.reported == 0) continue;
        *field.remembered = field.reported;
        SetDlgItemText(field.box, platform::net::InetNtoa(field.reported).c_str());
    }

    const bool present[4] = {true, g_bLpt2Present, g_bCom1Present, g_bCom2Present};
    for (int port = 0; port < 4; ++port) {
        if (!present[port]) continue;
        const std::uint8_t flags = reply.abPortFlags[port];
        m_bReport[port] = (flags & PORT_FLAG_NO_REPORT) == 0 ? 1 : 0;
        m_bPostScript[port] = (flags & PORT_FLAG_POSTSCRIPT) != 0 ? 1 : 0;
        CheckDlgButton(kPortControls[port].report,
                       m_bReport[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(kPortControls[port].postScript,
                       m_bPostScript[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        switch (port) {
            case 0:
                SetDlgItemText(IDC_LPT1_SPEED, SpeedText(reply.bSpeedCode));
                m_nSpeedCode = RememberedSpeedCode(reply.bSpeedCode);
                break;
            case 1:
                // LPT2 shows the one speed of the parallel ports.
                SetDlgItemText(IDC_LPT2_SPEED, SpeedText(reply.bSpeedCode));
                break;
            case 2:
                SetDlgItemText(IDC_COM1_BAUD, BaudText(reply.abBaudCode[0]));
                m_nBaudCode[0] = RememberedBaudCode(reply.abBaudCode[0]);
                break;
            default:
                SetDlgItemText(IDC_COM2_BAUD, BaudText(reply.abBaudCode[1]));
                m_nBaudCode[1] = RememberedBaudCode(reply.abBaudCode[1]);
                break;
        }
    }
    connection.Close();
}
