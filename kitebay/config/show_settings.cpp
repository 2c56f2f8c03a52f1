// SHOW of the configuration dialog: identify the server, work out its ports from the
// model code and show its settings, remembering what was shown for SET.
#include "config_messages.h"
#include "net/inet_address.h"
#include "read_device.h"
#include "resource.h"
#include "server_config_dlg.h"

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
    m_session.bServerFound = false;
    device::DeviceReading reading;
    const device::ReadOutcome outcome = device::ReadDevice(
        m_session.serverSockAddr, m_session.controlRecord, m_session.timeLimit, reading);
    if (outcome == device::ReadOutcome::kNoConnection) {
        MessageBox(ConnectFailureMessage(m_session).c_str(), kConfigCaption);
        return;
    }
    if (outcome == device::ReadOutcome::kNotIdentified) {
        MessageBox(kNotFoundMessage, kConfigCaption);
        return;
    }

    SetWindowText(ConfigurationTitle(m_session, reading.identity).c_str());
    m_session.bServerFound = true;
    m_session.ports = reading.identity.ports;
    // Only the group box of an absent port is disabled, and never enabled again.
    if (!m_session.ports.lpt2) EnableDlgItem(IDC_GROUP_LPT2, false);
    if (!m_session.ports.com1) EnableDlgItem(IDC_GROUP_COM1, false);
    if (!m_session.ports.com2) EnableDlgItem(IDC_GROUP_COM2, false);

    if (outcome == device::ReadOutcome::kNoSettings) return;
    const device::DeviceSettings& settings = reading.settings;

    // A zero address leaves its box and its remembered value as they were.
    struct AddressField {
        std::uint32_t reported;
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

    for (int port = 0; port < 4; ++port) {
        if (!m_session.ports.Has(port + 1)) continue;
        m_bReport[port] = settings.ports[port].report;
        m_bPostScript[port] = settings.ports[port].postScript;
        CheckDlgButton(kPortControls[port].report,
                       m_bReport[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(kPortControls[port].postScript,
                       m_bPostScript[port] != 0 ? BST_CHECKED : BST_UNCHECKED);
        switch (port) {
            case 0:
                SetDlgItemText(IDC_LPT1_SPEED, settings.speedText);
                m_nSpeedCode = settings.speedCode;
                break;
            case 1:
                // LPT2 shows the one speed of the parallel ports.
                SetDlgItemText(IDC_LPT2_SPEED, settings.speedText);
                break;
            case 2:
                SetDlgItemText(IDC_COM1_BAUD, settings.baudText[0]);
                m_nBaudCode[0] = settings.baudCode[0];
                break;
            default:
                SetDlgItemText(IDC_COM2_BAUD, settings.baudText[1]);
                m_nBaudCode[1] = settings.baudCode[1];
                break;
        }
    }
}
