// The target of an HTTP request read: its path and its query's parameters, percent
// decoding undone ("+" is a blank in a query, as forms send it). The same reading serves
// a form body (application/x-www-form-urlencoded).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kitewatch {

struct RequestTarget {
    std::string path;
    std::map<std::string, std::string> query;  ///< the first value of each name
};

/// False for a target that is not an origin form ("/..."), or a malformed escape.
bool ParseRequestTarget(std::string_view target, RequestTarget* parsed);

/// name=value&... with escapes undone; false for a malformed escape.
bool ParseForm(std::string_view text, std::map<std::string, std::string>* fields);

/// A probe's target: a dotted address (checked later by the validator) or a host name of
/// letters, digits, '-', '_' and '.', at most 126 characters, beginning with a letter or a
/// digit. False with a one-line reason for anything else (nothing given, blanks,
/// control characters, ...).
bool CheckProbeHost(std::string_view host, std::string* why);

}  // namespace kitewatch
