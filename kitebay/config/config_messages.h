// The texts of the configuration dialog: its title and its messages.
#pragma once

#include <string>

#include "device/identity.h"
#include "device/session.h"

/// The caption of nearly every message box of kitebay.
inline constexpr const char* kConfigCaption = "Corvane Configuration";

inline constexpr const char* kInvalidAddressMessage = "Invalid IP address. Operation aborted.";
inline constexpr const char* kInvalidGatewayMessage =
    "Invalid Gateway IP address. Operation aborted.";
inline constexpr const char* kInvalidMaskMessage =
    "Invalid SubnetMask IP address. Operation aborted.";
inline constexpr const char* kNotFoundMessage = "Can't find Corvane!!";
inline constexpr const char* kRestartFailedMessage = "Can'restart Corvane";
inline constexpr const char* kResetAdviceMessage =
    "Please RESET the print server, and then modify \nyour hosts file to include the new IP "
    "address";
inline constexpr const char* kNoTimerMessage = "Can't Create Timer !!!";

/// "Can't Connect to %s \n\t at %s !!!" with the session's server name and address text.
std::string ConnectFailureMessage(const device::Session& session);

/// "Corvane %s [Serial#: %8s] Configuration": the session's server name and the serial,
/// the identity's eight serial bytes taken as text up to the first zero byte,
/// right-aligned in eight columns.
std::string ConfigurationTitle(const device::Session& session, const device::Identity& identity);
