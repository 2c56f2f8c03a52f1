#include "kitectl/number_option.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "device/printable.h"

namespace kitectl {
namespace {

// Digits, a decimal point, an exponent and a sign: nothing else may appear, so that
// from_chars cannot read "nan", "inf" or a hexadecimal number.
bool PlainDecimal(std::string_view text, bool whole) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        if (digit || c == '-') continue;
        if (whole) return false;
        if (c != '.' && c != 'e' && c != 'E' && c != '+') return false;
    }
    return text.front() != '+';
}

// "0.01", "3600", "1000000": as typed, never in exponent form.
std::string Shown(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    if (std::strchr(text, 'e') != nullptr) std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

std::optional<double> ReadNumber(std::string_view text, const NumberRule& rule) {
    if (!PlainDecimal(text, rule.whole)) return std::nullopt;
    const char* end = text.data() + text.size();
    double value = 0;
    if (rule.whole) {
        long long whole = 0;
        const auto [stop, error] = std::from_chars(text.data(), end, whole);
        if (error != std::errc() || stop != end) return std::nullopt;
        value = static_cast<double>(whole);
    } else {
        const auto [stop, error] = std::from_chars(text.data(), end, value);
        if (error != std::errc() || stop != end) return std::nullopt;
    }
    if (!std::isfinite(value) || value < rule.min || value > rule.max) return std::nullopt;
    return value;
}

std::string NumberExpected(const NumberRule& rule) {
    return std::string(rule.whole ? "a whole number of " : "a number of ") + rule.unit + " from " +
           Shown(rule.min) + " to " + Shown(rule.max);
}

CLI::Validator NumberCheck(const NumberRule& rule) {
    // The range is in the option's description; the help shows nothing more.
    return CLI::Validator(
        [rule](std::string& text) -> std::string {
            if (ReadNumber(text, rule)) return {};
            return NumberExpected(rule) + ", not '" + device::Printable(text) + "'";
        },
        "");
}

}  // namespace kitectl
