// The Prometheus text exposition format written straight into a string: a family's HELP
// and TYPE lines, and a series' line (name, labels, value). The bytes are those of
// prometheus-cpp's text serializer for the same family (its escaping and its number
// format; a test compares the two), without a stream per series.
//
// A label's value is made safe first, as the JSON documents of kitewatch write a string:
// bytes that are not UTF-8 become U+FFFD, and a control character never passes raw (a
// C0 control but the line feed, DEL, a C1 control, a bidirectional mark, embedding,
// override or isolate is written as the text of its JSON escape: ESC as "\u001b", CR as
// "\r"); the line feed, which the format escapes itself, stays a line feed.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kitewatch {

enum class MetricKind { kGauge, kCounter };

struct Label {
    std::string_view name;   ///< one of kitewatch's own, written as it is
    std::string_view value;  ///< any bytes
};

/// "# HELP NAME HELP\n# TYPE NAME gauge|counter\n".
void AppendFamilyHead(std::string& out, std::string_view name, std::string_view help,
                      MetricKind kind);

/// "NAME{LABEL=\"VALUE\",...} VALUE\n" (no braces without labels).
void AppendSeries(std::string& out, std::string_view name, std::span<const Label> labels,
                  double value);
inline void AppendSeries(std::string& out, std::string_view name,
                         std::initializer_list<Label> labels, double value) {
    AppendSeries(out, name, std::span<const Label>(labels.begin(), labels.size()), value);
}

/// A series whose line is `before`, one label's value (made safe and escaped), `after`
/// and the value: the bytes of AppendSeries when `before` is "NAME{...LABEL=\"" and
/// `after` is "\",...} ", which a family written for many servers makes once.
void AppendSeriesAround(std::string& out, std::string_view before, std::string_view labelValue,
                        std::string_view after, double value);

/// The value as the format writes it: "Nan", "+Inf", "-Inf" or 16 significant digits.
void AppendValue(std::string& out, double value);

/// A label's value, made safe (see above) and escaped for the format, without quotes.
void AppendLabelValue(std::string& out, std::string_view value);

/// The text a label shows for `value`: made safe, not yet escaped for the format.
std::string SafeLabelText(std::string_view value);

}  // namespace kitewatch
