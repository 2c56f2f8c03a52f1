#include "kitectl/provision_table.h"

#include <unordered_map>

#include "device/printable.h"
#include "device/rarp/assignment_check.h"
#include "device/rarp/serial_hardware_address.h"
#include "platform/io/regular_file.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The words of a line, up to a comment.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && IsBlank(line[at])) ++at;
        if (at == line.size() || line[at] == '#') break;
        const std::size_t start = at;
        while (at < line.size() && !IsBlank(line[at])) ++at;
        words.push_back(line.substr(start, at - start));
    }
    return words;
}

std::string Lines(std::size_t first, std::size_t second) {
    return "lines " + std::to_string(first) + " and " + std::to_string(second);
}

}  // namespace

const TableEntry* ProvisionTable::Find(const platform::net::HardwareAddress& address) const {
    const auto it = byHardwareAddress.find(address);
    return it == byHardwareAddress.end() ? nullptr : &entries[it->second];
}

bool ReadProvisionTable(std::string_view text, ProvisionTable* table, std::string* why) {
    ProvisionTable read;
    std::unordered_map<std::string, std::size_t> bySerial;
    std::unordered_map<std::uint32_t, std::size_t> byAddress;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (words.size() != 2) {
            *why = where + "SERIAL ADDRESS expected, not '" + device::Printable(line) + "'";
            return false;
        }
        TableEntry entry;
        entry.line = lineNumber;
        entry.serial = std::string(words[0]);
        const std::string address(words[1]);
        // Checked whole: a zero byte would end the text that the checks read.
        if (entry.serial.size() != 8 || !device::rarp::IsSerialNumber(entry.serial.c_str())) {
            *why = where + "serial number '" + device::Printable(entry.serial) +
                   "' is not eight digits";
            return false;
        }
        // kitecast's checks, so that the table gives what kitecast would send.
        device::rarp::Assignment checked;
        if (address.find('\0') != std::string::npos ||
            device::rarp::CheckAssignment(entry.serial.c_str(), address.c_str(), &checked) !=
                device::rarp::AssignmentVerdict::kAccepted ||
            checked.assignedAddress == 0) {
            *why = where + "invalid address '" + device::Printable(address) + "'";
            return false;
        }
        entry.address = checked.assignedAddress;
        entry.addressText = platform::net::InetNtoa(entry.address).c_str();
        entry.tokenRing = checked.tokenRing;
        entry.hardwareAddress = device::rarp::HardwareAddressOf(entry.serial.c_str());
        const std::size_t index = read.entries.size();
        if (const auto [it, fresh] = bySerial.emplace(entry.serial, index); !fresh) {
            *why = Lines(read.entries[it->second].line, lineNumber) + " both give serial " +
                   entry.serial;
            return false;
        }
        if (const auto [it, fresh] = byAddress.emplace(entry.address, index); !fresh) {
            *why = Lines(read.entries[it->second].line, lineNumber) + " both give address " +
                   entry.addressText;
            return false;
        }
        if (const auto [it, fresh] = read.byHardwareAddress.emplace(entry.hardwareAddress, index);
            !fresh) {
            const TableEntry& other = read.entries[it->second];
            *why = Lines(other.line, lineNumber) + ": serials " + other.serial + " and " +
                   entry.serial + " have the same hardware address " +
                   platform::net::FormatHardwareAddress(entry.hardwareAddress) +
                   ", so both would take the same reply";
            return false;
        }
        read.entries.push_back(std::move(entry));
    }
    *table = std::move(read);
    return true;
}

bool LoadProvisionTable(const std::string& path, ProvisionTable* table, std::string* why) {
    std::string bytes;
    std::string reason;
    if (!platform::io::ReadRegularFile(path, kProvisionTableMax, &bytes, &reason)) {
        *why = "cannot read the table '" + device::Printable(path) + "': " + reason;
        return false;
    }
    if (!ReadProvisionTable(bytes, table, &reason)) {
        *why = "the table '" + device::Printable(path) + "', " + reason;
        return false;
    }
    return true;
}

}  // namespace kitectl
