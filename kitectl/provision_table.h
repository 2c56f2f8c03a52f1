// The table `provision` answers from: one print server a line, `SERIAL ADDRESS
// [gateway=G] [mask=M]`, words separated by blanks or tabs; '#' at the start of a line or
// after a blank begins a comment; blank lines are left out. Each serial is eight digits
// and each address is checked as kitecast checks it (the validator, then inet_addr:
// "010.0.2.45" is 8.0.2.45); 0.0.0.0 is no address to give. The gateway and the subnet
// mask, each at most once, are read as SET reads them (ReadSetGatewayOrMask: empty means
// none, 0.0.0.0); provision sets them once the server answers at its address. A serial or
// an address given twice is refused with both line numbers, and so are two serials with
// the same hardware address, since both servers would take the same reply. A fault names
// its line by number and shows at most kShownMax characters of what it found there. The
// file is a regular file of at most 1 MiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/hardware_address.h"

namespace kitectl {

inline constexpr std::size_t kProvisionTableMax = std::size_t{1024} * 1024;
/// The most characters of a line's words that a fault shows.
inline constexpr std::size_t kShownMax = 40;

struct TableEntry {
    std::size_t line = 0;
    std::string serial;
    std::uint32_t address = 0;  ///< network byte order, as inet_addr reads the text
    std::string addressText;    ///< dotted decimal
    bool tokenRing = false;     ///< the serial's form (kitecast's rule)
    platform::net::HardwareAddress hardwareAddress{};
    std::optional<std::uint32_t> gateway;  ///< to set once the server answers
    std::optional<std::uint32_t> mask;     ///< the subnet mask, likewise

    /// Whether anything is to be set once the server answers at its address.
    [[nodiscard]] bool HasSettings() const { return gateway || mask; }
};

struct ProvisionTable {
    std::vector<TableEntry> entries;  ///< in file order
    std::map<platform::net::HardwareAddress, std::size_t> byHardwareAddress;

    /// The entry for a hardware address; null when the table has none.
    [[nodiscard]] const TableEntry* Find(const platform::net::HardwareAddress& address) const;
};

/// Reads the table's text; false, with the reason naming the line (or both lines), when
/// it is not a good table.
bool ReadProvisionTable(std::string_view text, ProvisionTable* table, std::string* why);

/// Reads the table file at `path`; false, with the reason naming the file, when it
/// cannot be read or is not a good table.
bool LoadProvisionTable(const std::string& path, ProvisionTable* table, std::string* why);

}  // namespace kitectl
