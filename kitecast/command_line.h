// kitecast's command line: `kitecast SERIAL_NUMBER IP_ADDRESS`, checked by the shared
// checks of an assignment (device/rarp/assignment_check.h), and its usage text.
#pragma once

#include <cstdint>
#include <cstdio>

/// How the checks of the command line ended.
enum class CommandLineVerdict {
    kAccepted,        ///< serial number and address are good; the broadcast may go
    kUsage,           ///< wrong word count, bad serial number, or inet_addr refused it
    kInvalidAddress,  ///< the address validator refused the address text
};

/// What the checks found on an accepted command line.
struct CommandLine {
    const char* serialNumber = nullptr;
    const char* addressText = nullptr;
    bool tokenRing = false;
    std::uint32_t assignedAddress = 0;  ///< network byte order, as inet_addr gives it
};

/// Runs the checks in order: word count, then the assignment's (serial length, serial
/// digits, Token Ring prefix, address validator, inet_addr). `argv` holds `argc` words,
/// program name first.
CommandLineVerdict CheckCommandLine(int argc, const char* const* argv, CommandLine& out);

/// Writes the usage text for the program name to `stream`.
void WriteUsage(std::FILE* stream, const char* programName);

/// The text printed when the address validator refuses the address.
inline constexpr const char* kInvalidAddressText =
    "\nInvalid IP address has been entered. Program aborted\n\n";
