#include "lpd_protocol.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace sim {
namespace {

std::vector<std::string> SplitBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string JobTail(const Job& job) {
    return ReportedFile(job.file) + " from host " + ReportedWord(job.host) + " for user " +
           ReportedWord(job.user) + " at " + ClockText(job.received);
}

}  // namespace

std::optional<LpdLine> ParseLpdLine(std::string_view line) {
    if (line.empty()) return std::nullopt;
    LpdLine parsed;
    parsed.code = static_cast<std::uint8_t>(line[0]);
    std::vector<std::string> words = SplitBlanks(line.substr(1));
    if (words.empty()) return std::nullopt;
    parsed.queue = std::move(words.front());
    parsed.operands.assign(std::make_move_iterator(words.begin() + 1),
                           std::make_move_iterator(words.end()));
    return parsed;
}

std::optional<FileAnnouncement> ParseFileAnnouncement(std::string_view operands) {
    const std::vector<std::string> words = SplitBlanks(operands);
    if (words.size() != 2 || !AllDigits(words[0]) || words[0].size() > 12) return std::nullopt;
    FileAnnouncement announcement;
    std::from_chars(words[0].data(), words[0].data() + words[0].size(), announcement.count);
    announcement.name = CleanText(words[1], kMaxJobText);
    return announcement;
}

ControlFileInfo ParseControlFile(std::string_view text) {
    ControlFileInfo info;
    std::string title;
    std::string sourceName;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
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
                if (sourceName.empty()) sourceName = CleanText(value, kMaxJobText);
                break;
            default:
                // Lower-case letters are print commands naming a data file (RFC 1179:
                // c d f g l n o p r t v); U (unlink) names it too but prints nothing.
                if (line[0] >= 'a' && line[0] <= 'z') {
                    std::string name = CleanText(value, kMaxJobText);
                    if (std::find(info.dataFiles.begin(), info.dataFiles.end(), name) !=
                        info.dataFiles.end()) {
                        break;
                    }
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

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

std::string ReportedFile(std::string_view file) {
    std::string shown(file);
    for (std::size_t at = shown.find(" from "); at != std::string::npos;
         at = shown.find(" from ", at + 1)) {
        shown[at + 5] = '_';
    }
    return shown;
}

std::string ReportedWord(std::string_view name) {
    std::string shown(name);
    std::replace(shown.begin(), shown.end(), ' ', '_');
    return shown;
}

std::string CleanText(std::string_view text, std::size_t limit) {
    std::string clean(text.substr(0, limit));
    for (char& c : clean) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return clean;
}

std::string LongStateLine(const Port& port) {
    const char* condition = port.offline ? "offline" : port.paperOut ? "paper_out" : nullptr;
    if (port.queue.empty()) {
        return condition == nullptr ? "No entries\n"
                                    : std::string("It is ") + condition + "; no entries\n";
    }
    const Job& job = port.queue.front();
    if (condition == nullptr) return "It is printing file " + JobTail(job) + "\n";
    return std::string("It is ") + condition + " and holds the file " + JobTail(job) + "\n";
}

std::string ShortStateLine(const Port& port, std::string_view queue) {
    std::string line(queue);
    if (port.queue.empty()) {
        line += port.offline    ? ": offline, no entries\n"
                : port.paperOut ? ": paper_out, no entries\n"
                                : ": no entries\n";
        return line;
    }
    const std::size_t n = port.queue.size();
    const std::string jobs = std::to_string(n) + (n == 1 ? " job" : " jobs");
    if (port.offline) return line + ": offline, " + jobs + "\n";
    if (port.paperOut) return line + ": paper_out, " + jobs + "\n";
    return line + ": printing " + ReportedFile(port.queue.front().file) + ", " + jobs + "\n";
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
    for (std::size_t i = 0; i < port.queue.size(); ++i) {
        const Job& job = port.queue[i];
        if (!root && job.user != agent) continue;
        for (std::size_t k = 1; k < operands.size(); ++k) {
            const std::string& item = operands[k];
            const bool match = item == "-" || item == "all" ||
                               (AllDigits(item) && item.size() <= 9 &&
                                static_cast<std::uint32_t>(std::stoul(item)) == job.number) ||
                               (!AllDigits(item) && item == job.user);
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
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace sim
