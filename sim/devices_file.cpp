/*
 * Turns fleet descriptions into Device values, from one --device argument or from the lines of a
 * devices file. Every device line goes through MakeListedDevice for its serial and address, then
 * through ApplyKey once per KEY=VALUE word, left to right. Later mask, gateway, speed and rate
 * keys override earlier ones, port flags add up, and jobs are numbered in file order from 100.
 * Parsing stops at the first error, and devices from earlier lines stay appended. Fail builds the
 * message text only into an error string the caller actually passed.
 */
#include "sim/devices_file.h"

#include <ctime>

#include "sim/device_model.h"
#include "sim/ipv4_text.h"
#include "sim/text.h"

namespace sim {
namespace {

// The mask a device gets with its address, parsed once at start-up and kept in network byte order
// like every address here.
const std::uint32_t kDefaultMask = *ParseIpv4("255.255.255.0");

// Returns false so that each check can end in one statement, `return Fail(...)`; the message is
// stored only when `error` is non-null.
bool Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return false;
}

// A present port by queue name.
bool ParsePort(const Device& device, std::string_view name, PortId& port, std::string* error) {
    // Two refusals: a name outside the four queue names, and a port the serial's model lacks.
    // `port` is written only on success.
    const auto id = PortFromQueueName(name);
    if (!id)
        return Fail(error, "unknown port '" + std::string(name) + "' (lpt1, lpt2, com1, com2)");
    if (!device.port(*id).present) {
        return Fail(error, "model of " + device.serial + " has no port " + std::string(name));
    }
    port = *id;
    return true;
}

// The key picks one branch, and the first failing check in it ends the call with a message. A key
// not matched by any branch falls through to the unknown-key error at the end.
bool ApplyKey(Device& device, std::string_view key, std::string_view value, std::string* error) {
    if (key == "mask" || key == "gateway") {
        const auto address = ParseIpv4(value);
        if (!address)
            return Fail(error, std::string(key) + ": not a dotted address: " + std::string(value));
        if (key == "mask") {
            if (!IsContiguousMask(*address)) return Fail(error, "mask: not a subnet mask");
            device.subnetMask = *address;
        } else {
            device.gateway = *address;
        }
        return true;
    }
    if (key == "speed") {
        unsigned code = 0;
        // A value that does not parse as a number is refused, and so is a code above
        // kMaxSpeedCode: speed=5 fails.
        if (!ParseNumber(value, code) || code > kMaxSpeedCode) {
            return Fail(error, "speed: a code 0 to 4 is needed");
        }
        device.speedCode = static_cast<std::uint8_t>(code);
        return true;
    }
    if (key == "com1" || key == "com2") {
        PortId port{};
        // com1 and com2 are also queue names, so a rate for a COM port the model lacks is refused
        // here before the rate is read.
        if (!ParsePort(device, key, port, error)) return false;
        std::uint32_t rate = 0;
        // Only rates in the baud table give a code: com1=9600 is kept, while com1=14400 fails like
        // a non-number.
        const auto code = ParseNumber(value, rate) ? BaudCodeOfRate(rate) : std::nullopt;
        if (!code)
            return Fail(error, std::string(key) + ": rate not in 300..38400 of the baud table");
        // baudCode holds com1 at index 0 and com2 at index 1.
        device.baudCode[key == "com1" ? 0 : 1] = *code;
        return true;
    }
    if (key == "postscript" || key == "no-report" || key == "offline" || key == "paper-out") {
        // A failure partway through the list leaves earlier ports already flagged, but the device
        // is dropped because the caller does not append it.
        for (const std::string_view name : SplitAt(value, ',')) {
            PortId id{};
            if (!ParsePort(device, name, id, error)) return false;
            Port& port = device.port(id);
            if (key == "postscript") port.postscript = true;
            if (key == "no-report") port.report = false;
            if (key == "offline") port.offline = true;
            if (key == "paper-out") port.paperOut = true;
        }
        return true;
    }
    if (key == "job") {
        const auto parts = SplitAt(value, ':');
        // Exactly five parts are required, so a colon inside FILE, USER or HOST makes more parts
        // and the job is refused.
        if (parts.size() != 5) return Fail(error, "job: PORT:FILE:USER:HOST:SIZE is needed");
        PortId id{};
        if (!ParsePort(device, parts[0], id, error)) return false;
        PrintJob job;
        if (!ParseNumber(parts[4], job.size)) return Fail(error, "job: SIZE is not a number");
        for (std::size_t i = 1; i <= 3; ++i) {
            if (HasControlCharacter(parts[i])) {
                return Fail(error, "job: control character in FILE, USER or HOST");
            }
        }
        // Fullness is checked before a number is taken, so a refused job uses no number.
        if (device.port(id).QueueFull()) {
            return Fail(error, "job: more than " + std::to_string(kMaxJobsPerQueue) +
                                   " jobs in queue " + std::string(parts[0]));
        }
        job.file = CleanText(parts[1], kMaxJobText);
        job.user = CleanText(parts[2], kMaxJobText);
        job.host = CleanText(parts[3], kMaxJobText);
        // Numbers start at the 100 set in MakeListedDevice and rise by one per job line. The
        // received time is the moment of parsing.
        job.number = device.nextJobNumber++;
        job.received = static_cast<std::int64_t>(std::time(nullptr));
        device.port(id).queue.push_back(std::move(job));
        return true;
    }
    return Fail(error, "unknown key '" + std::string(key) + "'");
}

// Shared by both entry points: the serial is checked first, then the factory device is made, then
// the optional address is applied. "-" or an empty address leaves the device without one, with the
// mask MakeDevice gave it; an address also brings the default mask, which a later mask= key can
// replace.
bool MakeListedDevice(std::string_view serial, std::string_view address, Device& device,
                      std::string* error) {
    if (!IsSerialNumber(serial)) {
        return Fail(error, "serial number '" + std::string(serial) + "' is not 8 digits");
    }
    device = sim::MakeDevice(serial);
    device.nextJobNumber = 100;
    if (address == "-" || address.empty()) return true;
    const auto parsed = ParseIpv4(address);
    if (!parsed || !IsUsableDeviceAddress(*parsed)) {
        return Fail(error, "'" + std::string(address) + "' is not a usable IPv4 address");
    }
    device.address = *parsed;
    device.subnetMask = kDefaultMask;
    return true;
}

}  // namespace

