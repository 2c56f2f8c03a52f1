// The forms of a whole long queue state reply (04 QUEUE LF) that the simulator's
// benchmark counts as an answer: corvane-sim's (its first line, then the job table when
// a job is there) and LPRng lpd's. Anything else is a malformed reply.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bench {

enum class ReplyForm {
    kSimLongState,    ///< corvane-sim's long state, and the floor's copy of it
    kLprngLongState,  ///< LPRng lpd's long status of the queue
};

namespace reply_form_detail {

// The reply's lines without their line feeds; false when it does not end with one.
inline bool SplitLines(std::string_view reply, std::vector<std::string_view>& lines) {
    if (reply.empty() || reply.back() != '\n') return false;
    while (!reply.empty()) {
        const std::size_t end = reply.find('\n');
        lines.push_back(reply.substr(0, end));
        reply.remove_prefix(end + 1);
    }
    return true;
}

// "F from host H for user U at HH:MM:SS": a file, then one word each for host, user and
// time.
inline bool NamesJob(std::string_view rest) {
    const std::size_t from = rest.find(" from host ");
    if (from == std::string_view::npos || from == 0) return false;
    rest.remove_prefix(from + 11);
    const std::size_t user = rest.find(" for user ");
    if (user == std::string_view::npos || user == 0) return false;
    rest.remove_prefix(user + 10);
    const std::size_t at = rest.find(" at ");
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view time = rest.substr(at + 4);
    return time.size() == 8 && time[2] == ':' && time[5] == ':';
}

// A line of the job table: a rank (active, 1st, 2nd, ...), then owner, number, file and
// "N bytes" at its end.
inline bool IsJobLine(std::string_view line) {
    const bool ranked =
        line.starts_with("active ") || (!line.empty() && line[0] >= '1' && line[0] <= '9' &&
                                        (line.find("st ") != std::string_view::npos ||
                                         line.find("nd ") != std::string_view::npos ||
                                         line.find("rd ") != std::string_view::npos ||
                                         line.find("th ") != std::string_view::npos));
    return ranked && line.ends_with(" bytes");
}

}  // namespace reply_form_detail

inline bool HasForm(std::string_view reply, ReplyForm form, std::string_view queue) {
    using namespace reply_form_detail;
    std::vector<std::string_view> lines;
    if (!SplitLines(reply, lines)) return false;
    const std::string_view first = lines.front();
    if (form == ReplyForm::kLprngLongState) {
        // "Printer: lpt1@host", then the queue's state; an unknown queue is reported on
        // the same line as " - ERROR: ...".
        const std::string head = "Printer: " + std::string(queue) + "@";
        return first.starts_with(head) && reply.find("ERROR") == std::string_view::npos &&
               lines.size() >= 2;
    }
    if (first == "No entries" || first == "It is offline; no entries" ||
        first == "It is paper_out; no entries") {
        return lines.size() == 1;
    }
    std::string_view rest;
    for (const std::string_view lead : {"It is printing file ", "It is offline and holds the file ",
                                        "It is paper_out and holds the file "}) {
        if (first.starts_with(lead)) rest = first.substr(lead.size());
    }
    if (rest.empty() || !NamesJob(rest)) return false;
    // A job is in hand: the table's header, then at least that job.
    if (lines.size() < 3 || !lines[1].starts_with("Rank   Owner      Job  File")) return false;
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (!IsJobLine(lines[i])) return false;
    }
    return true;
}

}  // namespace bench
