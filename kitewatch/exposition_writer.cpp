#include "kitewatch/exposition_writer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kitewatch {
namespace {

// Printable ASCII: written as it is, but for the quote and the backslash.
bool Plain(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// A code point that the JSON documents write as a \u escape although their serializer
// would not: DEL, the C1 controls, and the marks, embeddings, overrides and isolates of
// bidirectional text.
bool Hidden(char32_t c) {
    return c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The code point that starts at text[i] of valid UTF-8, and its length.
char32_t Decode(std::string_view text, std::size_t i, std::size_t* size) {
    const auto byte = [&text](std::size_t at) {
        return static_cast<char32_t>(static_cast<unsigned char>(text[at]));
    };
    const char32_t lead = byte(i);
    if (lead < 0x80) {
        *size = 1;
        return lead;
    }
    if (lead < 0xE0) {
        *size = 2;
        return ((lead & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    }
    if (lead < 0xF0) {
        *size = 3;
        return ((lead & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    }
    *size = 4;
    return ((lead & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
           (byte(i + 3) & 0x3F);
}

// `json` (a string as nlohmann::json dumps it: valid UTF-8 within quotes, its controls
// escaped) as the label's text: the quote, the backslash and the line feed as they are,
// every other escape kept as its text, and the code points of Hidden() escaped too.
std::string FromJson(std::string_view json) {
    std::string text;
    text.reserve(json.size());
    for (std::size_t i = 1; i + 1 < json.size();) {
        if (json[i] == '\\') {
            const char next = json[i + 1];
            if (next == '"' || next == '\\') {
                text += next;
            } else if (next == 'n') {
                text += '\n';
            } else {
                text.append(json.substr(i, 2));
            }
            i += 2;
            continue;
        }
        std::size_t size = 1;
        const char32_t c = Decode(json, i, &size);
        if (Hidden(c)) {
            std::array<char, 8> escape{};
            const int n =
                std::snprintf(escape.data(), escape.size(), "\\u%04x", static_cast<unsigned>(c));
            text.append(escape.data(), static_cast<std::size_t>(n));
        } else {
            text.append(json.substr(i, size));
        }
        i += size;
    }
    return text;
}

void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

// Room for any value as written: "%.16g" of a double is 23 characters at most.
constexpr std::size_t kValueRoom = 32;

// The value as the format writes it: "Nan", "+Inf", "-Inf" or as printf's "%.16g" writes
// it (which the library's stream does), at `at`, which has kValueRoom bytes; returns the
// end.
char* WriteValue(char* at, double value) {
    const auto copy = [at](std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    };
    if (std::isnan(value)) return copy("Nan");
    if (std::isinf(value)) return copy(value < 0 ? "-Inf" : "+Inf");
    // A whole number of fewer than 16 digits (most values: 0, 1, counts) is written by
    // "%.16g" as its digits, which the integer conversion writes faster; -0 keeps its sign
    // below.
    if (std::fabs(value) < 1e15 && value == std::trunc(value) &&
        !(value == 0 && std::signbit(value))) {
        return std::to_chars(at, at + kValueRoom, static_cast<long long>(value)).ptr;
    }
    // The last other value converted, by this thread: a poll writes many series of the
    // same value (the jobs first seen at the same poll have been in hand as long).
    thread_local std::uint64_t lastBits = 0;
    thread_local std::array<char, kValueRoom> lastText{};
    thread_local std::size_t lastSize = 0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    if (lastSize == 0 || bits != lastBits) {
        lastSize = static_cast<std::size_t>(std::to_chars(lastText.data(),
                                                          lastText.data() + lastText.size(), value,
                                                          std::chars_format::general, 16)
                                                .ptr -
                                            lastText.data());
        lastBits = bits;
    }
    return copy(std::string_view(lastText.data(), lastSize));
}

// Printable ASCII without a quote or a backslash: a label's value written as it is.
bool Simple(char c) {
    return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
}

// A series' line built on the stack and appended at once, when its labels' values need no
// escaping and it fits there (nearly every line); false, with nothing written, otherwise.
bool AppendSimpleSeries(std::string& out, std::string_view name, std::span<const Label> labels,
                        double value) {
    std::array<char, 320>
        line;  // NOLINT(cppcoreguidelines-pro-type-member-init): written before read
    char* at = line.data();
    char* const last = line.data() + line.size() - kValueRoom - 1;
    const auto put = [&at, last](std::string_view text) {
        if (text.size() > static_cast<std::size_t>(last - at)) return false;
        std::memcpy(at, text.data(), text.size());
        at += text.size();
        return true;
    };
    if (!put(name)) return false;
    char separator = '{';
    for (const Label& label : labels) {
        // The separator, the name, '=' and the two quotes: 4 bytes besides the name.
        if (label.name.size() + label.value.size() + 4 > static_cast<std::size_t>(last - at)) {
            return false;
        }
        *at++ = separator;
        put(label.name);
        *at++ = '=';
        *at++ = '"';
        for (const char c : label.value) {
            if (!Simple(c)) return false;
            *at++ = c;
        }
        *at++ = '"';
        separator = ',';
    }
    if (!put(labels.empty() ? " " : "} ")) return false;
    at = WriteValue(at, value);
    *at++ = '\n';
    out.append(line.data(), static_cast<std::size_t>(at - line.data()));
    return true;
}

}  // namespace

std::string SafeLabelText(std::string_view value) {
    if (Plain(value)) return std::string(value);
    // The repair and the escapes of the JSON documents' own serializer, so that a label
    // and the JSON say the same.
    const nlohmann::json text = std::string(value);
    return FromJson(text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void AppendLabelValue(std::string& out, std::string_view value) {
    // One pass over the value: printable ASCII without a quote or a backslash (nearly
    // every label) goes as it is.
    bool escapes = false;
    for (const char c : value) {
        if (c < 0x20 || c >= 0x7F) {
            AppendEscaped(out, SafeLabelText(value));
            return;
        }
        escapes = escapes || c == '"' || c == '\\';
    }
    if (escapes) {
        AppendEscaped(out, value);
    } else {
        out.append(value);
    }
}

void AppendValue(std::string& out, double value) {
    std::array<char, kValueRoom> digits{};
    char* end = WriteValue(digits.data(), value);
    out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void AppendFamilyHead(std::string& out, std::string_view name, std::string_view help,
                      MetricKind kind) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += kind == MetricKind::kCounter ? " counter\n" : " gauge\n";
}

void AppendSeries(std::string& out, std::string_view name, std::span<const Label> labels,
                  double value) {
    if (AppendSimpleSeries(out, name, labels, value)) return;
    out += name;
    if (!labels.empty()) {
        char separator = '{';
        for (const Label& label : labels) {
            out += separator;
            out += label.name;
            out += "=\"";
            AppendLabelValue(out, label.value);
            out += '"';
            separator = ',';
        }
        out += '}';
    }
    out += ' ';
    AppendValue(out, value);
    out += '\n';
}

void AppendSeriesAround(std::string& out, std::string_view before, std::string_view labelValue,
                        std::string_view after, double value) {
    out += before;
    AppendLabelValue(out, labelValue);
    out += after;
    std::array<char, kValueRoom + 1> digits{};
    char* end = WriteValue(digits.data(), value);
    *end++ = '\n';
    out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

}  // namespace kitewatch
