// HOST as every command takes it: a dotted address, checked by the administration
// programs' address validator (octet buffer of 20 characters) as kitebay checks the
// address field; or a host name, looked up through the system resolver as kitebay
// looks up a name with an empty address field, and its address then checked alike.
#pragma once

#include <netinet/in.h>

#include <string>

#include <nlohmann/json.hpp>

namespace kitectl {

struct Target {
    std::string host;     ///< as given
    std::string address;  ///< dotted decimal
    sockaddr_in socketAddress{};
};

/// True when the text is meant as an address rather than a name: it begins with a digit
/// and holds only dots, digits and the letters of hexadecimal octets ("0x1F").
bool LooksLikeAddress(const std::string& text);

/// Makes a target of HOST; false with the reason in `why` for an address the validator
/// refuses, a name that cannot be looked up, or a name whose address is refused.
bool MakeTarget(const std::string& host, Target* target, std::string* why);

/// "host" and "address" of a target, for a JSON document.
void PutTarget(nlohmann::json& document, const Target& target);

}  // namespace kitectl
