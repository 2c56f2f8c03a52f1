// SHOW of the configuration dialog: identify the server, work out its ports from the
// model code and show its settings, remembering what was shown for SET.
#include <utility>

#include "device/port_number.h"
#include "device/read_device.h"
#include "device/set_plan.h"
#include "kitebay/config/config_messages.h"
#include "kitebay/config/port_controls.h"
#include "kitebay/config/server_config_dlg.h"
#include "platform/net/inet_address.h"

using platform::ui::BST_CHECKED;
using platform::ui::BST_UNCHECKED;

void CServerConfigDlg::OnShow() {
    m_session.serverFound = false;
    device::DeviceReading reading;
    const device::ReadOutcome outcome = device::ReadDevice(m_session, reading);
    if (outcome == device::ReadOutcome::kNoConnection) {
        MessageBox(ConnectFailureMessage(m_session).c_str(), kConfigCaption);
        return;
    }
    if (outcome == device::ReadOutcome::kNotIdentified) {
        MessageBox(kNotFoundMessage, kConfigCaption);
        return;
    }

    SetWindowText(ConfigurationTitle(m_session, reading.identity).c_str());
    m_session.serverFound = true;
    m_session.ports = reading.identity.ports;
    // Only the group box of an absent port is disabled, and never enabled again.
    for (const int port : device::kPortNumbers) {
        if (!m_session.ports.Has(port)) EnableDlgItem(ControlsOfPort(port).group, false);
    }

    if (outcome == device::ReadOutcome::kNoSettings) return;
    const device::DeviceSettings& settings = reading.settings;

    device::RememberShown(settings, m_session.ports, m_shown);
    // A zero address leaves its box as it was (and its remembered value).
    const std::pair<std::uint32_t, int> addresses[] = {
        {settings.address, IDC_IP_ADDRESS},
        {settings.gateway, IDC_GATEWAY},
        {settings.subnetMask, IDC_SUBNET_MASK},
    };
    for (const auto& [reported, box] : addresses) {
        if (reported != 0) SetDlgItemText(box, platform::net::InetNtoa(reported).c_str());
    }

    for (const int port : device::kPortNumbers) {
        if (!m_session.ports.Has(port)) continue;
        const PortControls& controls = ControlsOfPort(port);
        CheckDlgButton(controls.report,
                       device::PortSlot(m_shown.report, port) != 0 ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(controls.postScript, device::PortSlot(m_shown.postScript, port) != 0
                                                ? BST_CHECKED
                                                : BST_UNCHECKED);
        // LPT2 shows the one speed of the parallel ports, as LPT1 does.
        SetDlgItemText(controls.rate, device::IsParallelPort(port)
                                          ? settings.speedText
                                          : device::SerialSlot(settings.baudText, port));
    }
}
