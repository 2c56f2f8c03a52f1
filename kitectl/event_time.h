// When something was seen, as discover and provision write it: local time to the
// millisecond for people, UTC in RFC 3339 form for JSON.
#pragma once

#include <chrono>
#include <string>

namespace kitectl {

using EventClock = std::chrono::system_clock;

/// "2025-03-14 09:26:53.589", local time.
std::string LocalTimeText(EventClock::time_point time);
/// "2025-03-14T08:26:53.589Z".
std::string UtcTimeText(EventClock::time_point time);

}  // namespace kitectl
