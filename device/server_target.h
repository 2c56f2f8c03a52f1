// A print server as the front ends other than the dialogs name it: a dotted address,
// checked by the administration programs' address validator (octet buffer of 20
// characters) as kitebay checks the address field; or a host name, looked up through
// the system resolver as kitebay looks up a name with an empty address field, and its
// address then checked alike.
#pragma once

#include <netinet/in.h>

#include <string>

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
/// refuses, a name that cannot be looked up, or a name whose address is refused.
bool MakeServerTarget(const std::string& host, ServerTarget* target, std::string* why);

}  // namespace device
