// The names kitewatch is served under, against which an action's Host is checked: a
// page on another name (a name rebound to this machine's address by its owner) must not
// act here, whatever its Origin says of itself. They are the listen addresses; any IP
// address when one listener takes every address of the machine (0.0.0.0, [::]), since an
// address cannot be rebound; "localhost" when one listens on loopback or every address;
// and the names given with --web-host. Names are compared without case, a trailing dot
// and the port.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kitewatch/listen_address.h"

namespace kitewatch {

struct ServedNames {
    std::set<std::string> names;  ///< in lower case; addresses as inet_ntop writes them
    bool anyAddress = false;
};

ServedNames NamesServedUnder(const std::vector<ListenAddress>& listen,
                             const std::vector<std::string>& webHosts);

/// True when `host` (a Host header's value: NAME, NAME:PORT, ADDRESS:PORT, [IPV6]:PORT)
/// names this service.
bool Serves(const ServedNames& served, std::string_view host);

/// A name given with --web-host: letters, digits, '-', '_' and '.', at most 253
/// characters; false with the reason otherwise.
bool CheckWebHost(std::string_view name, std::string* why);

}  // namespace kitewatch
