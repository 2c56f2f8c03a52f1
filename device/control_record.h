// The control record: the one message shape of the print server's control protocol on
// TCP port 1111. A request and its reply are both 140 bytes in this layout; multi-byte
// numbers are big-endian and addresses are the four bytes of inet_addr's result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace device {

inline constexpr std::uint16_t CONTROL_PORT = 1111;

// Command codes.
inline constexpr std::uint8_t CMD_SET_IP_ADDRESS = 1;
inline constexpr std::uint8_t CMD_SET_SUBNET_MASK = 3;
inline constexpr std::uint8_t CMD_SET_GATEWAY = 5;
inline constexpr std::uint8_t CMD_SET_BAUD_RATE = 10;
inline constexpr std::uint8_t CMD_RESTART = 15;
inline constexpr std::uint8_t CMD_SET_PARALLEL_SPEED = 21;
inline constexpr std::uint8_t CMD_GET_SETTINGS = 22;
inline constexpr std::uint8_t CMD_GET_IDENTITY = 23;
inline constexpr std::uint8_t CMD_SET_POSTSCRIPT = 24;
inline constexpr std::uint8_t CMD_SET_REPORT = 26;

// Bits of each port's flag byte in a settings reply.
inline constexpr std::uint8_t PORT_FLAG_NO_REPORT = 0x40;
inline constexpr std::uint8_t PORT_FLAG_POSTSCRIPT = 0x01;

// Parameter values of the option commands.
inline constexpr std::uint32_t REPORT_ON = 128;
inline constexpr std::uint32_t REPORT_OFF = 64;
inline constexpr std::uint32_t POSTSCRIPT_ON = 1;
inline constexpr std::uint32_t POSTSCRIPT_OFF = 0;

/// The mark every request carries in wMark.
inline constexpr std::uint16_t CONTROL_MARK = 48;
/// bStatus of every request; a reply must bring 0 for the command to count as done.
inline constexpr std::uint8_t REQUEST_STATUS = 1;

/// Multi-byte fields hold their values in network byte order (as sent).
struct ControlRecord {
    char szSerial[8];           // 0: reply to CMD_GET_IDENTITY, no terminator inside
    std::uint8_t bCommand;      // 8
    std::uint8_t bStatus;       // 9: 1 in a request, 0 in a reply that reports success
    std::uint16_t wMark;        // 10: CONTROL_MARK
    std::uint32_t dwParam1;     // 12
    std::uint32_t dwParam2;     // 16
    std::uint32_t dwMaskParam;  // 20: new subnet mask (CMD_SET_SUBNET_MASK)
    std::uint8_t abReserved24[4];
    std::uint32_t dwGatewayParam;  // 28: new default gateway (CMD_SET_GATEWAY)
    std::uint8_t abReserved32[33];
    std::uint8_t bSpeedCode;  // 65: parallel speed code (settings reply)
    std::uint8_t abReserved66[4];
    std::uint8_t abPortFlags[4];  // 70: LPT1, LPT2, COM1, COM2 (settings reply)
    std::uint8_t abReserved74[18];
    std::uint32_t dwIpAddress;  // 92: the server's address (settings reply)
    std::uint8_t abReserved96[4];
    std::uint32_t dwSubnetMask;  // 100
    std::uint8_t abReserved104[4];
    std::uint32_t dwGateway;  // 108
    std::uint8_t abReserved112[20];
    std::uint8_t abBaudCode[2];  // 132: COM1, COM2 (settings reply)
    std::uint8_t abReserved134[6];
};

static_assert(sizeof(ControlRecord) == 140);
static_assert(offsetof(ControlRecord, bCommand) == 8);
static_assert(offsetof(ControlRecord, bStatus) == 9);
static_assert(offsetof(ControlRecord, wMark) == 10);
static_assert(offsetof(ControlRecord, dwParam1) == 12);
static_assert(offsetof(ControlRecord, dwParam2) == 16);
static_assert(offsetof(ControlRecord, dwMaskParam) == 20);
static_assert(offsetof(ControlRecord, dwGatewayParam) == 28);
static_assert(offsetof(ControlRecord, bSpeedCode) == 65);
static_assert(offsetof(ControlRecord, abPortFlags) == 70);
static_assert(offsetof(ControlRecord, dwIpAddress) == 92);
static_assert(offsetof(ControlRecord, dwSubnetMask) == 100);
static_assert(offsetof(ControlRecord, dwGateway) == 108);
static_assert(offsetof(ControlRecord, abBaudCode) == 132);

/// Fills `record` with the request for `command`: zeros, the command code, status 1,
/// the mark, and the parameters in their places. Address commands (set address, mask,
/// gateway) take parameter 1 as an address in network order, stored unchanged, and
/// ignore parameter 2; every other command stores both parameters as big-endian numbers.
void BuildRequest(ControlRecord& record, std::uint8_t command, std::uint32_t param1,
                  std::uint32_t param2);

/// The success rule of every command: the exchange itself went through (`exchangeResult`
/// 0) and the reply's status byte is 0. A reply too short to reach the status byte leaves
/// the request's 1 there, so it fails.
bool CommandSucceeded(int exchangeResult, const ControlRecord& reply);

/// A reply as the blocking client reads it into the request's record: what arrived (at
/// most the record's size) over the request's bytes, so that what did not arrive keeps
/// them and a short reply fails as the blocking client's does.
ControlRecord ReplyOver(const ControlRecord& request, std::span<const char> reply);

}  // namespace device
