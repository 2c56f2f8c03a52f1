/*
 * Converts between a device reading, the ServerRecord kept of it, that record's JSON form in a
 * plan file, and the file's named fields and values. RecordOf copies a reading's reported codes.
 * Shown and Value turn those codes into what SHOW remembers and what the file writes. RecordJson
 * and RecordFromJson carry every byte both ways. FieldOf and ValueOf map SET's commands onto the
 * same Field names, so a command can be paired with the record's value. Fields and DifferingFields
 * walk one field order, set by the ports of the serial's model.
 */
#include "device/settings_file/server_record.h"

#include <algorithm>
#include <cstring>

#include "device/settings_file/settings_file.h"
#include "platform/net/inet_address.h"

namespace device::settings_file {
namespace {

std::string Dotted(std::uint32_t address) {
    return platform::net::InetNtoa(address).c_str();
}

bool ReadDotted(const nlohmann::json& json, const char* key, std::uint32_t* address) {
    if (!json.contains(key) || !json[key].is_string()) return false;
    const std::string text = json[key].get<std::string>();
    *address = platform::net::InetAddr(text.c_str());
    // InetAddr gives INADDR_NONE_VALUE both for bad text and for the all-ones address, so that
    // value is accepted only when the text is exactly 255.255.255.255.
    return *address != platform::net::INADDR_NONE_VALUE || text == "255.255.255.255";
}

bool ReadByte(const nlohmann::json& value, std::uint8_t* byte) {
    // Only non-negative integers up to 255 pass; a negative number or a float such as 3.0 fails
    // even when in range, because is_number_unsigned is false for it.
    if (!value.is_number_unsigned() || value.get<unsigned>() > 255) return false;
    *byte = static_cast<std::uint8_t>(value.get<unsigned>());
    return true;
}

template <std::size_t N>
bool ReadBytes(const nlohmann::json& json, const char* key, std::array<std::uint8_t, N>* bytes) {
    // The array must hold exactly N entries; a bad byte midway fails, but the bytes before it have
    // already been written.
    if (!json.contains(key) || !json[key].is_array() || json[key].size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        if (!ReadByte(json[key][i], &(*bytes)[i])) return false;
    }
    return true;
}

}  // namespace

std::string Field::Name() const {
    switch (kind) {
        case FieldKind::kAddress:
            return "address";
        case FieldKind::kGateway:
            return "gateway";
        case FieldKind::kSubnetMask:
            return "subnet_mask";
        case FieldKind::kSpeed:
            return "parallel_speed";
        case FieldKind::kReport:
            return std::string("ports.") + PortName(port) + ".report";
        case FieldKind::kPostScript:
            return std::string("ports.") + PortName(port) + ".postscript";
        case FieldKind::kBaud:
            return std::string("ports.") + PortName(port) + ".baud";
    }
    // Reached only for a kind that is not one of the enumerators.
    return "";
}

Field FieldOf(const PlannedCommand& command) {
    switch (command.setting) {
        case Setting::kAddress:
            return {FieldKind::kAddress};
        case Setting::kGateway:
            return {FieldKind::kGateway};
        case Setting::kSubnetMask:
            return {FieldKind::kSubnetMask};
        case Setting::kSpeed:
            return {FieldKind::kSpeed};
        case Setting::kReport:
            return {FieldKind::kReport, command.portNumber};
        case Setting::kPostScript:
            return {FieldKind::kPostScript, command.portNumber};
        case Setting::kBaudRate:
            return {FieldKind::kBaud, command.portNumber};
    }
    return {};
}

nlohmann::json ValueOf(const PlannedCommand& command) {
    switch (command.setting) {
        case Setting::kAddress:
        case Setting::kGateway:
        case Setting::kSubnetMask:
            // The three address settings carry their address in param1; every other setting
            // carries its value in param2.
            return Dotted(command.param1);
        case Setting::kSpeed:
            return SpeedName(static_cast<int>(command.param2));
        case Setting::kReport:
            // Only the ON code reads as true; any other code in param2 reads as false.
            return command.param2 == REPORT_ON;
        case Setting::kPostScript:
            return command.param2 == POSTSCRIPT_ON;
        case Setting::kBaudRate:
            return command.param2;
    }
    return nullptr;
}

std::string ValueText(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

PortPresence ServerRecord::Ports() const {
    // The model is taken from serial bytes 1 and 2.
    return PortsOfModel(serial[1], serial[2]);
}

std::string ServerRecord::SerialText() const {
    // Stops at the first zero byte, or takes all 8 bytes when there is none.
    return {serial.begin(), std::find(serial.begin(), serial.end(), '\0')};
}

bool ServerRecord::SerialIsDigits() const {
    // All 8 bytes must be digits, so a serial padded with zero bytes fails.
    return std::all_of(serial.begin(), serial.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ShownSettings ServerRecord::Shown() const {
    ShownSettings shown;
    shown.address = address;
    shown.gateway = gateway;
    shown.subnetMask = subnetMask;
    const PortPresence ports = Ports();
    for (const int port : kPortNumbers) {
        // Ports the model lacks keep ShownSettings' initial values.
        if (!ports.Has(port)) continue;
        PortSlot(shown.report, port) = PortSlot(report, port);
        PortSlot(shown.postScript, port) = PortSlot(postScript, port);
        if (!IsParallelPort(port)) {
            // The reported baud code is replaced by its remembered form, so SET compares against
            // the same value SHOW would display.
            SerialSlot(shown.baudCode, port) = RememberedBaudCode(SerialSlot(baudCode, port));
        }
    }
    shown.speedCode = RememberedSpeedCode(speedCode);
    return shown;
}

nlohmann::json ServerRecord::Value(const Field& field) const {
    const int port = field.port;
    switch (field.kind) {
        case FieldKind::kAddress:
            return Dotted(address);
        case FieldKind::kGateway:
            return Dotted(gateway);
        case FieldKind::kSubnetMask:
            return Dotted(subnetMask);
        case FieldKind::kSpeed:
            // Value gives the remembered code's name, while DifferingFields compares the reported
            // code.
            return SpeedName(RememberedSpeedCode(speedCode));
        case FieldKind::kReport:
            // Any nonzero byte reads as true.
            return PortSlot(report, port) != 0;
        case FieldKind::kPostScript:
            return PortSlot(postScript, port) != 0;
        case FieldKind::kBaud:
            return BaudRateOfCode(RememberedBaudCode(SerialSlot(baudCode, port)));
    }
    return nullptr;
}

std::vector<Field> ServerRecord::Fields() const {
    // The four scalar fields come first for every model; port fields follow in kPortNumbers order.
    std::vector<Field> fields{{FieldKind::kAddress},
                              {FieldKind::kGateway},
                              {FieldKind::kSubnetMask},
                              {FieldKind::kSpeed}};
    const PortPresence ports = Ports();
    for (const int port : kPortNumbers) {
        if (!ports.Has(port)) continue;
        fields.push_back({FieldKind::kReport, port});
        fields.push_back({FieldKind::kPostScript, port});
        if (!IsParallelPort(port)) fields.push_back({FieldKind::kBaud, port});
    }
    return fields;
}

ServerRecord RecordOf(const DeviceReading& reading) {
    ServerRecord record;
    // All 8 serial bytes are copied as they are, zero bytes included.
    std::memcpy(record.serial.data(), reading.identity.serial.data(), record.serial.size());
    const DeviceSettings& settings = reading.settings;
    record.address = settings.address;
    record.gateway = settings.gateway;
    record.subnetMask = settings.subnetMask;
    record.speedCode = settings.reportedSpeedCode;
    for (const int port : kPortNumbers) {
        // Port flags are normalised to 0 or 1, and every port slot is filled, whether or not the
        // model has that port.
        PortSlot(record.report, port) = PortSlot(settings.ports, port).report != 0 ? 1 : 0;
        PortSlot(record.postScript, port) = PortSlot(settings.ports, port).postScript != 0 ? 1 : 0;
    }
    // The reported baud codes of the two serial ports are kept, not their remembered form.
    record.baudCode = {settings.reportedBaudCode[0], settings.reportedBaudCode[1]};
    return record;
}

nlohmann::json RecordJson(const ServerRecord& record) {
    // The serial is written as 8 numbers rather than text, so zero or unprintable bytes come back
    // unchanged.
    std::array<std::uint8_t, 8> serial{};
    std::memcpy(serial.data(), record.serial.data(), serial.size());
    return {{"serial_bytes", serial},
            {"address", Dotted(record.address)},
            {"gateway", Dotted(record.gateway)},
            {"subnet_mask", Dotted(record.subnetMask)},
            {"speed_code", record.speedCode},
            {"report", record.report},
            {"postscript", record.postScript},
            {"baud_codes", record.baudCode}};
}

bool RecordFromJson(const nlohmann::json& json, ServerRecord* record) {
    if (!json.is_object()) return false;
    std::array<std::uint8_t, 8> serial{};
    // The serial goes into a local array and is copied in only after every key has parsed; the
    // other fields are written as they are read, so a failure can leave the record partly filled.
    if (!ReadBytes(json, "serial_bytes", &serial) ||
        !ReadDotted(json, "address", &record->address) ||
        !ReadDotted(json, "gateway", &record->gateway) ||
        !ReadDotted(json, "subnet_mask", &record->subnetMask) || !json.contains("speed_code") ||
        !ReadByte(json["speed_code"], &record->speedCode) ||
        !ReadBytes(json, "report", &record->report) ||
        !ReadBytes(json, "postscript", &record->postScript) ||
        !ReadBytes(json, "baud_codes", &record->baudCode)) {
        return false;
    }
    std::memcpy(record->serial.data(), serial.data(), serial.size());
    return true;
}

std::vector<Field> DifferingFields(const ServerRecord& before, const ServerRecord& now) {
    std::vector<Field> fields;
    const auto differ = [&](const Field& field) {
        const int port = field.port;
        switch (field.kind) {
            case FieldKind::kAddress:
                return before.address != now.address;
            case FieldKind::kGateway:
                return before.gateway != now.gateway;
            case FieldKind::kSubnetMask:
                return before.subnetMask != now.subnetMask;
            case FieldKind::kSpeed:
                return before.speedCode != now.speedCode;
            case FieldKind::kReport:
                return PortSlot(before.report, port) != PortSlot(now.report, port);
            case FieldKind::kPostScript:
                return PortSlot(before.postScript, port) != PortSlot(now.postScript, port);
            case FieldKind::kBaud:
                return SerialSlot(before.baudCode, port) != SerialSlot(now.baudCode, port);
        }
        return false;
    };
    // Only the fields of the now record's model are walked, so a port present only in the before
    // record's model is never reported.
    for (const Field& field : now.Fields()) {
        if (differ(field)) fields.push_back(field);
    }
    return fields;
}

}  // namespace device::settings_file
