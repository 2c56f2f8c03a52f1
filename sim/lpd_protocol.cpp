/*
 * Parses the line printer daemon's command lines, file announcements and control files, and builds
 * the queue state replies and remove selections from a Port's queue. Every client-supplied name
 * goes through ReportedFile or ReportedWord before it lands beside the server's own words, and
 * JobTable gives the rows under both state forms. No state is kept between calls.
 */
#include "sim/lpd_protocol.h"

#include <algorithm>
#include <ctime>

#include "sim/text.h"

namespace sim {
namespace {

// Command lines and subcommand lines separate their words by blanks and tabs.
constexpr std::string_view kBlanks = " \t";

// The tail shared by every "printing" and "holds the file" first line; T is one HH:MM:SS word.
std::string JobTail(const PrintJob& job) {
    return ReportedFile(job.file) + " from host " + ReportedWord(job.host) + " for user " +
           ReportedWord(job.user) + " at " + ClockText(job.received);
}

// "1st", "2nd", "3rd", "4th", ... "11th", "12th", "13th", "21st", ...
std::string Ordinal(std::size_t n) {
    // Eleven to thirteen take "th" whatever their last digit: 112 gives lastTwo 12 and "112th",
    // while 122 gives last digit 2 and "122nd".
    const std::size_t lastTwo = n % 100;
    const char* suffix = lastTwo >= 11 && lastTwo <= 13 ? "th"
                         : n % 10 == 1                  ? "st"
                         : n % 10 == 2                  ? "nd"
                         : n % 10 == 3                  ? "rd"
                                                        : "th";
    return std::to_string(n) + suffix;
}

}  // namespace

std::optional<LpdLine> ParseLpdLine(std::string_view line) {
    if (line.empty()) return std::nullopt;
    LpdLine parsed;
    // The first byte is the code whatever its value; the queue is the first word after it, so a
    // line of the code alone, or the code and blanks, yields nothing.
    parsed.code = static_cast<std::uint8_t>(line[0]);
    const std::vector<std::string_view> words = SplitWords(line.substr(1), kBlanks);
    if (words.empty()) return std::nullopt;
    parsed.queue = words.front();
    parsed.operands.assign(words.begin() + 1, words.end());
    return parsed;
}

std::optional<FileAnnouncement> ParseFileAnnouncement(std::string_view operands) {
    const std::vector<std::string_view> words = SplitWords(operands, kBlanks);
    FileAnnouncement announcement;
    // Exactly a count and a name are required; at most 12 characters keep the count below 10^12,
    // well inside 64 bits.
    if (words.size() != 2 || words[0].size() > 12 || !ParseNumber(words[0], announcement.count)) {
        return std::nullopt;
    }
    announcement.name = CleanText(words[1], kMaxJobText);
    return announcement;
}

ControlFileInfo ParseControlFile(std::string_view text) {
    ControlFileInfo info;
    std::string title;
    std::string sourceName;
    for (const std::string_view line : SplitLines(text)) {
        // A line needs a letter and at least one value character; shorter ones are skipped.
        if (line.size() < 2) continue;
        const std::string_view value = line.substr(1);
        switch (line[0]) {
            case 'H':
                info.host = CleanText(value, kMaxJobText);
                break;
            case 'P':
                info.user = CleanText(value, kMaxJobText);
                break;
            case 'J':
                title = CleanText(value, kMaxJobText);
                break;
            case 'N':
                // Only the first N line counts, whereas later H, P and J lines overwrite earlier
                // ones.
                if (sourceName.empty()) sourceName = CleanText(value, kMaxJobText);
                break;
            default:
                // Lower-case letters are print commands naming a data file (RFC 1179:
                // c d f g l n o p r t v); U (unlink) names it too but prints nothing.
                if (line[0] >= 'a' && line[0] <= 'z') {
                    std::string name = CleanText(value, kMaxJobText);
                    // A name repeated under another letter (l and p for the same file) is listed
                    // once and does not count toward the cap.
                    if (std::find(info.dataFiles.begin(), info.dataFiles.end(), name) !=
                        info.dataFiles.end()) {
                        break;
                    }
                    // A 53rd distinct name is dropped and flags the job, which the receiving side
                    // refuses whole.
                    if (info.dataFiles.size() >= kMaxDataFilesPerJob) {
                        info.tooManyDataFiles = true;
                    } else {
                        info.dataFiles.push_back(std::move(name));
                    }
                }
                break;
        }
    }
    if (!sourceName.empty()) {
        info.file = sourceName;
    } else if (!title.empty()) {
        info.file = title;
    } else if (!info.dataFiles.empty()) {
        info.file = info.dataFiles.front();
    }
    return info;
}

std::optional<std::uint32_t> JobNumberFromControlName(std::string_view name) {
    // "cfA" then the number (three digits in RFC 1179, more in some clients).
    if (name.size() < 4 || name.substr(0, 2) != "cf") return std::nullopt;
    // Index 2, the job letter, is skipped unchecked: "cfA123host" reads 1, 2, 3 and stops at 'h',
    // giving 123. At most six digits are read, so the number stays at or below 999999; "cfAx"
    // yields nothing.
    std::size_t i = 3;
    std::uint32_t number = 0;
    std::size_t digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 6) {
        number = number * 10 + static_cast<std::uint32_t>(name[i] - '0');
        ++i;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    return number;
}

std::string ReportedFile(std::string_view file) {
    if (file.empty()) return "-";
    // The name stands between two blanks of the reply ("file F from"): a "from" at its
    // start or end makes " from " with them, as one inside it does.
    std::string shown = " " + std::string(file) + " ";
    // Searching again from at + 1 also catches overlapping matches. Trace "x from": shown " x from
    // ", match at 2 turns index 7 into '_', giving " x from_"; the end is no longer a blank, so
    // only the leading one is cut, leaving "x from_".
    for (std::size_t at = shown.find(" from "); at != std::string::npos;
         at = shown.find(" from ", at + 1)) {
        shown[at + 5] = '_';
    }
    if (shown.back() == ' ') shown.pop_back();
    return shown.substr(1);
}

std::string ReportedWord(std::string_view name) {
    if (name.empty()) return "-";  // an empty word would let the next one take its place
    std::string shown(name);
    std::replace(shown.begin(), shown.end(), ' ', '_');
    return shown;
}

std::string LongStateReply(const Port& port) {
    // Offline wins over paper out when both are set; no condition means the port is printing.
    const char* condition = port.offline ? "offline" : port.paperOut ? "paper_out" : nullptr;
    if (port.queue.empty()) {
        return condition == nullptr ? "No entries\n"
                                    : std::string("It is ") + condition + "; no entries\n";
    }
    const PrintJob& job = port.queue.front();
    const std::string first =
        condition == nullptr
            ? "It is printing file " + JobTail(job) + "\n"
            : std::string("It is ") + condition + " and holds the file " + JobTail(job) + "\n";
    return first + JobTable(port);
}

std::string ShortStateReply(const Port& port, std::string_view queue) {
    std::string line(queue);
    if (port.queue.empty()) {
        line += port.offline    ? ": offline, no entries\n"
                : port.paperOut ? ": paper_out, no entries\n"
                                : ": no entries\n";
        return line;
    }
    const std::size_t n = port.queue.size();
    const std::string jobs = std::to_string(n) + (n == 1 ? " job" : " jobs");
    if (port.offline) {
        line += ": offline, " + jobs + "\n";
    } else if (port.paperOut) {
        line += ": paper_out, " + jobs + "\n";
    } else {
        line += ": printing " + ReportedFile(port.queue.front().file) + ", " + jobs + "\n";
    }
    return line + JobTable(port);
}

std::string JobTable(const Port& port) {
    if (port.queue.empty()) return {};
    // Columns as a line printer daemon's queue listing has them; a longer name pushes
    // the rest of its line along, one blank after it.
    const auto column = [](std::string& line, const std::string& text, std::size_t width) {
        line += text;
        line.append(text.size() < width ? width - text.size() : 1, ' ');
    };
    const bool printing = !port.offline && !port.paperOut;
    std::string table = "Rank   Owner      Job  File                                 Total Size\n";
    table.reserve(table.size() * (port.queue.size() + 1));
    for (std::size_t i = 0; i < port.queue.size(); ++i) {
        const PrintJob& job = port.queue[i];
        std::string line;
        // Printing: row 0 "active", row 1 "1st"; not printing, no job is active, so row 0 is
        // "1st", row 1 "2nd".
        column(line, printing && i == 0 ? "active" : Ordinal(printing ? i : i + 1), 7);
        column(line, ReportedWord(job.user), 11);
        column(line, std::to_string(job.number), 5);
        column(line, ReportedFile(job.file), 37);
        table += line + std::to_string(job.size) + " bytes\n";
    }
    return table;
}

std::vector<std::size_t> JobsToRemove(const Port& port, const std::vector<std::string>& operands) {
    std::vector<std::size_t> chosen;
    if (port.queue.empty()) return chosen;
    if (operands.empty()) {
        chosen.push_back(0);
        return chosen;
    }
    const std::string& agent = operands.front();
    const bool root = agent == "root";
    if (operands.size() == 1) {
        if (root || port.queue.front().user == agent) chosen.push_back(0);
        return chosen;
    }
    // Jobs are visited in queue order and each added at most once (the break), so indexes come out
    // ascending without duplicates.
    for (std::size_t i = 0; i < port.queue.size(); ++i) {
        const PrintJob& job = port.queue[i];
        if (!root && job.user != agent) continue;
        for (std::size_t k = 1; k < operands.size(); ++k) {
            const std::string& item = operands[k];
            // A number of more than nine digits names no job (nor a user).
            std::uint32_t number = 0;
            // Nine digits stay below 4294967295, so a uint32 cannot overflow; an all-digit operand
            // is only ever a job number, never a user.
            const bool match = item == "-" || item == "all" ||
                               (IsDigits(item) && item.size() <= 9 && ParseNumber(item, number) &&
                                number == job.number) ||
                               (!IsDigits(item) && item == job.user);
            if (match) {
                chosen.push_back(i);
                break;
            }
        }
    }
    return chosen;
}

std::string ClockText(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    // Sixteen bytes hold the eight characters of HH:MM:SS and the terminating zero.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace sim
