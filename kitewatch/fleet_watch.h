// The fleet watched: a thread that reads the host file (kitebay's reader) and asks every
// server through the fleet engine (device::PollHosts) every interval, one poll after
// another (a poll that takes longer than the interval delays the next, never overlaps
// it), and publishes each completed poll as an immutable snapshot. A host file that
// vanishes or cannot be read keeps the last fleet read; that is said on standard error
// when it happens and when the file is back, and the snapshot says it too
// (kitewatch_hosts_file_ok). Each snapshot is made from the one before, which keeps what
// did not change; the watch counts the polls that went wrong (kitewatch_poll_failures_total).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/fleet_poll.h"
#include "kitewatch/desired.h"
#include "kitewatch/response_history.h"
#include "kitewatch/snapshot.h"

namespace kitewatch {

struct WatchSettings {
    std::string hostsFile;
    std::chrono::milliseconds interval{30000};
    device::TimeLimit limit = device::TimeLimit::Of(std::chrono::seconds(5));
    std::string version;
    /// --desired, read once already (null: none).
    std::shared_ptr<DesiredFile> desired;
};

class FleetWatch {
  public:
    /// `published` is called on the watch's thread after each poll's snapshot is in place.
    FleetWatch(WatchSettings settings, std::vector<std::string> names,
               std::function<void(const Snapshot&)> published);
    ~FleetWatch();
    FleetWatch(const FleetWatch&) = delete;
    FleetWatch& operator=(const FleetWatch&) = delete;

    void Start();
    /// Asks the thread to end and waits for it at most `wait`; false when a poll in hand
    /// still runs (the caller then ends the process without it).
    bool Stop(std::chrono::milliseconds wait);
    /// The next poll (the host file and the desired settings read again) starts now, or
    /// when the one in hand ends, rather than at the interval's end (SIGHUP).
    void PollNow();

    /// The last completed poll (an empty fleet, number 0, before the first).
    [[nodiscard]] std::shared_ptr<const Snapshot> Latest() const;
    [[nodiscard]] const ResponseHistory& History() const { return history_; }

    /// One poll as the thread makes it (the host file read again unless `first`, the
    /// fleet asked, the hour of response times and the snapshot made), published; for the
    /// thread, and for a benchmark without it.
    std::shared_ptr<const Snapshot> PollOnce(bool first);

  private:
    void Run();
    void ReadHostFile();

    WatchSettings settings_;
    std::vector<std::string> names_;
    bool fileOk_ = true;
    std::string fileFault_;
    std::function<void(const Snapshot&)> published_;
    ResponseHistory history_;
    std::uint64_t polls_ = 0;
    std::array<std::uint64_t, PollFacts::kFailureCount> failures_{};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool pollNow_ = false;
    bool readDesired_ = false;
    bool ended_ = false;
    std::shared_ptr<const Snapshot> latest_;
    std::thread thread_;
};

}  // namespace kitewatch
