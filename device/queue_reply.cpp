#include "device/queue_reply.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace device {
namespace {

struct Row {
    std::string_view beginning;
    QueueCondition condition;
    std::size_t fileOffset;  // 0: no job items
    const char* editText;
};

constexpr Row kRows[] = {
    {"It is printing file ", QueueCondition::kPrinting, 20, "Printing ..."},
    {"It is offline ", QueueCondition::kOffLine, 33, "Off Line ..."},
    {"It is paper_out ", QueueCondition::kPaperOut, 35, "Paper Out ..."},
    {"Waiting for NOVELL job ", QueueCondition::kReady, 0, "Ready for jobs"},
    {"No entries", QueueCondition::kReady, 0, "Ready for jobs"},
};

const Row* RowOf(std::string_view text) {
    for (const Row& candidate : kRows) {
        if (text.substr(0, candidate.beginning.size()) == candidate.beginning) return &candidate;
    }
    return nullptr;
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Copies at most `max` characters of `text` into `out` with a terminator.
template <std::size_t N>
void CopyCut(std::array<char, N>& out, std::string_view text, std::size_t max) {
    static_assert(N >= 1);
    const std::size_t n = std::min({text.size(), max, N - 1});
    std::copy_n(text.begin(), n, out.begin());
    out[n] = '\0';
}

// "Label: " followed by the value cut to 33 characters.
void MakeItem(ItemText& item, std::string_view label, std::string_view value) {
    std::array<char, kValueMax + 1> cut{};
    CopyCut(cut, value, kValueMax);
    const std::string_view shown(cut.data());
    std::size_t n = 0;
    for (const char c : label) item[n++] = c;
    for (const char c : shown) item[n++] = c;
    item[n] = '\0';
}

// Reads input in the manner of sscanf with the pattern
// " from host %s for user %s at %s\n": white space in the pattern matches any run of
// white space, literal characters must match one by one, each %s skips white space and
// takes one run of other characters. Stops at the first mismatch; fields not reached
// stay empty.
class TailScanner {
  public:
    explicit TailScanner(std::string_view input) : input_(input) {}

    void Scan(std::string_view& host, std::string_view& user, std::string_view& time) {
        if (!Literal("from") || !Literal("host") || !Field(host)) return;
        if (!Literal("for") || !Literal("user") || !Field(user)) return;
        if (!Literal("at")) return;
        Field(time);
    }

  private:
    void SkipSpace() {
        while (pos_ < input_.size() && IsSpace(input_[pos_])) ++pos_;
    }
    // White space, then the word's characters one by one.
    bool Literal(std::string_view word) {
        SkipSpace();
        for (const char c : word) {
            if (pos_ >= input_.size() || input_[pos_] != c) return false;
            ++pos_;
        }
        return true;
    }
    bool Field(std::string_view& out) {
        SkipSpace();
        const std::size_t start = pos_;
        while (pos_ < input_.size() && !IsSpace(input_[pos_])) ++pos_;
        if (pos_ == start) return false;
        out = input_.substr(start, pos_ - start);
        return true;
    }

    std::string_view input_;
    std::size_t pos_ = 0;
};

// The file name from `fileOffset` to the first " from ", and host, user and time scanned
// from there.
void ReadJobFields(std::string_view text, std::size_t fileOffset, QueueState& state) {
    const std::size_t from = text.find(" from ");
    if (from == std::string_view::npos) {
        if (fileOffset < text.size()) state.file = text.substr(fileOffset);
        return;
    }
    if (from > fileOffset) state.file = text.substr(fileOffset, from - fileOffset);
    TailScanner(text.substr(from)).Scan(state.host, state.user, state.time);
}

// A port that holds no job but cannot print, as a daemon says it on its first line.
const QueueCondition* IdleConditionOf(std::string_view text) {
    static constexpr std::pair<std::string_view, QueueCondition> kIdle[] = {
        {"It is offline; no entries", QueueCondition::kOffLine},
        {"It is paper_out; no entries", QueueCondition::kPaperOut},
    };
    for (const auto& [beginning, condition] : kIdle) {
        if (text.substr(0, beginning.size()) == beginning) return &condition;
    }
    return nullptr;
}

// The next blank-separated word of `line` from `pos` on (empty at its end).
std::string_view NextWord(std::string_view line, std::size_t& pos) {
    while (pos < line.size() && IsSpace(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !IsSpace(line[pos])) ++pos;
    return line.substr(start, pos - start);
}

// One listing line: rank, owner and number, then the file name up to the size, which is
// the last two words ("1200 bytes").
ListedJob ReadListedJob(std::string_view line) {
    ListedJob job;
    std::size_t pos = 0;
    job.rank = NextWord(line, pos);
    job.owner = NextWord(line, pos);
    job.number = NextWord(line, pos);
    std::size_t last = line.find_last_not_of(" \t\r");
    std::string_view rest =
        line.substr(pos, last == std::string_view::npos || last < pos ? 0 : last + 1 - pos);
    const std::size_t unit = rest.find_last_of(" \t");
    if (unit != std::string_view::npos) {
        const std::size_t count = rest.substr(0, unit).find_last_of(" \t");
        if (count != std::string_view::npos) {
            job.size = rest.substr(count + 1);
            rest = rest.substr(0, count);
        }
    }
    const std::size_t first = rest.find_first_not_of(" \t");
    const std::size_t end = rest.find_last_not_of(" \t");
    if (first != std::string_view::npos) job.file = rest.substr(first, end + 1 - first);
    return job;
}

// The queue listed after the first line: the lines after the "Rank" heading that hold
// anything but blanks.
void ReadListing(std::string_view rest, std::vector<ListedJob>& jobs) {
    bool listing = false;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!listing) {
            listing = line.substr(0, 4) == "Rank";
            continue;
        }
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) {
            jobs.push_back(ReadListedJob(line));
        }
    }
}

