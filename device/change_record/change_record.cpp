/*
 * Turns one Change into one log entry. Write tries the system journal first, then the system
 * logger's datagram socket, and reports which of them took it. Both paths build their text from
 * the same helpers: NamesOf gives the kind's identifiers, MessageOf gives the readable line, and
 * FieldsOf gives the field list. This keeps a journal entry and a syslog entry of the same change
 * carrying the same words and values. Every operator-supplied string passes through Printable
 * before it is placed in either format.
 */
#include "device/change_record/change_record.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <vector>

#include "device/change_record/journal_library.h"
#include "device/code_tables.h"
#include "device/printable.h"
#include "platform/io/unique_fd.h"

namespace device::change_record {
namespace {

// The system logger's socket, and the journal's own.
constexpr const char* kSyslogSocket = "/dev/log";
// JournalRuns tests only that this path exists and is a socket.
constexpr const char* kJournalSocket = "/run/systemd/journal/socket";
// RFC 5424 structured data needs an enterprise number: 32473 is the one set aside for
// documentation and examples (RFC 5612); the element is "corvane@32473".
constexpr const char* kStructuredDataId = "corvane@32473";
// user.notice for what was done, user.warning for what failed.
constexpr int kFacilityUser = 1;
// The RFC 5424 PRI is facility * 8 + severity: a done change gives <13>, any other result gives
// <12>.
constexpr int kNotice = 5;
constexpr int kWarning = 4;

// messageId goes to MESSAGE_ID and to the structured data's message_id parameter, syslogId becomes
// the MSGID header field, and words is inserted into the readable message.
struct Names {
    const char* messageId;
    const char* syslogId;  // RFC 5424 MSGID
    const char* words;     // of MESSAGE
};

Names NamesOf(Kind kind) {
    switch (kind) {
        case Kind::kSetting:
            return {"37b12ac699ba467ea8cacda99e5f9276", "setting", "setting"};
        case Kind::kRestart:
            return {"4f8739e4ec44420d8f28b75f14e75ec4", "restart", "restart"};
        case Kind::kJobRemoval:
            return {"faa556f0576b4b5ba20ecbae159b5b11", "job-removal", "job removal"};
        case Kind::kAddressAssignment:
            return {"df8d5dfc2c12496e804fb1b568264866", "address-assignment", "address assignment"};
    }
    // Reached only for a value outside the enumerators, which yields empty identifiers instead of
    // failing.
    return {"", "", ""};
}

// Only a result exactly equal to Done() is a notice; "refused (status N)", "no answer" or any
// other text is a warning.
int Priority(const Change& change) {
    return change.result == Done() ? kNotice : kWarning;
}

// The entry in words: "kitectl set: ps-a (03212345): ports.LPT1.postscript true -> false:
// done". Every text made printable.
std::string MessageOf(const Change& change) {
    std::string text = Printable(change.program) + " " + Printable(change.command) + ": " +
                       Printable(change.server);
    // With no serial, the parenthesised part is left out entirely instead of being shown empty.
    if (!change.serial.empty()) text += " (" + Printable(change.serial) + ")";
    text += ": " + std::string(NamesOf(change.kind).words) + " " + Printable(change.field);
    if (!change.oldValue.empty() || !change.newValue.empty()) {
        text += " " + (change.oldValue.empty() ? std::string("-") : Printable(change.oldValue)) +
                " -> " + (change.newValue.empty() ? std::string("-") : Printable(change.newValue));
    }
    return text + ": " + Printable(change.result);
}

// The fields of an entry, in order: journal name, RFC 5424 parameter name, value.
struct Field {
    const char* journal;
    const char* parameter;
    std::string value;
};

// The same ordered list feeds both sinks, so a field added here appears in the journal and in the
// structured data together. Empty values are kept, e.g. "CORVANE_SERIAL=".
std::vector<Field> FieldsOf(const Change& change) {
    return {{"CORVANE_SERVER", "server", Printable(change.server)},
            {"CORVANE_SERIAL", "serial", Printable(change.serial)},
            {"CORVANE_FIELD", "field", Printable(change.field)},
            {"CORVANE_OLD", "old", Printable(change.oldValue)},
            {"CORVANE_NEW", "new", Printable(change.newValue)},
            {"CORVANE_RESULT", "result", Printable(change.result)},
            {"CORVANE_OPERATOR", "operator", Printable(change.operatorName)},
            {"CORVANE_COMMAND", "command", Printable(change.command)}};
}

// sd_journal_sendv reports success when no journal listens (it fails silently when its
// socket is absent), so whether one runs is asked first, as systemd's own logging does.
bool JournalRuns() {
    struct stat status {};
    return ::stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

bool SendToJournal(const Change& change) {
    // Checked before loading the library, so a host without a journal never maps libsystemd and
    // falls through to syslog.
    if (!JournalRuns()) return false;
    const JournalSend send = LoadJournalSend();
    if (send == nullptr) return false;
    std::vector<std::string> lines;
    lines.push_back("MESSAGE=" + MessageOf(change));
    lines.push_back(std::string("MESSAGE_ID=") + NamesOf(change.kind).messageId);
    lines.push_back("PRIORITY=" + std::to_string(Priority(change)));
    lines.push_back("SYSLOG_IDENTIFIER=" + Printable(change.program));
    for (const Field& field : FieldsOf(change)) {
        lines.push_back(std::string(field.journal) + "=" + field.value);
    }
    // Each iovec points into a string held by lines, so lines must stay unchanged and alive until
    // send returns.
    std::vector<iovec> parts;
    parts.reserve(lines.size());
    for (std::string& line : lines) parts.push_back({line.data(), line.size()});
    // sd_journal_sendv returns a negative errno on failure and zero or more on success.
    return send(parts.data(), static_cast<int>(parts.size())) >= 0;
}

// A parameter value of RFC 5424's structured data: '"', '\' and ']' escaped.
std::string ParameterValue(const std::string& value) {
    std::string escaped;
    for (const char c : value) {
        if (c == '"' || c == '\\' || c == ']') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string NowRfc3339() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The fraction of the current second in microseconds, 0..999999, printed with six digits: half
    // a second past gives ".500000Z".
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            now.time_since_epoch() % std::chrono::seconds(1))
                            .count();
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06uZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(micros) % 1000000U);
    return text;
}

std::string HostName() {
    std::array<char, 256> name{};
    // Passing size - 1 keeps the last byte of the zero-filled array as a terminator even if the
    // name is truncated. A failure or an empty name gives "-", the RFC 5424 nil value.
    if (::gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "-";
    return Printable(name.data());
}

bool SendToSyslog(const Change& change) {
    // An unconnected datagram socket, used for one sendto and closed by UniqueFd when the function
    // returns.
    const platform::io::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return false;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    // snprintf cuts the path to sun_path's size and always terminates it.
    std::snprintf(to.sun_path, sizeof to.sun_path, "%s", kSyslogSocket);
    const std::string message = SyslogMessage(change, HostName(), ::getpid(), NowRfc3339());
    // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE.
    return ::sendto(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0;
}

}  // namespace

const char* MessageId(Kind kind) {
    return NamesOf(kind).messageId;
}

std::string Done() {
    return "done";
}

// Refused(3) gives "refused (status 3)"; the byte is promoted to an integer, so it prints as a
// number, not a character.
std::string Refused(std::uint8_t status) {
    return "refused (status " + std::to_string(status) + ")";
}

std::string NoAnswer() {
    return "no answer";
}

std::string ResultOf(const CommandFailure& failure) {
    return failure.status ? Refused(*failure.status) : NoAnswer();
}

// Prefers the audit login id in /proc/self/loginuid, then falls back to getuid() when that file is
// missing, unreadable or unset. The uid is then resolved to a user name, and when no passwd entry
// is found the number itself is returned, e.g. "1000".
std::string LoginOperator() {
    uid_t uid = ::getuid();
    std::ifstream loginUid("/proc/self/loginuid");
    long long audited = -1;
    // 4294967295: no login id was set (a service, or no audit support).
    if (loginUid >> audited && audited >= 0 && audited < 4294967295LL) {
        uid = static_cast<uid_t>(audited);
    }
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::string SyslogMessage(const Change& change, const std::string& hostName, long pid,
                          const std::string& timestamp) {
    const Names names = NamesOf(change.kind);
    // For example: <13>1 <timestamp> printhost kitectl 4242 setting [corvane@32473
    // message_id="..." server="..." ...] followed by the readable message. An empty program
    // becomes "-".
    std::string message = "<" + std::to_string(kFacilityUser * 8 + Priority(change)) + ">1 " +
                          timestamp + " " + hostName + " " +
                          (change.program.empty() ? "-" : Printable(change.program)) + " " +
                          std::to_string(pid) + " " + names.syslogId + " [" + kStructuredDataId +
                          " message_id=\"" + names.messageId + "\"";
    for (const Field& field : FieldsOf(change)) {
        message += std::string(" ") + field.parameter + "=\"" + ParameterValue(field.value) + "\"";
    }
    return message + "] " + MessageOf(change);
}

// Syslog is tried only when the journal path returns false. Nothing is thrown or returned as an
// error: the caller learns only the Sink.
Sink Write(const Change& change) {
    if (SendToJournal(change)) return Sink::kJournal;
    if (SendToSyslog(change)) return Sink::kSyslog;
    return Sink::kNowhere;
}

std::optional<Change> JobRemovalChange(const std::string& program, const std::string& command,
                                       const std::string& operatorName, const std::string& server,
                                       int port, const JobRemoval& removal) {
    // Only a removal that was sent, and either done or unanswered, makes an entry. kNotSent is
    // recorded with the result "no answer".
    if (removal.outcome != RemovalOutcome::kRemoved &&
        removal.outcome != RemovalOutcome::kNotSent) {
        return std::nullopt;
    }
    const JobInHand& job = removal.job;
    Change change;
    change.kind = Kind::kJobRemoval;
    change.program = program;
    change.command = command;
    change.server = server;
    change.serial = removal.answer.reading.identity.SerialText();
    // Gives e.g. "ports.LPT2.job"; a port number without a name gives "ports..job". newValue stays
    // empty, so the message shows "old -> -".
    change.field =
        std::string("ports.") + (PortName(port) != nullptr ? PortName(port) : "") + ".job";
    change.oldValue = job.file + " (user " + job.user + ", host " + job.host + ")";
    change.result = removal.outcome == RemovalOutcome::kRemoved ? Done() : NoAnswer();
    change.operatorName = operatorName;
    return change;
}

void RecordWebCancel(const std::string& operatorName, const std::string& server, int port,
                     const JobRemoval& removal) {
    // Records the removal under the fixed program "kitewatch" and command "cancel"; nothing is
    // written when JobRemovalChange gives no entry.
    if (auto change =
            JobRemovalChange("kitewatch", "cancel", operatorName, server, port, removal)) {
        Write(*change);
    }
}

}  // namespace device::change_record
