// The checks of an assignment, a serial number and the address to give that print
// server, before a RARP reply is built: kitecast's command line, kitectl assign and
// kitectl provision's table all check alike, so what kitectl sends is what kitecast
// would send.
//
// In order: the serial number (exactly eight characters '0' to '9'), its form (the
// Token Ring models' prefixes), the address validator with kitecast's octet buffer of
// 16 characters, then inet_addr ("010.0.2.45" is 8.0.2.45; "..." passes the validator and
// is refused here).
#pragma once

#include <cstdint>

namespace device::rarp {

/// How the checks of an assignment ended.
enum class AssignmentVerdict {
    kAccepted,            ///< serial number and address are good; the reply may be built
    kBadSerial,           ///< the serial number is not eight digits
    kInvalidAddress,      ///< the address validator refused the address text
    kUnconvertedAddress,  ///< the validator took it, inet_addr refused it
};

/// What the checks found on a serial number that is good.
struct Assignment {
    bool tokenRing = false;             ///< the reply's form
    std::uint32_t assignedAddress = 0;  ///< network byte order, as inet_addr gives it
};

/// True for exactly eight characters '0' to '9'.
bool IsSerialNumber(const char* text);

/// True when the serial number begins with a prefix of the Token Ring models:
/// "036", "033", "061", "065", "050" or "081".
bool IsTokenRingSerial(const char* serialNumber);

/// Runs the checks in order. `out->tokenRing` is filled once the serial number is good,
/// `out->assignedAddress` when the whole assignment is accepted.
AssignmentVerdict CheckAssignment(const char* serialNumber, const char* addressText,
                                  Assignment* out);

}  // namespace device::rarp