// The first line's condition, and the row of its beginning (null for none).
QueueState ConditionOf(std::string_view reply, const Row** row) {
    QueueState state;
    state.text = reply.substr(0, reply.find('\n'));
    *row = RowOf(state.text);
    if (*row != nullptr) {
        state.condition = (*row)->condition;
        state.jobInHand = (*row)->fileOffset != 0;
    } else if (const QueueCondition* idle = IdleConditionOf(state.text)) {
        state.condition = *idle;
    }
    return state;
}

}  // namespace

QueueState ReadQueueCondition(std::string_view reply) {
    const Row* row = nullptr;
    return ConditionOf(reply, &row);
}

QueueState ReadQueueState(std::string_view reply) {
    const Row* row = nullptr;
    QueueState state = ConditionOf(reply, &row);
    if (state.jobInHand) ReadJobFields(state.text, row->fileOffset, state);
    if (state.text.size() < reply.size()) {
        ReadListing(reply.substr(state.text.size() + 1), state.jobs);
    }
    return state;
}

QueueDisplay ReadQueueReply(const char* reply) {
    QueueDisplay display;
    // The one receive is read whole: the file name runs to the first " from " anywhere in
    // it, as the dialog has always read it.
    QueueState state;
    state.text = std::string_view(reply, ::strnlen(reply, kReplyTextMax));
    const Row* row = RowOf(state.text);
    if (row == nullptr) {
        CopyCut(display.editText, state.text, kReplyTextMax);
        return display;
    }
    CopyCut(display.editText, row->editText, kReplyTextMax);
    if (row->fileOffset == 0) return display;
    ReadJobFields(state.text, row->fileOffset, state);

    MakeItem(display.items[0], "File: ", state.file);
    MakeItem(display.items[1], "User: ", state.user);
    MakeItem(display.items[2], "Host: ", state.host);
    MakeItem(display.items[3], "Time: ", state.time);
    CopyCut(display.items[4], kDeleteItem, kItemMax);
    display.itemCount = kJobItemCount;
    return display;
}

}  // namespace device
