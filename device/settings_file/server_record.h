// A server's record as the settings file speaks of it: what its identity and settings
// replies reported, exactly enough to tell any change (the codes as reported, not as
// shown), each field named as the file names it ("address", "ports.LPT1.postscript") with
// its value as the file writes it (an address, true or false, S1 to S5, a rate).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/code_tables.h"
#include "device/port_number.h"
#include "device/read_device.h"
#include "device/set_plan.h"

namespace device::settings_file {

enum class FieldKind : std::uint8_t {
    kAddress,
    kGateway,
    kSubnetMask,
    kSpeed,
    kReport,
    kPostScript,
    kBaud
};

/// A field of a server's settings: a kind, and the port (1 to 4) of a port's field.
struct Field {
    FieldKind kind = FieldKind::kAddress;
    int port = 0;
    /// As the file names it: "address", "subnet_mask", "parallel_speed",
    /// "ports.COM1.baud".
    [[nodiscard]] std::string Name() const;
    friend bool operator==(const Field&, const Field&) = default;
};

/// The field a command of SET's plan sets.
Field FieldOf(const PlannedCommand& command);
/// The value a command of SET's plan sends, as the file writes it.
nlohmann::json ValueOf(const PlannedCommand& command);
/// A value as text: true, 9600, S3, 127.0.0.2.
std::string ValueText(const nlohmann::json& value);

struct ServerRecord {
    std::array<char, 8> serial{};  ///< the identity reply's bytes
    std::uint32_t address = 0;     ///< network order
    std::uint32_t gateway = 0;
    std::uint32_t subnetMask = 0;
    std::uint8_t speedCode = 0;  ///< as reported
    std::array<std::uint8_t, kPortCount> report{};
    std::array<std::uint8_t, kPortCount> postScript{};
    std::array<std::uint8_t, 2> baudCode{};  ///< COM1, COM2, as reported
    friend bool operator==(const ServerRecord&, const ServerRecord&) = default;

    /// The ports of the serial's model.
    [[nodiscard]] PortPresence Ports() const;
    /// The serial up to its first zero byte.
    [[nodiscard]] std::string SerialText() const;
    /// The serial, when it is eight digits (as the file takes it).
    [[nodiscard]] bool SerialIsDigits() const;
    /// What SET compares with, as SHOW remembers a reading.
    [[nodiscard]] ShownSettings Shown() const;
    /// A field's value as the file writes it.
    [[nodiscard]] nlohmann::json Value(const Field& field) const;
    /// Every field of the server in the file's order: address, gateway, subnet_mask,
    /// parallel_speed, then each port the model has: report, postscript and (COM1, COM2)
    /// baud.
    [[nodiscard]] std::vector<Field> Fields() const;
};

ServerRecord RecordOf(const DeviceReading& reading);

/// The record as a plan file keeps it, every byte told; and read back (false for one
/// that is not such an object).
nlohmann::json RecordJson(const ServerRecord& record);
bool RecordFromJson(const nlohmann::json& json, ServerRecord* record);

/// The fields whose values differ between two records of a server (the serial aside),
/// in the file's order.
std::vector<Field> DifferingFields(const ServerRecord& before, const ServerRecord& now);

}  // namespace device::settings_file
