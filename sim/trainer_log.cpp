#include "sim/trainer_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "sim/device_model.h"

namespace sim {

std::string TimestampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(millis));
    return text;
}

std::string JobEvent(PortId port, const PrintJob& job, std::string_view what) {
    std::string text(QueueName(port));
    text += ": job " + std::to_string(job.number) + " ";
    text += what;
    text += ": \"" + job.file + "\", user " + job.user + ", host " + job.host + ", " +
            std::to_string(job.size) + " bytes";
    return text;
}

void WriteTrainerLine(std::string_view serial, std::string_view event) {
    std::string line = TimestampNow();
    line += ' ';
    line += serial;
    line += ' ';
    line += event;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace sim
