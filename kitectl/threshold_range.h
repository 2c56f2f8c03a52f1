// A threshold range as the monitoring plugin guidelines write it, and the numbers of
// performance data.
//
//   [@]START:END   START and END decimal numbers, START not above END
//   END            the same as 0:END
//   START:         END is +infinity
//   ~:END          START is -infinity
//
// A value outside the range alerts (both ends belong to the range); with '@' a value
// inside it alerts. So "10" alerts below 0 or above 10, "10:" below 10, "~:10" above
// 10, "10:20" below 10 or above 20, "@10:20" from 10 to 20. Numbers are written with a
// dot and without an exponent; nothing else is taken ("1e3", "inf", blanks, a comma).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kitectl {

struct ThresholdRange {
    double start = 0;
    double end = 0;
    bool startInfinite = false;  ///< "~": -infinity
    bool endInfinite = false;    ///< nothing after ':': +infinity
    bool inside = false;         ///< '@': a value inside the range alerts

    /// Whether `value` alerts.
    [[nodiscard]] bool Alerts(double value) const;
    /// The range as performance data carries it ("10", "10:", "~:10", "@10:20").
    [[nodiscard]] std::string Text() const;
};

/// The range of `text`; nothing, with the reason in `why`, when it is not one.
std::optional<ThresholdRange> ParseThresholdRange(std::string_view text, std::string* why);

/// A decimal number as a range writes it (an optional sign, digits with at most one dot);
/// nothing for any other text.
std::optional<double> ParseDecimal(std::string_view text);

/// `value` with a dot as the decimal separator, never with an exponent: at most
/// `decimals` decimals, trailing zeros dropped ("0.25", "3", "0.000001").
std::string PerformanceNumber(double value, int decimals = 6);

}  // namespace kitectl
