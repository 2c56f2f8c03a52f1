// A print server as the front ends other than the dialogs name it: a dotted address,
// checked by the administration programs' address validator (octet buffer of 20
// characters) as kitebay checks the address field; or a host name, looked up in the
// hosts file and through the name servers of the system's configuration as kitebay looks
// up a name with an empty address field, and its address then checked alike. Lookups are
// bounded by the front end's time limit, and the names of many servers are looked up all
// at once (LookUpNames): a name not found within the limit is an unknown host.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/time_limit.h"

namespace device {

struct ServerTarget {
    std::string host;     ///< as given
    std::string address;  ///< dotted decimal
    sockaddr_in socketAddress{};
};

/// True when the text is meant as an address rather than a name: it begins with a digit
/// and holds only dots, digits and the letters of hexadecimal octets ("0x1F").
bool LooksLikeAddress(const std::string& text);

/// Makes a target of `host`; false with the reason in `why` for an address the validator
/// refuses, a name that is not found within `limit` (unbounded: as long as the resolver's
/// own tries take), or a name whose address is refused.
bool MakeServerTarget(const std::string& host, ServerTarget* target, std::string* why,
                      TimeLimit limit = TimeLimit::Unbounded());

/// What LookUpNames found for one host: the address of a name, in network byte order.
using FoundAddress = std::optional<std::uint32_t>;

/// Looks up the names among `hosts` (not what is taken for an address) all at once, each
/// within `limit` of the call; for each host, in their order, the address found.
std::vector<FoundAddress> LookUpNames(const std::vector<std::string>& hosts, TimeLimit limit);

/// MakeServerTarget with the lookup done: `found` is what LookUpNames found for `host`.
bool MakeServerTarget(const std::string& host, const FoundAddress& found, ServerTarget* target,
                      std::string* why);

}  // namespace device
