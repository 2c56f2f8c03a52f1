#include "device/server_target.h"

#include <algorithm>

#include "common/dotted_address.h"
#include "device/printable.h"
#include "platform/net/inet_address.h"
#include "platform/net/name_lookup.h"

namespace device {
namespace {

// The administration programs' octet buffer.
constexpr std::size_t kOctetBuffer = 20;
// kitebay's address field holds at most 18 characters and its name field 126; longer
// texts are refused whole rather than cut into something else.
constexpr std::size_t kAddressMax = 18;
constexpr std::size_t kNameMax = 126;

bool AcceptedAddress(const char* text, std::uint32_t* address) {
    if (dotted_address::Check<kOctetBuffer>(text) != 0) return false;
    *address = platform::net::InetAddr(text);
    return *address != platform::net::INADDR_NONE_VALUE;
}

}  // namespace

bool LooksLikeAddress(const std::string& text) {
    // ASCII digits and letters, whatever the locale: a host file of thousands of
    // servers is read through here twice a line.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hexLetter = [](char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (text.empty() || !digit(text[0])) return false;
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return c == '.' || c == 'x' || c == 'X' || digit(c) || hexLetter(c);
    });
}

namespace {

// A name that can be looked up; one longer than kitebay's name field, or one with a zero
// byte in it, is never found.
bool LookedUp(const std::string& host) {
    return !host.empty() && !LooksLikeAddress(host) && host.size() <= kNameMax &&
           host.find('\0') == std::string::npos;
}

}  // namespace

std::vector<FoundAddress> LookUpNames(const std::vector<std::string>& hosts, TimeLimit limit) {
    std::vector<std::string> names;
    std::vector<std::size_t> places;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (!LookedUp(hosts[i])) continue;
        names.push_back(hosts[i]);
        places.push_back(i);
    }
    std::vector<FoundAddress> found(hosts.size());
    if (names.empty()) return found;
    const std::vector<FoundAddress> addresses = platform::net::LookUpHostsV4(
        names, limit.Bounded() ? limit.NextCall() : std::chrono::milliseconds(0));
    for (std::size_t i = 0; i < names.size(); ++i) found[places[i]] = addresses[i];
    return found;
}

bool MakeServerTarget(const std::string& host, ServerTarget* target, std::string* why,
                      TimeLimit limit) {
    return MakeServerTarget(host, LookUpNames({host}, limit).front(), target, why);
}

bool MakeServerTarget(const std::string& host, const FoundAddress& found, ServerTarget* target,
                      std::string* why) {
    target->host = host;
    std::uint32_t address = 0;
    if (host.empty()) {
        *why = "no host given";
        return false;
    }
    if (LooksLikeAddress(host)) {
        if (host.size() > kAddressMax || !AcceptedAddress(host.c_str(), &address)) {
            *why = "invalid address '" + Printable(host) + "'";
            return false;
        }
    } else {
        if (!LookedUp(host) || !found) {
            *why = "unknown host '" + Printable(host) + "'";
            return false;
        }
        address = *found;
        const std::string found = platform::net::InetNtoa(address).c_str();
        if (!AcceptedAddress(found.c_str(), &address)) {
            *why = "host '" + Printable(host) + "' has the address " + found +
                   ", which is not a print server's address";
            return false;
        }
    }
    target->address = platform::net::InetNtoa(address).c_str();
    target->socketAddress = sockaddr_in{};
    target->socketAddress.sin_family = AF_INET;
    target->socketAddress.sin_addr.s_addr = address;
    return true;
}

}  // namespace device
