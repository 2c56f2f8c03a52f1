/*
 * Stores the fleet as text: a header line, then for each device a `device` line of KEY=VALUE
 * fields followed by `job` lines for its queued jobs. SerializeState writes this form; ParseState
 * reads it back line by line, attaching each job line to the device line just before it and
 * refusing a repeated serial. SaveStateFile writes the whole text to a `.tmp` file, flushes it and
 * renames it over the path, so the path holds either the old or the new state. LoadStateFile reads
 * at most kMaxStateFileBytes and distinguishes a missing file from a failed read or parse.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <map>
#include <unordered_set>

#include "platform/io/unique_fd.h"
#include "sim/bounded_file.h"
#include "sim/device_model.h"
#include "sim/ipv4_text.h"
#include "sim/text.h"

namespace sim {
namespace {

// One character per entry of d.ports, in its order; ports flagged no, yes, no give "010".
std::string Bits(const Device& d, bool Port::*flag) {
    std::string bits;
    for (const Port& p : d.ports) bits += p.*flag ? '1' : '0';
    return bits;
}

// "-" stands for no address (0); any other text must parse as an IPv4 address.
bool Address(std::string_view text, std::uint32_t& address) {
    if (text == "-") {
        address = 0;
        return true;
    }
    const auto parsed = ParseIpv4(text);
    if (!parsed) return false;
    address = *parsed;
    return true;
}

bool BitsInto(std::string_view text, Device& d, bool Port::*flag) {
    // The text must have exactly kPortCount characters, each '0' or '1'.
    if (text.size() != kPortCount) return false;
    for (const PortId port : kAllPorts) {
        const char bit = text[PortIndex(port)];
        if (bit != '0' && bit != '1') return false;
        d.port(port).*flag = bit == '1';
    }
    return true;
}

bool Flag(std::string_view text, bool& flag) {
    if (text != "0" && text != "1") return false;
    flag = text == "1";
    return true;
}

using Fields = std::map<std::string_view, std::string_view>;

// The KEY=VALUE words from `first` on into `fields`; every key must be one of `known`
// and given once. False with the reason in `why`.
bool SplitFields(const std::vector<std::string_view>& words, std::size_t first,
                 std::initializer_list<std::string_view> known, Fields& fields, std::string& why) {
    // A word without '=' fails with `why` left empty, so the caller supplies a generic reason. An
    // empty value ("key=") is accepted here.
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::size_t equals = words[i].find('=');
        if (equals == std::string_view::npos) return false;
        const std::string_view key = words[i].substr(0, equals);
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            why = "unknown key '" + std::string(key) + "'";
            return false;
        }
        if (!fields.emplace(key, words[i].substr(equals + 1)).second) {
            why = "key '" + std::string(key) + "' given twice";
            return false;
        }
    }
    return true;
}

bool ParseDeviceRecord(const std::vector<std::string_view>& words, Device& d, std::string& why) {
    if (words.size() < 2 || !IsSerialNumber(words[1])) return false;
    // Starts from MakeDevice's defaults for this serial. A key that is absent reads as an empty
    // value through operator[].
    d = MakeDevice(words[1]);
    Fields f;
    if (!SplitFields(words, 2,
                     {"address", "pending", "mask", "gateway", "speed", "baud", "report",
                      "postscript", "offline", "paper-out", "stopped", "next-job"},
                     f, why)) {
        return false;
    }
    unsigned speed = 0;
    const std::vector<std::string_view> baud = SplitAt(f["baud"], ',');
    unsigned baud1 = 0;
    unsigned baud2 = 0;
    // Two codes separated by a comma, each 0 to 255 so that it fits a byte; "3,5" gives {3, 5}.
    // Each must then have a rate.
    if (baud.size() != 2 || !ParseNumber(baud[0], baud1) || !ParseNumber(baud[1], baud2) ||
        baud1 > 255 || baud2 > 255) {
        return false;
    }
    d.baudCode = {static_cast<std::uint8_t>(baud1), static_cast<std::uint8_t>(baud2)};
    for (const std::uint8_t code : d.baudCode) {
        if (RateOfBaudCode(code) == 0) {
            why = "baud code " + std::to_string(code) + " is not in the baud table (1 to 8)";
            return false;
        }
    }
    if (!ParseNumber(f["speed"], speed)) return false;
    if (speed > kMaxSpeedCode) {
        why = "speed " + std::to_string(speed) + " is not a parallel speed code 0 to 4";
        return false;
    }
    d.speedCode = static_cast<std::uint8_t>(speed);
    // Parsed left to right, stopping at the first bad field and leaving `why` empty.
    return Address(f["address"], d.address) && Address(f["pending"], d.pendingAddress) &&
           Address(f["mask"], d.subnetMask) && Address(f["gateway"], d.gateway) &&
           BitsInto(f["report"], d, &Port::report) &&
           BitsInto(f["postscript"], d, &Port::postscript) &&
           BitsInto(f["offline"], d, &Port::offline) &&
           BitsInto(f["paper-out"], d, &Port::paperOut) && Flag(f["stopped"], d.stopped) &&
           ParseNumber(f["next-job"], d.nextJobNumber);
}

// A job's time in hand is a count of seconds: never negative, never infinite, and
// at most about a century, so that its written form stays short and reads back the same.
constexpr double kMostHeldSeconds = 3.2e9;

bool HeldSeconds(std::string_view text, double& seconds) {
    // A NaN fails both comparisons and is refused along with negative values.
    return ParseNumber(text, seconds) && seconds >= 0 && seconds <= kMostHeldSeconds;
}

// Milliseconds are enough; the buffer fits every value HeldSeconds accepts and the
// value is clamped first so that a long-running job never writes a cut number.
std::string HeldText(double seconds) {
    // `!(seconds >= 0)` also catches NaN, which `seconds < 0` would miss.
    if (!(seconds >= 0)) seconds = 0;
    if (seconds > kMostHeldSeconds) seconds = kMostHeldSeconds;
    char text[32];
    const auto [end, ec] =
        std::to_chars(text, text + sizeof text, seconds, std::chars_format::fixed, 3);
    return ec == std::errc() ? std::string(text, end) : std::string("0.000");
}

// A job's text field: percent-decoded, without control characters (a line feed or
// a zero byte in a name would reach the queue replies).
bool JobText(std::string_view encoded, const char* what, std::string& text, std::string& why) {
    // Fields are percent-decoded, so spaces or '=' in a name cannot split the line into words.
    if (!PercentDecode(encoded, text)) return false;
    if (HasControlCharacter(text)) {
        why = std::string("control character in the job's ") + what;
        return false;
    }
    return true;
}

bool ParseJobRecord(const std::vector<std::string_view>& words, PrintJob& job, std::string& why) {
    Fields f;
    // Words 1 and 2 are the serial and queue name, which ParseRecord checks; fields start at word
    // 3.
    if (words.size() < 3 || !SplitFields(words, 3,
                                         {"number", "size", "printed", "held", "received",
                                          "control", "host", "user", "file"},
                                         f, why)) {
        return false;
    }
    if (!(ParseNumber(f["number"], job.number) && ParseNumber(f["size"], job.size) &&
          ParseNumber(f["printed"], job.printed) && HeldSeconds(f["held"], job.heldSeconds) &&
          ParseNumber(f["received"], job.received))) {
        return false;
    }
    // Keeps the rule that PrintTick also maintains: printed never exceeds size.
    if (job.printed > job.size) {
        why = "job printed more bytes than its size";
        return false;
    }
    return JobText(f["control"], "control file name", job.controlName, why) &&
           JobText(f["host"], "host", job.host, why) && JobText(f["user"], "user", job.user, why) &&
           JobText(f["file"], "file name", job.file, why);
}

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// Writes the device line, then its jobs port by port in kAllPorts order, each queue from front to
// back, so reading back restores the same order. Job text fields are percent-encoded so each stays
// one word.
std::string SerializeDevice(const Device& d) {
    std::string text =
        "device " + d.serial + " address=" + FormatIpv4(d.address) +
        " pending=" + FormatIpv4(d.pendingAddress) + " mask=" + FormatIpv4(d.subnetMask) +
        " gateway=" + FormatIpv4(d.gateway) + " speed=" + std::to_string(d.speedCode) +
        " baud=" + std::to_string(d.baudCode[0]) + "," + std::to_string(d.baudCode[1]) +
        " report=" + Bits(d, &Port::report) + " postscript=" + Bits(d, &Port::postscript) +
        " offline=" + Bits(d, &Port::offline) + " paper-out=" + Bits(d, &Port::paperOut) +
        " stopped=" + (d.stopped ? "1" : "0") + " next-job=" + std::to_string(d.nextJobNumber) +
        "\n";
    for (const PortId port : kAllPorts) {
        for (const PrintJob& j : d.port(port).queue) {
            text += "job " + d.serial + " " + std::string(QueueName(port)) +
                    " number=" + std::to_string(j.number) + " size=" + std::to_string(j.size) +
                    " printed=" + std::to_string(j.printed) + " held=" + HeldText(j.heldSeconds) +
                    " received=" + std::to_string(j.received) +
                    " control=" + PercentEncode(j.controlName) + " host=" + PercentEncode(j.host) +
                    " user=" + PercentEncode(j.user) + " file=" + PercentEncode(j.file) + "\n";
        }
    }
    return text;
}

std::string SerializeState(const std::vector<Device>& devices) {
    std::string text(kStateHeader);
    text += '\n';
    for (const Device& d : devices) text += SerializeDevice(d);
    return text;
}

// A line with no words is skipped. A job is accepted only directly after its own device's line,
// for a port that device has, and only while that queue is not full.
bool ParseRecord(std::string_view line, std::vector<Device>& devices, std::string& why) {
    const auto words = SplitWords(line, " ");
    if (words.empty()) return true;
    if (words[0] == "device") {
        Device d;
        if (!ParseDeviceRecord(words, d, why)) {
            if (why.empty()) why = "bad device record";
            return false;
        }
        devices.push_back(std::move(d));
        return true;
    }
    if (words[0] == "job") {
        PrintJob job;
        if (!ParseJobRecord(words, job, why)) {
            if (why.empty()) why = "bad job record";
            return false;
        }
        const auto port = PortFromQueueName(words[2]);
        if (devices.empty() || devices.back().serial != words[1] || !port ||
            !devices.back().port(*port).present) {
            why = "job of no device or port listed before it";
            return false;
        }
        Port& queued = devices.back().port(*port);
        if (queued.QueueFull()) {
            why = "more than " + std::to_string(kMaxJobsPerQueue) + " jobs in queue " +
                  std::string(words[2]);
            return false;
        }
        queued.queue.push_back(std::move(job));
        return true;
    }
    why = "unknown record";
    return false;
}

bool ParseState(std::string_view text, std::vector<Device>& devices, std::string* error) {
    std::unordered_set<std::string> serials;
    for (const Device& d : devices) serials.insert(d.serial);
    int lineNumber = 0;
    for (const std::string_view line : SplitLines(text)) {
        ++lineNumber;
        auto fail = [&](const std::string& what) {
            if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + what;
            return false;
        };
        if (lineNumber == 1) {
            if (line != kStateHeader) return fail("not a corvane-sim state file");
            continue;
        }
        const std::size_t before = devices.size();
        std::string why;
        if (!ParseRecord(line, devices, why)) return fail(why);
        // Only a line that added a device is checked for a repeated serial.
        if (devices.size() > before && !serials.insert(devices.back().serial).second) {
            return fail("serial number listed twice");
        }
    }
    // Text with no lines never reaches the header check, so it is refused here.
    if (text.empty()) {
        if (error != nullptr) *error = "empty file";
        return false;
    }
    return true;
}

namespace {

// Creates `temporary` for writing so that it can never be a file that was there
// before: not a link planted by someone who may write the directory (it would be
// followed, and root made to overwrite its target), not another name of an existing
// file. A stale one, left by a simulator that died while writing, is unlinked (the
// link itself, never what it points to) and the creation tried once more.
int CreateTemporary(const std::string& temporary, std::string* error) {
    // O_EXCL together with O_NOFOLLOW fails whenever anything, a link included, already exists at
    // the name.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::open(temporary.c_str(), kFlags, 0644);
    // Only one retry, after unlinking what was there.
    if (fd < 0 && errno == EEXIST && ::unlink(temporary.c_str()) == 0) {
        fd = ::open(temporary.c_str(), kFlags, 0644);
    }
    if (fd < 0 && error != nullptr) *error = ErrnoText("cannot create", temporary);
    return fd;
}

}  // namespace

platform::io::UniqueFd ReplaceFile(const std::string& path, std::string_view text,
                                   std::string* error) {
    // On success, returns the open descriptor of the written file, now at `path`. On failure it
    // returns an invalid descriptor and removes the temporary, and `path` is left as it was.
    const std::string temporary = path + ".tmp";
    platform::io::UniqueFd fd(CreateTemporary(temporary, error));
    if (fd.Get() < 0) return fd;
    const auto fail = [&](const char* what, const std::string& name) {
        if (error != nullptr) *error = ErrnoText(what, name);
        fd.Reset();
        ::unlink(temporary.c_str());
        return platform::io::UniqueFd();
    };
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes is treated as a failure, so the loop cannot spin.
        if (n <= 0) return fail("cannot write", temporary);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.Get()) != 0) return fail("cannot flush", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("cannot rename over", path);
    // The rename itself is durable once the directory is flushed.
    const std::size_t slash = path.rfind('/');
    // "state" gives ".", "/state" gives "/", and "run/state" gives "run".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    const platform::io::UniqueFd dirFd(
        ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.Get() >= 0) ::fsync(dirFd.Get());
    return fd;
}

bool SaveStateFile(const std::string& path, const std::vector<Device>& devices,
                   std::string* error) {
    const std::string text = SerializeState(devices);
    // Checked before anything is written, so an oversized state never replaces a good file.
    if (text.size() > kMaxStateFileBytes) {
        if (error != nullptr) {
            *error =
                path + " would be larger than " + std::to_string(kMaxStateFileBytes) + " bytes";
        }
        return false;
    }
    return ReplaceFile(path, text, error).Get() >= 0;
}

LoadOutcome LoadStateFile(const std::string& path, std::vector<Device>& devices,
                          std::string* error) {
    std::string text;
    // The file is read with a limit of kMaxStateFileBytes, the same limit SaveStateFile writes
    // within.
    switch (ReadBoundedFile(path, kMaxStateFileBytes, text, error)) {
        case FileRead::kMissing:
            return LoadOutcome::kMissing;
        case FileRead::kFailed:
            return LoadOutcome::kFailed;
        case FileRead::kRead:
            break;
    }
    std::string why;
    if (!ParseState(text, devices, &why)) {
        if (error != nullptr) *error = path + ": " + why;
        return LoadOutcome::kFailed;
    }
    return LoadOutcome::kLoaded;
}

}  // namespace sim
