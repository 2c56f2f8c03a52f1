// The answers every route gives in the same shape: a line of text, a JSON document
// written as every document of a server's text is (no control a terminal acts on), and
// the {"ok", "message"} outcome of an action.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "kitewatch/http_server.h"

namespace kitewatch {

inline constexpr const char* kJsonType = "application/json";

/// `text` and a line feed, as text/plain.
Reply TextReply(unsigned status, std::string text);
Reply JsonReply(unsigned status, const nlohmann::json& document);
/// {"ok": ok, "message": message}.
Reply OutcomeReply(unsigned status, bool ok, const std::string& message);

}  // namespace kitewatch
