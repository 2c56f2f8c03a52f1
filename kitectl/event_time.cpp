/*
 * Formats a system-clock instant to the millisecond, in local time for people or UTC with a
 * trailing Z for JSON, both through one helper.
 */
#include "kitectl/event_time.h"

#include <cstdio>
#include <ctime>

namespace kitectl {
namespace {

std::string Written(EventClock::time_point time, bool utc) {
    const auto since = time.time_since_epoch();
    // Flooring rather than truncating keeps the millisecond part non-negative before the epoch:
    // -0.5 s gives second -1 and 500 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(since - seconds).count();
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    if (utc) {
        ::gmtime_r(&whole, &parts);
    } else {
        ::localtime_r(&whole, &parts);
    }
    char date[32];
    std::strftime(date, sizeof date, utc ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03d%s", date, static_cast<int>(milliseconds),
                  utc ? "Z" : "");
    return text;
}

}  // namespace

std::string LocalTimeText(EventClock::time_point time) {
    return Written(time, false);
}

std::string UtcTimeText(EventClock::time_point time) {
    return Written(time, true);
}

}  // namespace kitectl
