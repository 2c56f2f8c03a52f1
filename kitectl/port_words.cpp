/*
 * Reads the words of kitectl's options strictly: on/off switches, parallel speeds S1 to S5, and
 * baud rates, each returning a sentinel (-1 or 0) for anything refused. Speeds and rates are
 * checked against the device code tables, and BaudRateList walks the same table codes as
 * BaudRateOf, so messages list exactly the rates it accepts.
 */
#include "kitectl/port_words.h"

#include <algorithm>
#include <cctype>

#include "device/code_tables.h"

namespace kitectl {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

int SwitchOf(const std::string& word) {
    const std::string upper = Upper(word);
    if (upper == "ON") return 1;
    if (upper == "OFF") return 0;
    return -1;
}

int SpeedCodeOf(const std::string& word) {
    const std::string upper = Upper(word);
    // Only the exact forms S1 to S5 reach the table lookup: "s3" becomes "S3" and passes, while
    // "S6" and "S10" return -1.
    if (upper.size() != 2 || upper[0] != 'S' || upper[1] < '1' || upper[1] > '5') return -1;
    return device::SpeedCodeOfText(upper.c_str());
}

std::uint16_t BaudRateOf(const std::string& word) {
    // Digits only, at most five, so stoul cannot throw; the cast to 16 bits happens only after the
    // rate matched a table entry, so "99999" is refused rather than wrapped.
    if (word.empty() || word.size() > 5) return 0;
    if (!std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return 0;
    }
    const auto rate = static_cast<std::uint32_t>(std::stoul(word));
    for (int code = 1; code <= 8; ++code) {
        if (device::BaudRateOfCode(code) == rate) return static_cast<std::uint16_t>(rate);
    }
    return 0;
}

bool SplitAssignment(const std::string& text, std::string* port, std::string* value) {
    // Splits at the first '=': "P1=a=b" gives port "P1" and value "a=b"; either side may be empty.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    *port = text.substr(0, equals);
    *value = text.substr(equals + 1);
    return true;
}

std::string BaudRateList() {
    std::string list;
    for (int code = 1; code <= 8; ++code) {
        if (!list.empty()) list += ", ";
        list += std::to_string(device::BaudRateOfCode(code));
    }
    return list;
}

}  // namespace kitectl
