/*
 * Writes one line per event to standard output, building only the form asked for: a timed JSON
 * object, or local time and words.
 */
#include "kitectl/provision_log.h"

#include <cstdio>

#include "kitectl/event_time.h"

namespace kitectl {

void ProvisionLog::Write(const std::string& event, const Words& words, const Fields& fields) const {
    const EventClock::time_point now = EventClock::now();
    std::string line;
    if (json_) {
        nlohmann::json object = fields();
        object["time"] = UtcTimeText(now);
        object["event"] = event;
        // Invalid UTF-8 in a field is replaced instead of throwing.
        line = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = LocalTimeText(now) + " " + words();
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void ProvisionLog::Flush() {
    std::fflush(stdout);
}

}  // namespace kitectl
