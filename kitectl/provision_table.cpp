/*
 * Reads the provision table: one line per server with a serial, an address and optional gateway=
 * and mask= words, where a '#' starting a word begins a comment. Each line is checked as kitecast
 * would check it, and the hardware address is derived from the serial. Duplicate serials,
 * addresses or hardware addresses are refused with both line numbers. The first fault stops
 * reading with a one-line reason, and *table is replaced only when every line passed.
 */
#include "kitectl/provision_table.h"

#include <unordered_map>

#include "device/printable.h"
#include "device/rarp/assignment_check.h"
#include "device/rarp/serial_hardware_address.h"
#include "device/set_plan.h"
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
        // A '#' counts only where a word begins, so "a#b" stays a single word.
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

// A word of the table as a fault shows it: printable, and at most kShownMax characters.
std::string Shown(std::string_view text) {
    if (text.size() <= kShownMax) return device::Printable(text);
    // Longer text keeps kShownMax - 3 characters and gets three dots.
    return device::Printable(text.substr(0, kShownMax - 3)) + "...";
}

// gateway=G and mask=M after the address, each at most once; false with the reason.
bool ReadSettingWords(const std::vector<std::string_view>& words, TableEntry* entry,
                      std::string* why) {
    // Words 0 and 1 are the serial and the address.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::size_t equals = word.find('=');
        // With no '=', substr(0, npos) yields the whole word, so even a bare "gateway" is caught
        // by the npos test below.
        const std::string_view key = word.substr(0, equals);
        std::optional<std::uint32_t>* setting = key == "gateway" ? &entry->gateway
                                                : key == "mask"  ? &entry->mask
                                                                 : nullptr;
        if (equals == std::string_view::npos || setting == nullptr) {
            *why = "'" + Shown(word) + "' is no gateway=G or mask=M";
            return false;
        }
        // A key given twice is refused, not overwritten.
        if (setting->has_value()) {
            *why = std::string(key) + " given twice";
            return false;
        }
        // Checked whole: a zero byte would end the text that the check reads.
        const std::string value(word.substr(equals + 1));
        std::uint32_t address = 0;
        if (value.find('\0') != std::string::npos ||
            !device::ReadSetGatewayOrMask(value.c_str(), &address)) {
            *why = "invalid " + std::string(key) + " '" + Shown(value) + "'";
            return false;
        }
        *setting = address;
    }
    return true;
}

}  // namespace

const TableEntry* ProvisionTable::Find(const platform::net::HardwareAddress& address) const {
    const auto it = byHardwareAddress.find(address);
    // The stored index stays valid because entries does not change after reading.
    return it == byHardwareAddress.end() ? nullptr : &entries[it->second];
}

bool ReadProvisionTable(std::string_view text, ProvisionTable* table, std::string* why) {
    ProvisionTable read;
    std::unordered_map<std::string, std::size_t> bySerial;
    std::unordered_map<std::uint32_t, std::size_t> byAddress;
    std::size_t lineNumber = 0;
    // A last line without '\n' is still read: npos takes the rest of the text.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // A trailing '\r' is dropped so that CRLF tables read the same.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> words = Words(line);
        if (words.empty()) continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        // Blank and comment-only lines are skipped, but a line with a single word is a fault.
        if (words.size() < 2) {
            *why =
                where + "SERIAL ADDRESS [gateway=G] [mask=M] expected, not '" + Shown(line) + "'";
            return false;
        }
        TableEntry entry;
        entry.line = lineNumber;
        entry.serial = std::string(words[0]);
        const std::string address(words[1]);
        // Checked whole: a zero byte would end the text that the checks read.
        if (entry.serial.size() != 8 || !device::rarp::IsSerialNumber(entry.serial.c_str())) {
            *why = where + "serial number '" + Shown(entry.serial) + "' is not eight digits";
            return false;
        }
        // kitecast's checks, so that the table gives what kitecast would send.
        device::rarp::Assignment checked;
        if (address.find('\0') != std::string::npos ||
            device::rarp::CheckAssignment(entry.serial.c_str(), address.c_str(), &checked) !=
                device::rarp::AssignmentVerdict::kAccepted ||
            checked.assignedAddress == 0) {
            *why = where + "invalid address '" + Shown(address) + "'";
            return false;
        }
        if (!ReadSettingWords(words, &entry, why)) {
            *why = where + *why;
            return false;
        }
        entry.address = checked.assignedAddress;
        entry.addressText = platform::net::InetNtoa(entry.address).c_str();
        entry.tokenRing = checked.tokenRing;
        entry.hardwareAddress = device::rarp::HardwareAddressOf(entry.serial.c_str());
        // The index is the position the entry is about to take; any fault below returns before it
        // is pushed, so stale indexes in the local maps never matter.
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
        // byHardwareAddress stays in the table for Find; two serials sharing one hardware address
        // would take the same reply.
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
    // Reading is bounded by kProvisionTableMax.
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
