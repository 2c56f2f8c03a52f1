// The fleet's desired settings as a text file (corvane-settings(5)): YAML, read with
// yaml-cpp, every key and value checked, each fault named with the file's line and
// column. `defaults` name settings for every server of the host file; `servers` name
// each server's own, by the name the host file gives it, with the serial of the box the
// entry belongs to, and `location` and `labels` for the people and the monitoring that
// look at it. A setting that neither names is not managed.
//
// The file is read whole, at most kSettingsFileMax bytes, from a regular file opened
// once; nothing here touches the network.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/code_tables.h"
#include "device/port_number.h"

namespace device::settings_file {

inline constexpr std::size_t kSettingsFileMax = std::size_t{1024} * 1024;

/// Where something stands in the file: line and column, from 1 (0: nowhere, e.g. the
/// file as a whole).
struct Place {
    int line = 0;
    int column = 0;
    friend bool operator==(const Place&, const Place&) = default;
};

/// A fault of the file: "FILE:LINE:COLUMN: MESSAGE" (or "FILE: MESSAGE" without a place).
struct Fault {
    std::string path;
    Place place;
    std::string message;
    [[nodiscard]] std::string Text() const;
};

/// A setting as the file gives it, with its place.
template <typename Value>
struct Given {
    std::optional<Value> value;
    Place place;
    [[nodiscard]] bool Named() const { return value.has_value(); }
    friend bool operator==(const Given&, const Given&) = default;
};

/// One port's settings.
struct PortSettings {
    Place place;  ///< of the port's key
    Given<bool> report;
    Given<bool> postScript;
    Given<std::uint16_t> baud;  ///< bits per second, a rate of the baud table (COM1, COM2)
    friend bool operator==(const PortSettings&, const PortSettings&) = default;
};

/// The settings of one server's entry, or of the defaults. Addresses in network order
/// (as inet_addr gives them).
struct Settings {
    Given<std::uint32_t> address;
    Given<std::uint32_t> gateway;
    Given<std::uint32_t> subnetMask;
    Given<int> speedCode;  ///< SET's code: 0 S3, 1 S1, 2 S2, 3 S4, 4 S5
    std::array<std::optional<PortSettings>, kPortCount> ports;  ///< LPT1 ... COM2
    friend bool operator==(const Settings&, const Settings&) = default;
};

struct ServerEntry {
    std::string name;  ///< as the host file writes it
    Place place;
    Given<std::string> serial;  ///< eight digits
    Settings settings;
    std::optional<std::string> location;
    std::vector<std::pair<std::string, std::string>> labels;  ///< in file order
    friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

struct SettingsFile {
    std::string path;
    Settings defaults;
    std::vector<ServerEntry> servers;  ///< in file order, each name once
    /// SHA-256 of the file's bytes, in lower-case hexadecimal.
    std::string digest;

    /// The entry of a server by its name; null when it has none.
    [[nodiscard]] const ServerEntry* Find(std::string_view name) const;
    /// The entry whose serial this is; null when none.
    [[nodiscard]] const ServerEntry* FindSerial(std::string_view serial) const;
    friend bool operator==(const SettingsFile&, const SettingsFile&) = default;
};

/// How the text is parsed: the block form when it is in it, else yaml-cpp (kAny); or
/// yaml-cpp alone, to check the two against each other.
enum class Parser : unsigned char { kAny, kYamlCpp };

/// Reads the file's text (`path` names it in faults); false with the first fault.
bool ReadSettings(std::string_view text, const std::string& path, SettingsFile* file, Fault* fault,
                  Parser parser = Parser::kAny);

/// Reads the file at `path`: a regular file of at most kSettingsFileMax bytes; false with
/// the fault (one that names no place when the file cannot be read).
bool LoadSettings(const std::string& path, SettingsFile* file, Fault* fault);

/// The faults of an entry against the ports its server's model has: each port the entry
/// names that the model lacks, at the port's place (none when all are there).
std::optional<Fault> AbsentPortFault(const SettingsFile& file, const ServerEntry& entry,
                                     const PortPresence& ports);

/// "S1" ... "S5" of SET's speed code.
const char* SpeedName(int speedCode);

/// SHA-256 of `bytes` in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

}  // namespace device::settings_file
