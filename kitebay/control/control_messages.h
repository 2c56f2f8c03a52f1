// The texts of the configuration dialog's messages about the control protocol.
#pragma once

#include <string>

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

/// "Can't Connect to %s \n\t at %s !!!" with the current server's name and address.
std::string ConnectFailureMessage();
