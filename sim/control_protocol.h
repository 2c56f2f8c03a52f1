// The device's side of the control protocol on TCP port 1111: one 140-byte record in,
// one 140-byte record out, the same layout both ways (multi-byte numbers big-endian,
// addresses as four bytes in dotted order).
//
//  request                         reply
//   8  command                      0..7  serial number (8 ASCII digits)
//   9  status (1)                   8     command, echoed
//  10  mark 0x0030                  9     status: 0 done, else refused (codes below)
//  12  parameter 1 / new address   65     parallel speed code
//  16  parameter 2                 70..73 port flags LPT1, LPT2, COM1, COM2
//  20  new subnet mask             92     address, 100 subnet mask, 108 gateway
//  28  new gateway                132,133 COM1, COM2 baud codes
//
// Every reply carries the identity and all settings, whatever the command, and echoes
// the request's other bytes. The request's status and mark bytes are not checked.
// A refused command changes nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "sim/device.h"

namespace sim {

inline constexpr std::size_t kControlRecordSize = 140;
/// The bytes of one record as they travel.
using RecordBytes = std::array<std::uint8_t, kControlRecordSize>;

enum ControlCommand : std::uint8_t {
    kSetIpAddress = 1,
    kSetSubnetMask = 3,
    kSetGateway = 5,
    kSetBaudRate = 10,
    kRestart = 15,
    kSetParallelSpeed = 21,
    kGetSettings = 22,
    kGetIdentity = 23,
    kSetPostScript = 24,
    kSetReport = 26,
};

/// The reply's status byte.
enum ControlStatus : std::uint8_t {
    kStatusDone = 0,
    kStatusUnknownCommand = 1,
    kStatusBadParameter = 2,  ///< a port the model lacks, a value outside its table
    kStatusShortRecord = 3,   ///< fewer than 140 bytes arrived before the record deadline
    kStatusNotSaved = 4,      ///< the state file could not be written; nothing changed
    kStatusAddressTaken = 5,  ///< another device of this simulator serves at or moves to it
};

/// Where the port flag bytes stand in the reply: one a port, LPT1 first.
inline constexpr std::size_t kPortFlagsOffset = 70;
/// Port flag bits of the reply.
inline constexpr std::uint8_t kPortFlagNoReport = 0x40;
inline constexpr std::uint8_t kPortFlagPostScript = 0x01;
/// Parameter 2 of the option commands.
inline constexpr std::uint32_t kPostScriptOn = 1;
inline constexpr std::uint32_t kPostScriptOff = 0;
inline constexpr std::uint32_t kReportOn = 128;
inline constexpr std::uint32_t kReportOff = 64;

struct ControlOutcome {
    std::uint8_t status = kStatusDone;
    bool changed = false;  ///< a setting changed (to be saved before the reply goes out)
    bool restart = false;  ///< the device restarts once the reply is sent
};

/// A request's big-endian number at `offset` (12: parameter 1, 16: parameter 2).
std::uint32_t RequestNumber(const RecordBytes& r, std::size_t offset);
/// A request's address field at `offset` (12, 20, 28), kept in network byte order.
std::uint32_t RequestAddress(const RecordBytes& r, std::size_t offset);

/// Carries out one complete request on the device. `addressTaken` tells whether another
/// device already serves at, or is to move to, an address.
ControlOutcome ApplyControlRecord(Device& device, const RecordBytes& request,
                                  const std::function<bool(std::uint32_t)>& addressTaken);

/// Builds the reply to `request` (which may be shorter than a record: the missing
/// bytes count as zero) with the given status.
RecordBytes BuildControlReply(const Device& device, std::span<const std::uint8_t> request,
                              std::uint8_t status);

}  // namespace sim
