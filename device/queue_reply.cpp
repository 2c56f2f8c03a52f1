#include "queue_reply.h"

#include <algorithm>
#include <cstring>
#include <string_view>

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

}  // namespace

QueueState ReadQueueState(const char* reply) {
    QueueState state;
    state.text = std::string_view(reply, ::strnlen(reply, kReplyTextMax));
    const Row* row = RowOf(state.text);
    if (row == nullptr) return state;
    state.condition = row->condition;
    if (row->fileOffset == 0) return state;

    state.jobInHand = true;
    const std::string_view text = state.text;
    const std::size_t from = text.find(" from ");
    if (from == std::string_view::npos) {
        if (row->fileOffset < text.size()) state.file = text.substr(row->fileOffset);
    } else {
        if (from > row->fileOffset) {
            state.file = text.substr(row->fileOffset, from - row->fileOffset);
        }
        TailScanner(text.substr(from)).Scan(state.host, state.user, state.time);
    }
    return state;
}

QueueDisplay ReadQueueReply(const char* reply) {
    QueueDisplay display;
    const QueueState state = ReadQueueState(reply);
    const Row* row = RowOf(state.text);
    if (row == nullptr) {
        CopyCut(display.editText, state.text, kReplyTextMax);
        return display;
    }
    CopyCut(display.editText, row->editText, kReplyTextMax);
    if (!state.jobInHand) return display;

    MakeItem(display.items[0], "File: ", state.file);
    MakeItem(display.items[1], "User: ", state.user);
    MakeItem(display.items[2], "Host: ", state.host);
    MakeItem(display.items[3], "Time: ", state.time);
    CopyCut(display.items[4], kDeleteItem, kItemMax);
    display.itemCount = kJobItemCount;
    return display;
}

}  // namespace device
