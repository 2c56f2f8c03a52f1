// SET of the configuration dialog: check the three addresses, then have the device client
// send, in its fixed order, a command for each entry that differs from what SHOW last
// showed, stopping at the first command that fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "device/port_number.h"
#include "device/set_plan.h"
#include "kitebay/config/config_messages.h"
#include "kitebay/config/port_controls.h"
#include "kitebay/config/server_config_dlg.h"

using platform::ui::BST_CHECKED;

void CServerConfigDlg::OnSet() {
    char address[20];
    char gateway[20];
    char mask[20];
    GetDlgItemText(IDC_IP_ADDRESS, address, sizeof address);
    GetDlgItemText(IDC_GATEWAY, gateway, sizeof gateway);
    GetDlgItemText(IDC_SUBNET_MASK, mask, sizeof mask);

    device::SetEntries entries;
    if (!device::ReadSetAddress(address, &entries.address)) {
        ShowSetMessage(kInvalidAddressMessage, kConfigCaption);
        return;
    }
    if (!device::ReadSetGatewayOrMask(gateway, &entries.gateway)) {
        ShowSetMessage(kInvalidGatewayMessage, kConfigCaption);
        return;
    }
    if (!device::ReadSetGatewayOrMask(mask, &entries.subnetMask)) {
        ShowSetMessage(kInvalidMaskMessage, kConfigCaption);
        return;
    }

    for (const int port : device::kPortNumbers) {
        const PortControls& controls = ControlsOfPort(port);
        device::PortSlot(entries.report, port) =
            IsDlgButtonChecked(controls.report) == BST_CHECKED ? 1 : 0;
        device::PortSlot(entries.postScript, port) =
            IsDlgButtonChecked(controls.postScript) == BST_CHECKED ? 1 : 0;
    }
    // The one speed of the parallel ports is read from LPT1's box.
    char speed[3];
    GetDlgItemText(IDC_LPT1_SPEED, speed, sizeof speed);
    entries.speedCode = device::SpeedCodeOfText(speed);
    entries.baudRate[0] = device::BaudRateOfText(GetDlgItemText(IDC_COM1_BAUD).c_str());
    entries.baudRate[1] = device::BaudRateOfText(GetDlgItemText(IDC_COM2_BAUD).c_str());

    const std::vector<device::PlannedCommand> plan =
        device::PlanSet(m_shown, entries, m_session.ports);
    const device::PlanRun run = device::RunPlan(m_session, plan);
    if (!run.connected) {
        ShowSetMessage(ConnectFailureMessage(m_session).c_str(), kConfigCaption);
        return;
    }
    // The advice follows once the address was taken (or needed no command), even when a
    // later command failed. Compared as text: the same address written otherwise counts
    // as changed.
    const bool addressRefused =
        !plan.empty() && plan.front().setting == device::Setting::kAddress && run.done == 0;
    // No caption of its own: the title shows the application's name.
    if (!addressRefused && std::strcmp(address, m_session.serverAddress) != 0) {
        ShowSetMessage(kResetAdviceMessage, nullptr);
    }
}
