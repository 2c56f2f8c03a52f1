/*
 * Builds the set of names the service answers to from its listen addresses and --web-host names.
 * Names are normalised the way Serves normalises a Host header: lower case, no trailing dot, and
 * addresses in inet_ntop's form. Serves strips the brackets and the port. It then checks an
 * address against anyAddress or the set, and a name against the set alone.
 */
#include "kitewatch/served_host.h"

#include <arpa/inet.h>

#include <array>

#include "device/printable.h"

namespace kitewatch {
namespace {

constexpr std::size_t kNameMax = 253;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// An IP address as inet_ntop writes it, or empty when `text` is none.
std::string AddressText(const std::string& text) {
    // Sixteen bytes hold an address of either family, and INET6_ADDRSTRLEN fits the text of both.
    std::array<unsigned char, 16> bytes{};
    std::array<char, INET6_ADDRSTRLEN> out{};
    // Writing the address back through inet_pton and inet_ntop makes equal addresses equal text,
    // so "::0001" and "::1" compare the same.
    for (const int family : {AF_INET, AF_INET6}) {
        if (::inet_pton(family, text.c_str(), bytes.data()) == 1 &&
            ::inet_ntop(family, bytes.data(), out.data(), out.size()) != nullptr) {
            return out.data();
        }
    }
    return {};
}

bool Loopback(const std::string& address) {
    // Every 127.x.x.x address counts as loopback; for IPv6 only ::1 does.
    return address == "::1" || address.rfind("127.", 0) == 0;
}

bool Wildcard(const std::string& address) {
    return address == "0.0.0.0" || address == "::";
}

}  // namespace

ServedNames NamesServedUnder(const std::vector<ListenAddress>& listen,
                             const std::vector<std::string>& webHosts) {
    ServedNames served;
    for (const ListenAddress& address : listen) {
        const std::string text = AddressText(address.host);
        // A listen host that is not an IP address adds no name.
        if (text.empty()) continue;
        served.names.insert(text);
        if (Wildcard(text)) served.anyAddress = true;
        if (Wildcard(text) || Loopback(text)) served.names.insert("localhost");
    }
    for (const std::string& name : webHosts) {
        std::string lower = Lower(name);
        // Only one trailing dot is dropped.
        if (!lower.empty() && lower.back() == '.') lower.pop_back();
        served.names.insert(std::move(lower));
    }
    return served;
}

bool Serves(const ServedNames& served, std::string_view host) {
    std::string name;
    // With brackets, the name is what lies between them, and anything after ']' must begin with
    // ':'.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string_view rest = host.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        name = std::string(host.substr(1, close - 1));
    } else {
        const std::size_t colon = host.find(':');
        if (colon != std::string_view::npos &&
            host.find(':', colon + 1) != std::string_view::npos) {
            return false;  // an IPv6 address without brackets is no Host
        }
        // With no colon, substr(0, npos) keeps the whole host.
        name = Lower(host.substr(0, colon));
        if (!name.empty() && name.back() == '.') name.pop_back();
    }
    if (name.empty()) return false;
    const std::string address = AddressText(name);
    // Any address matches when a listener takes every address. Otherwise the address must be a
    // listen address or a --web-host name written the same way.
    if (!address.empty()) return served.anyAddress || served.names.count(address) > 0;
    return served.names.count(name) > 0;
}

bool CheckWebHost(std::string_view name, std::string* why) {
    const auto good = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_' || c == '.';
    };
    // An empty or over-long name fails even when all its characters are allowed.
    bool allGood = !name.empty() && name.size() <= kNameMax;
    for (const char c : name) allGood = allGood && good(c);
    if (!allGood) {
        *why = "'" + device::Printable(name) +
               "' is no host name (letters, digits, '-', '_' and '.', at most 253)";
    }
    return allGood;
}

}  // namespace kitewatch
