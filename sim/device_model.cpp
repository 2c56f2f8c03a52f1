#include "sim/device_model.h"

#include <cstdio>

#include "sim/text.h"

namespace sim {
namespace {

struct ModelRow {
    char second;
    char third;
    bool lpt2;
    bool com1;
    bool com2;
};

// Ports beside LPT1 by model code; any code not listed has LPT1 alone.
constexpr ModelRow kModels[] = {
    {'2', '5', true, false, false}, {'3', '0', false, true, true},  {'3', '1', false, true, true},
    {'3', '2', true, true, true},   {'3', '4', false, true, false}, {'3', '5', true, true, true},
    {'3', '6', true, false, false}, {'3', '8', true, false, false}, {'4', '4', false, true, false},
    {'4', '5', true, false, false}, {'4', '9', true, false, false}, {'5', '0', true, false, false},
    {'6', '2', true, true, false},  {'6', '5', true, true, false},
};

constexpr std::string_view kTokenRingPrefixes[] = {"036", "033", "061", "065", "050", "081"};

constexpr std::uint32_t kBaudRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400};

// By port index (PortIndex).
constexpr std::string_view kQueueNames[kPortCount] = {"lpt1", "lpt2", "com1", "com2"};
constexpr std::string_view kPortNames[kPortCount] = {"LPT1", "LPT2", "COM1", "COM2"};

// By speed code.
constexpr std::string_view kSpeedTexts[kMaxSpeedCode + 1] = {"S3", "S1", "S2", "S4", "S5"};

}  // namespace

bool IsSerialNumber(std::string_view text) {
    return text.size() == 8 && IsDigits(text);
}

std::array<bool, kPortCount> PresentPorts(std::string_view serial) {
    std::array<bool, kPortCount> present{true, false, false, false};
    if (serial.size() < 3) return present;
    for (const ModelRow& row : kModels) {
        if (row.second == serial[1] && row.third == serial[2]) {
            present = {true, row.lpt2, row.com1, row.com2};
            break;
        }
    }
    return present;
}

bool IsTokenRingSerial(std::string_view serial) {
    for (const std::string_view prefix : kTokenRingPrefixes) {
        if (serial.substr(0, 3) == prefix) return true;
    }
    return false;
}

HardwareAddress HardwareAddressOf(std::string_view serial) {
    std::uint32_t value = 0;
    for (const char c : serial) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return {0x00,
            0x00,
            static_cast<std::uint8_t>(IsTokenRingSerial(serial) ? 0x3A : 0x5C),
            static_cast<std::uint8_t>((value >> 16) & 0xFF),
            static_cast<std::uint8_t>((value >> 8) & 0xFF),
            static_cast<std::uint8_t>(value & 0xFF)};
}

std::uint16_t HardwareTypeOf(std::string_view serial) {
    return IsTokenRingSerial(serial) ? 6 : 1;
}

std::string FormatHardwareAddress(const HardwareAddress& address) {
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", address[0], address[1],
                  address[2], address[3], address[4], address[5]);
    return text;
}

Device MakeDevice(std::string_view serial) {
    Device device;
    device.serial = std::string(serial);
    const auto present = PresentPorts(serial);
    for (const PortId port : kAllPorts) device.port(port).present = present[PortIndex(port)];
    return device;
}

std::string_view QueueName(PortId port) {
    return kQueueNames[PortIndex(port)];
}

std::optional<PortId> PortFromQueueName(std::string_view name) {
    for (const PortId port : kAllPorts) {
        if (QueueName(port) == name) return port;
    }
    return std::nullopt;
}

std::string_view PortName(PortId port) {
    return kPortNames[PortIndex(port)];
}

std::optional<std::uint8_t> BaudCodeOfRate(std::uint32_t rate) {
    for (std::size_t i = 0; i < std::size(kBaudRates); ++i) {
        if (kBaudRates[i] == rate) return static_cast<std::uint8_t>(i + 1);
    }
    return std::nullopt;
}

std::uint32_t RateOfBaudCode(std::uint8_t code) {
    return code >= 1 && code <= 8 ? kBaudRates[code - 1] : 0;
}

std::optional<std::string_view> SpeedText(std::uint32_t code) {
    if (code > kMaxSpeedCode) return std::nullopt;
    return kSpeedTexts[code];
}

}  // namespace sim
