// SET as a plan: from what the last SHOW showed and what the user entered, the ordered
// list of commands for the settings that differ; then running it on one connection,
// stopping at the first command that fails.
//
// The order is fixed: the address; the gateway; the subnet mask; then for each present
// port in turn (LPT1, LPT2, COM1, COM2) its Report option, its PostScript option and,
// for LPT1, the one parallel speed of the server, for COM1 and COM2 the baud rate.
// A setting is compared as the server takes it: addresses as inet_addr's four bytes, the
// speed by its code, the rate in bits per second against the rate of the code last
// shown. An absent port is never looked at.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/code_tables.h"
#include "device/control_exchange.h"
#include "device/control_record.h"
#include "device/port_number.h"
#include "device/session.h"
#include "device/settings.h"

namespace device {

/// What the last SHOW showed, which SET compares with. Zero before any SHOW: address
/// 0.0.0.0, options off, speed code 0 and baud code 0 (no rate).
struct ShownSettings {
    std::uint32_t address = 0;  ///< network order, as all addresses here
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    int report[kPortCount] = {};
    int postScript[kPortCount] = {};
    int speedCode = 0;
    int baudCode[2] = {};
};

/// What SHOW remembers of a settings reply, for SET to compare with: each address the
/// reply reports (a zero address leaves the remembered one as it was), and for each port
/// the server has its Report and PostScript options, with LPT1 the one parallel speed and
/// with COM1 and COM2 their baud codes. Nothing of an absent port is taken.
void RememberShown(const DeviceSettings& reported, const PortPresence& ports, ShownSettings& shown);

/// What the user entered, as SET reads it.
struct SetEntries {
    std::uint32_t address = 0;
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    int report[kPortCount] = {};      ///< 1 on, 0 off
    int postScript[kPortCount] = {};  ///< 1 on, 0 off
    int speedCode = 0;                ///< SpeedCodeOfText of the speed entered
    std::uint16_t baudRate[2] = {};   ///< BaudRateOfText of the rates entered
};

enum class Setting { kAddress, kGateway, kSubnetMask, kReport, kPostScript, kSpeed, kBaudRate };

struct PlannedCommand {
    Setting setting;
    int portNumber;  ///< 1 LPT1 ... 4 COM2 for port options; 0 for the addresses
    std::uint8_t command;
    std::uint32_t param1;
    std::uint32_t param2;
    friend bool operator==(const PlannedCommand&, const PlannedCommand&) = default;
};

/// Reads a typed address as SET takes it: the address validator (with the administration
/// programs' octet buffer of 20 characters) must accept it and inet_addr must convert
/// it; the address is inet_addr's. An empty text is refused (the validator's code 4).
bool ReadSetAddress(const char* text, std::uint32_t* address);
/// The gateway or the subnet mask as SET takes it: an empty text means "0.0.0.0" (none);
/// anything else is read as ReadSetAddress reads it.
bool ReadSetGatewayOrMask(const char* text, std::uint32_t* address);

/// The entries that change nothing: what was shown, as the dialog's controls would give
/// it back (a baud code as its rate). A front end lays what it wants changed over them.
SetEntries EntriesAsShown(const ShownSettings& shown);

/// The commands for the entries that differ from what was shown, in SET's order.
std::vector<PlannedCommand> PlanSet(const ShownSettings& shown, const SetEntries& entries,
                                    const PortPresence& ports);

/// Whether a settings reply read after `command` was done shows the command's value: an
/// address, gateway or mask as sent; a port's option on or off as sent; the speed code,
/// and the rate, as SHOW remembers what the reply reports. An address set is taken at the
/// next restart, so a reply before it still reports the old one.
bool SettingHolds(const DeviceSettings& read, const PlannedCommand& command);

struct PlanRun {
    bool connected = false;  ///< false: the control port could not be reached
    std::size_t done = 0;    ///< commands that succeeded, from the first
    /// Why the connection, or plan[done], failed.
    CommandFailure failure;
    /// True when every command of the plan succeeded (an empty plan included).
    [[nodiscard]] bool Complete(std::size_t planSize) const {
        return connected && done == planSize;
    }
};

/// Connects once (also for an empty plan) and runs the commands in order, each exchanged
/// in the session's record and bounded by its time limit; stops at the first that fails:
/// plan[done] is that command. The connection is closed before this returns.
PlanRun RunPlan(Session& session, std::span<const PlannedCommand> plan);

}  // namespace device
