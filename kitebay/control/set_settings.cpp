// SET of the configuration dialog: check the three addresses, then send, in a fixed
// order, a command for each entry that differs from what SHOW last showed, stopping at the
// first command that fails.
#include <cstdio>
#include <cstring>
#include <string>

#include "control_exchange.h"
#include "control_messages.h"
#include "device_tables.h"
#include "dotted_address.h"
#include "net/inet_address.h"
#include "program_state.h"
#include "resource.h"
#include "server_config_dlg.h"

using platform::net::ScopedSocket;
using platform::net::SOCKET;
using platform::ui::BST_CHECKED;

namespace {

// An empty gateway or mask box counts as this.
constexpr const char* kZeroAddress = "0.0.0.0";

// A typed address is valid when the validator accepts it and inet_addr converts it; the
// address used is inet_addr's.
bool ValidAddress(const char* text, std::uint32_t* address) {
    if (CheckDottedAddress(text) != 0) return false;
    *address = platform::net::InetAddr(text);
    return *address != platform::net::INADDR_NONE_VALUE;
}

struct PortOptions {
    int report;
    int postScript;
};

constexpr PortOptions kPortOptions[4] = {
    {IDC_LPT1_REPORT, IDC_LPT1_POSTSCRIPT},
    {IDC_LPT2_REPORT, IDC_LPT2_POSTSCRIPT},
    {IDC_COM1_REPORT, IDC_COM1_POSTSCRIPT},
    {IDC_COM2_REPORT, IDC_COM2_POSTSCRIPT},
};

}  // namespace

void CServerConfigDlg::OnSet() {
    char address[20];
    char gateway[20];
    char mask[20];
    GetDlgItemText(IDC_IP_ADDRESS, address, sizeof address);
    GetDlgItemText(IDC_GATEWAY, gateway, sizeof gateway);
    GetDlgItemText(IDC_SUBNET_MASK, mask, sizeof mask);

    std::uint32_t newAddress = 0;
    std::uint32_t newGateway = 0;
    std::uint32_t newMask = 0;
    if (!ValidAddress(address, &newAddress)) {
        ShowSetMessage(kInvalidAddressMessage, kConfigCaption);
        return;
    }
    if (gateway[0] == '\0') std::snprintf(gateway, sizeof gateway, "%s", kZeroAddress);
    if (!ValidAddress(gateway, &newGateway)) {
        ShowSetMessage(kInvalidGatewayMessage, kConfigCaption);
        return;
    }
    if (mask[0] == '\0') std::snprintf(mask, sizeof mask, "%s", kZeroAddress);
    if (!ValidAddress(mask, &newMask)) {
        ShowSetMessage(kInvalidMaskMessage, kConfigCaption);
        return;
    }

    ScopedSocket connection(OpenControlConnection());
    if (!connection.Valid()) {
        ShowSetMessage(ConnectFailureMessage().c_str(), kConfigCaption);
        return;
    }
    const SOCKET s = connection.Get();

    // Runs the remaining commands in their order; false at the first that fails.
    auto sendChanges = [&]() -> bool {
        if (newGateway != m_dwGateway && !RunControlCommand(s, CMD_SET_GATEWAY, newGateway, 0)) {
            return false;
        }
        if (newMask != m_dwSubnetMask && !RunControlCommand(s, CMD_SET_SUBNET_MASK, newMask, 0)) {
            return false;
        }
        const bool present[4] = {true, g_bLpt2Present, g_bCom1Present, g_bCom2Present};
        for (int port = 0; port < 4; ++port) {
            if (!present[port]) continue;
            const auto portNumber = static_cast<std::uint32_t>(port + 1);
            const int report = IsDlgButtonChecked(kPortOptions[port].report) == BST_CHECKED ? 1 : 0;
            if (report != m_bReport[port] &&
                !RunControlCommand(s, CMD_SET_REPORT, portNumber,
                                   report != 0 ? REPORT_ON : REPORT_OFF)) {
                return false;
            }
            const int postScript =
                IsDlgButtonChecked(kPortOptions[port].postScript) == BST_CHECKED ? 1 : 0;
            if (postScript != m_bPostScript[port] &&
                !RunControlCommand(s, CMD_SET_POSTSCRIPT, portNumber,
                                   postScript != 0 ? POSTSCRIPT_ON : POSTSCRIPT_OFF)) {
                return false;
            }
            if (port == 0) {
                // The one speed of the parallel ports is read from LPT1's box.
                char speed[3];
                GetDlgItemText(IDC_LPT1_SPEED, speed, sizeof speed);
                const int code = SpeedCodeOfText(speed);
                if (code != m_nSpeedCode && !RunControlCommand(s, CMD_SET_PARALLEL_SPEED, 1,
                                                               static_cast<std::uint32_t>(code))) {
                    return false;
                }
            } else if (port >= 2) {
                const int serial = port - 2;  // COM1 is serial port 1, COM2 serial port 2
                const std::string text =
                    GetDlgItemText(serial == 0 ? IDC_COM1_BAUD : IDC_COM2_BAUD);
                const std::uint32_t rate = BaudRateOfText(text.c_str());
                if (rate != BaudRateOfCode(m_nBaudCode[serial]) &&
                    !RunControlCommand(s, CMD_SET_BAUD_RATE, static_cast<std::uint32_t>(serial + 1),
                                       rate)) {
                    return false;
                }
            }
        }
        return true;
    };

    bool addressTextChanged = false;
    if (newAddress == m_dwIpAddress || RunControlCommand(s, CMD_SET_IP_ADDRESS, newAddress, 0)) {
        // Compared as text: the same address written otherwise counts as changed.
        addressTextChanged = std::strcmp(address, g_szServerAddr) != 0;
        sendChanges();
    }
    connection.Close();
    // No caption of its own: the title shows the application's name.
    if (addressTextChanged) ShowSetMessage(kResetAdviceMessage, nullptr);
}
