// The simulator's reading and writing of plain text, for its files, command lines and
// protocols alike: numbers (the whole text, nothing before or after), words, parts and
// lines, names made safe to keep and show, and the percent encoding of the admin
// protocol and the state file.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace sim {

/// Reads the whole of `text` as a number of `T`, as std::from_chars reads it (decimal
/// digits for an integer, no sign for an unsigned one, no blanks); false when the text
/// is empty, holds anything more, or does not fit (`value` then means nothing).
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

/// True when `text` is one or more ASCII digits.
bool IsDigits(std::string_view text);

/// The words of `text`: the runs of characters between any of `blanks`, none empty.
std::vector<std::string_view> SplitWords(std::string_view text, std::string_view blanks);

/// The parts of `text` between each `separator`, empty ones included: "a,,b" is "a",
/// "", "b"; an empty text is one empty part.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

/// The lines of `text`, each without its line feed. A line feed at the end ends the last
/// line (it begins no empty one); an empty text has no lines.
std::vector<std::string_view> SplitLines(std::string_view text);

/// True when `text` holds a control character (below 0x20, or 0x7F).
bool HasControlCharacter(std::string_view text);

/// A text from outside made safe to store and show: control characters become '?',
/// cut to `limit` characters.
std::string CleanText(std::string_view text, std::size_t limit);

/// Every byte that is a blank, a control character, not ASCII, '%' or '=' written as
/// %XX (two upper-case hex digits): a word that survives splitting at blanks and at '='.
std::string PercentEncode(std::string_view text);
/// The text of an encoded word; false when a '%' is not followed by two hex digits.
bool PercentDecode(std::string_view text, std::string& out);

}  // namespace sim
