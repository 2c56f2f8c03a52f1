/*
 * Parses and writes monitoring threshold ranges. ParseDecimal admits only a sign, digits and one
 * dot before handing the text to from_chars. ParseThresholdRange splits the text at the first
 * colon to fill a ThresholdRange, and Alerts tests a value against it. Text writes the range back
 * through PerformanceNumber, which prints fixed notation with trailing zeros trimmed.
 */
#include "kitectl/threshold_range.h"

#include <charconv>
#include <cmath>

namespace kitectl {

std::optional<double> ParseDecimal(std::string_view text) {
    std::size_t at = 0;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    bool digit = false;
    bool dot = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digit = true;
        } else if (text[i] == '.' && !dot) {
            dot = true;
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or dot, such as "-" or "+.", has no digit and is refused here.
    if (!digit) return std::nullopt;
    // from_chars takes no '+' and reads the C locale's form whatever the program's.
    const std::string_view unsigned_ = text.substr(text[0] == '+' ? 1 : 0);
    double value = 0;
    const auto [end, error] = std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(),
                                              value, std::chars_format::fixed);
    // The whole text must be consumed and the value finite.
    if (error != std::errc() || end != unsigned_.data() + unsigned_.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool ThresholdRange::Alerts(double value) const {
    // For "10:20", 25 is outside the range and alerts; for "@10:20", 15 is inside and alerts.
    const bool within = (startInfinite || value >= start) && (endInfinite || value <= end);
    return inside ? within : !within;
}

std::string ThresholdRange::Text() const {
    std::string text = inside ? "@" : "";
    // The start as written decides whether it may be left out: -0.0000001 is written "0",
    // and "0:5" reads back as "5".
    const std::string startText = PerformanceNumber(start);
    if (startInfinite) {
        text += "~:";
    } else if (startText != "0" || endInfinite || inside) {
        text += startText + ":";
    }
    if (!endInfinite) text += PerformanceNumber(end);
    return text;
}

std::optional<ThresholdRange> ParseThresholdRange(std::string_view text, std::string* why) {
    const auto fail = [why](const char* reason) -> std::optional<ThresholdRange> {
        if (why != nullptr) *why = reason;
        return std::nullopt;
    };
    ThresholdRange range;
    if (!text.empty() && text[0] == '@') {
        range.inside = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return fail("a range is needed: N, N:, ~:N, N:M or @N:M");
    // Only the first colon splits, so "1:2:3" leaves "2:3" as the end, which ParseDecimal refuses.
    const std::size_t colon = text.find(':');
    std::string_view startText;
    std::string_view endText = text;
    if (colon != std::string_view::npos) {
        startText = text.substr(0, colon);
        endText = text.substr(colon + 1);
    }
    if (startText == "~") {
        range.startInfinite = true;
    } else if (!startText.empty()) {
        const auto start = ParseDecimal(startText);
        if (!start) return fail("the start is not a decimal number");
        range.start = *start;
    }
    // "5:" has an empty end after the colon and becomes +infinity; "5" has no colon, so it is the
    // end, with the start left at 0.
    if (endText.empty() && colon != std::string_view::npos) {
        range.endInfinite = true;
    } else {
        const auto end = ParseDecimal(endText);
        if (!end)
            return fail(endText == "~" ? "~ stands only for the start"
                                       : "the end is not a decimal number");
        range.end = *end;
    }
    // An infinite end is never compared, so "~:-5" and "5:" are both accepted.
    if (!range.startInfinite && !range.endInfinite && range.start > range.end) {
        return fail("the start is above the end");
    }
    return range;
}

std::string PerformanceNumber(double value, int decimals) {
    // The largest double written whole: 309 digits, a sign, a dot and the decimals.
    char text[400];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) return "0";
    std::string_view written(text, static_cast<std::size_t>(end - text));
    // Zeros are trimmed only after a dot, so 100 stays "100" while 0.250000 becomes "0.25".
    if (written.find('.') != std::string_view::npos) {
        while (written.back() == '0') written.remove_suffix(1);
        if (written.back() == '.') written.remove_suffix(1);
    }
    // -0.0000001 at 6 decimals is written "-0.000000", trimmed to "-0", and returned as "0".
    if (written == "-0") return "0";
    return std::string(written);
}

}  // namespace kitectl
