/*
 * Splits a request target at '?' into a decoded path and a query map, dropping any '#' fragment.
 * ParseForm decodes name=value pairs with '+' as a blank and serves form bodies as well.
 * CheckProbeHost limits probe targets to a plain character set and a length.
 */
#include "kitewatch/request_target.h"

#include "device/printable.h"

namespace kitewatch {
namespace {

constexpr std::size_t kNameMax = 126;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Decode(std::string_view text, bool plusIsBlank, std::string* out) {
    out->clear();
    out->reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two characters after '%'. For "%4" at the end, i + 2 equals the
            // size, so the text is refused.
            if (i + 2 >= text.size()) return false;
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            *out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsBlank) {
            *out += ' ';
        } else {
            *out += c;
        }
    }
    return true;
}

}  // namespace

bool ParseForm(std::string_view text, std::map<std::string, std::string>* fields) {
    while (!text.empty()) {
        const std::size_t amp = text.find('&');
        const std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or after a trailing '&', are skipped.
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        std::string name, value;
        // A pair without '=' gives its name with an empty value.
        if (!Decode(pair.substr(0, equals), true, &name)) return false;
        if (equals != std::string_view::npos && !Decode(pair.substr(equals + 1), true, &value)) {
            return false;
        }
        fields->emplace(std::move(name), std::move(value));
    }
    return true;
}

bool ParseRequestTarget(std::string_view target, RequestTarget* parsed) {
    if (target.empty() || target.front() != '/') return false;
    const std::size_t question = target.find('?');
    // The path is decoded with '+' kept as it is.
    if (!Decode(target.substr(0, question), false, &parsed->path)) return false;
    // The query map is cleared so a reused RequestTarget keeps nothing of an earlier target.
    // Decode already replaces the path.
    parsed->query.clear();
    if (question == std::string_view::npos) return true;
    std::string_view query = target.substr(question + 1);
    const std::size_t hash = query.find('#');
    if (hash != std::string_view::npos) query = query.substr(0, hash);
    return ParseForm(query, &parsed->query);
}

bool CheckProbeHost(std::string_view host, std::string* why) {
    if (host.empty()) {
        *why = "no target given: /probe?target=HOST";
        return false;
    }
    // Length is checked before characters, so an over-long target gets the length reason.
    if (host.size() > kNameMax) {
        *why = "the target is longer than 126 characters";
        return false;
    }
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The first character must be a letter or a digit, so "-x" or ".host" is refused even though
    // both characters are allowed later in a name.
    if (!alnum(host.front())) {
        *why = "the target '" + device::Printable(host) + "' is no host name or address";
        return false;
    }
    for (const char c : host) {
        if (!alnum(c) && c != '-' && c != '_' && c != '.') {
            *why = "the target '" + device::Printable(host) + "' is no host name or address";
            return false;
        }
    }
    return true;
}

}  // namespace kitewatch
