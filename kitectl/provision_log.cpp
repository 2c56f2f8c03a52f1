#include "provision_log.h"

#include <cstdio>

#include "event_time.h"

namespace kitectl {

void ProvisionLog::Write(const std::string& event, const std::string& words,
                         nlohmann::json fields) const {
    const EventClock::time_point now = EventClock::now();
    std::string line;
    if (json_) {
        fields["time"] = UtcTimeText(now);
        fields["event"] = event;
        line = fields.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } else {
        line = LocalTimeText(now) + " " + words;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace kitectl
