// SHOW of the configuration dialog: identify the server, work out its ports from the
// model code and show its settings, remembering what was shown for SET.
#include "control_exchange.h"
#include "control_messages.h"
#include "device_tables.h"
#include "net/inet_address.h"
#include "program_state.h"
#include "resource.h"
#include "server_config_dlg.h"
#include "settings_reply.h"

using platform::net::ScopedSocket;
using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;

namespace {

// Control ids of one port's Report and PostScript check boxes.
struct PortControls {
    int report;
    int postScript;
};

// Indexed LPT1, LPT2, COM1, COM2, like the present array below and DecodedSettings::ports.
constexpr PortControls kPortControls[4] = {
    {IDC_LPT1_REPORT, IDC_LPT1_POSTSCRIPT},
    {IDC_LPT2_REPORT, IDC_LPT2_POSTSCRIPT},
    {IDC_COM1_REPORT, IDC_COM1_POSTSCRIPT},
    {IDC_COM2_REPORT, IDC_COM2_POSTSCRIPT},
};

}  // namespace

void CServerConfigDlg::OnShow() {
    // Cleared first, so any failure below leaves the server marked as not found.
    g_bServerFound = false;
    ScopedSocket connection(OpenControlConnection());
    if (!connection.Valid()) {
        MessageBox(ConnectFailureMessage().c_str(), kConfigCaption);
        return;
    }
    // The identity reply lands in g_ControlRecord; the title and port presence must read it before
    // the settings request overwrites it.
    if (!RunControlCommand(connection.Get(), CMD_GET_IDENTITY, 0, 0)) {
        connection.Close();
        MessageBox(kNotFoundMessage, kConfigCaption);
        return;
    }

    SetWindowText(
        ConfigurationTitle(g_szServerName, sizeof g_szServerName, g_ControlRecord).c_str());

    g_bServerFound = true;
    // The second and third serial bytes are taken as the model code.
    const PortPresence ports =
        PortsOfModel(g_ControlRecord.szSerial[1], g_ControlRecord.szSerial[2]);
    g_bLpt2Present = ports.lpt2;
    g_bCom1Present = ports.com1;
    g_bCom2Present = ports.com2;
    // Only the group box of an absent port is disabled, and never enabled again.
    if (!g_bLpt2Present) EnableDlgItem(IDC_GROUP_LPT2, false);
    if (!g_bCom1Present) EnableDlgItem(IDC_GROUP_COM1, false);
    if (!g_bCom2Present) EnableDlgItem(IDC_GROUP_COM2, false);

    // On failure the title, port presence and disabled groups already set remain, and the boxes
    // keep their earlier values.
    if (!RunControlCommand(connection.Get(), CMD_GET_SETTINGS, 0, 0)) return;
    const DecodedSettings settings = DecodeSettings(g_ControlRecord);

    // A zero address leaves its box and its remembered value as they were.
    struct AddressField {
        std::uint32_t reported;
        // The member that SET compares the typed address with.
        std::uint32_t* remembered;
        int box;
    };
    const AddressField addresses[] = {
        {settings.address, &m_dwIpAddress, IDC_IP_ADDRESS},
        {settings.gateway, &m_dwGateway, IDC_GATEWAY},
        {settings.subnetMask, &m_dwSubnetMask, IDC_SUBNET_MASK},
    };
    for (const AddressField& field : addresses) {
        if (field.reported == 0) continue;
        *field.remembered = field.reported;
        SetDlgItemText(field.box, platform::net::InetNtoa(field.reported).c_str());
    }

    const bool present[4] = {true, g_bLpt2Present, g_bCom1Present, g_bCom2Present};
    for (int port = 0; port < 4; ++port) {
        // An absent port keeps its boxes and remembered values; SET skips it the same way.
        if (!present[port]) continue;
        m_bReport[port] = settings.ports[port].report;
        m_bPostScript[port] = settings.ports[port].postScript;
        // The boxes are set from the decoded values, so a box the user changed without SET goes
        // back to the server's setting.
        CheckDlgButton(kPortControls[port].report,
                       m_bReport[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(kPortControls[port].postScript,
                       m_bPostScript[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        switch (port) {
            case 0:
                SetDlgItemText(IDC_LPT1_SPEED, settings.speedText);
                // The one parallel speed code is remembered in this case alone; SET compares only
                // LPT1's speed box with it.
                m_nSpeedCode = settings.speedCode;
                break;
            case 1:
                // LPT2 shows the one speed of the parallel ports.
                SetDlgItemText(IDC_LPT2_SPEED, settings.speedText);
                break;
            case 2:
                SetDlgItemText(IDC_COM1_BAUD, settings.baudText[0]);
                // SET turns this code back into a rate with BaudRateOfCode and compares that with
                // the typed rate.
                m_nBaudCode[0] = settings.baudCode[0];
                break;
            default:
                SetDlgItemText(IDC_COM2_BAUD, settings.baudText[1]);
                m_nBaudCode[1] = settings.baudCode[1];
                break;
        }
    }
    connection.Close();
}
