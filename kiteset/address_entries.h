// kiteset's checks of the two entries and the start of kitecast, apart from the window.
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace address_entries {

/// Each field is read with a limit of 40 characters with the terminator: at most 39.
inline constexpr std::size_t kFieldBuffer = 40;

/// The outcome of the checks, in the order they are made.
enum class Verdict {
    kAccepted,
    kInvalidSerialNumber,  ///< not exactly 8 characters '0' to '9'
    kAddressMissing,       ///< the address field is empty
    kInvalidAddress,       ///< the address validator refused the address
};

/// Checks the serial number, then the address.
Verdict Check(const char* serialNumber, const char* addressText);

/// The message of a refused entry ("Invalid Serial Number !!!", ...); nullptr when accepted.
const char* RefusalText(Verdict verdict);

/// The program started for the broadcast: kitecast in the current directory.
inline constexpr const char* kKitecastPath = "./kitecast";

/// Starts kitecast detached with the serial number and the address text as its two
/// arguments. Returns 0 when it was started, else the error number.
int StartKitecast(const char* serialNumber, const char* addressText);

/// "Broadcasting IP/RARP address %s for %s" with the address as typed and the serial.
std::string BroadcastingText(const char* addressText, const char* serialNumber);

/// "CreateProcess Failed :  %d" with the error number.
std::string StartFailedText(int error);

}  // namespace address_entries