bool ParseDeviceArgument(std::string_view text, Device& device, std::string* error) {
    const std::size_t at = text.find('@');
    if (at != std::string_view::npos && at + 1 == text.size()) {
        return Fail(error, "address missing after '@'");
    }
    return MakeListedDevice(text.substr(0, at),
                            at == std::string_view::npos ? std::string_view() : text.substr(at + 1),
                            device, error);
}

bool ParseDevicesFile(std::string_view text, std::string_view name, std::vector<Device>& devices,
                      std::string* error) {
    int lineNumber = 0;
    // Line numbers start at 1 and count blank and comment lines, so the NAME:LINE in error
    // messages matches the file.
    for (std::string_view line : SplitLines(text)) {
        ++lineNumber;
        // A '#' starts a comment only at line start or after a blank or tab, so "a#b" stays one
        // word.
        if (const std::size_t hash = line.find('#');
            hash != std::string_view::npos &&
            (hash == 0 || line[hash - 1] == ' ' || line[hash - 1] == '\t')) {
            line = line.substr(0, hash);
        }
        // Words are separated by blanks and tabs; a line may end in a carriage return.
        std::vector<std::string_view> words;
        // Splitting on blanks and tabs leaves a carriage return either attached to the last word
        // or standing as a word on its own; both cases are removed here.
        for (std::string_view word : SplitWords(line, " \t")) {
            if (word == "\r") continue;
            if (word.back() == '\r') word.remove_suffix(1);
            words.push_back(word);
        }
        if (words.empty()) continue;
        const std::string where = std::string(name) + ":" + std::to_string(lineNumber) + ": ";
        if (words.size() < 2)
            return Fail(error, where + "SERIAL ADDRESS expected (\"-\" for none)");
        Device device;
        std::string why;
        // `why` collects the helper's message so that it can be prefixed with the file and line.
        if (!MakeListedDevice(words[0], words[1], device, &why)) return Fail(error, where + why);
        for (std::size_t i = 2; i < words.size(); ++i) {
            const std::size_t equals = words[i].find('=');
            if (equals == std::string_view::npos) {
                return Fail(error, where + "KEY=VALUE expected: " + std::string(words[i]));
            }
            if (!ApplyKey(device, words[i].substr(0, equals), words[i].substr(equals + 1), &why)) {
                return Fail(error, where + why);
            }
        }
        devices.push_back(std::move(device));
    }
    return true;
}

}  // namespace sim
