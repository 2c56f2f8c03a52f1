/*
 * Runs the poll loop on its own thread and publishes each result as a snapshot. Each pass rereads
 * the host file (all but the first), refreshes the desired file, asks every listed server through
 * device::PollHosts, records response times, and builds a new snapshot from the previous one. The
 * mutex guards latest_ and the flags that Stop, PollNow and Run share (stopping_, pollNow_,
 * readDesired_, ended_). The poll itself runs outside the lock, so Latest() never waits on the
 * network. Run sets ended_ on its way out, and that is what Stop waits for before joining.
 */
#include "kitewatch/fleet_watch.h"

#include <malloc.h>

#include <cstdio>

#include "device/host_file/host_file.h"
#include "device/printable.h"

namespace kitewatch {
namespace {

using Clock = std::chrono::steady_clock;

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

FleetWatch::FleetWatch(WatchSettings settings, std::vector<std::string> names,
                       std::function<void(const Snapshot&)> published)
    : settings_(std::move(settings)), names_(std::move(names)), published_(std::move(published)) {
    PollFacts facts;
    facts.hostsFile = settings_.hostsFile;
    facts.version = settings_.version;
    facts.interval = std::chrono::duration<double>(settings_.interval).count();
    facts.desired.used = settings_.desired != nullptr;
    // Latest() returns this snapshot until the first poll ends; it has no previous snapshot to
    // build from.
    latest_ = MakeSnapshot({}, facts, nullptr);
}

FleetWatch::~FleetWatch() {
    if (thread_.joinable()) {
        // A zero wait returns at once unless Run has already set ended_. A thread still in a poll
        // is then detached rather than joined, so the destructor never blocks on the network.
        Stop(std::chrono::milliseconds(0));
        if (thread_.joinable()) thread_.detach();
    }
}

void FleetWatch::Start() {
    thread_ = std::thread([this] { Run(); });
}

bool FleetWatch::Stop(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // Waiting on ended_ rather than on the thread means a true result comes only after Run has
    // left its loop, so the join below returns promptly.
    if (!wake_.wait_for(lock, wait, [this] { return ended_; })) return false;
    lock.unlock();
    if (thread_.joinable()) thread_.join();
    return true;
}

void FleetWatch::PollNow() {
    const std::lock_guard<std::mutex> lock(mutex_);
    pollNow_ = true;
    // Also makes the next poll force a reread of the desired file; PollOnce takes the flag and
    // clears it.
    readDesired_ = true;
    wake_.notify_all();
}

std::shared_ptr<const Snapshot> FleetWatch::Latest() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return latest_;
}

void FleetWatch::ReadHostFile() {
    std::vector<std::string> names;
    std::string reason;
    const std::string shown = device::Printable(settings_.hostsFile);
    // On success names_ is replaced; on failure names_ is kept, so the fleet stays the last one
    // read.
    if (device::host_file::ReadRegularFile(settings_.hostsFile, &names, &reason)) {
        if (!fileOk_) {
            std::fprintf(stderr, "kitewatch: the host file '%s' is read again (%zu names)\n",
                         shown.c_str(), names.size());
        }
        names_ = std::move(names);
        fileOk_ = true;
        fileFault_.clear();
        return;
    }
    // A failure is logged only when the file was fine before or the reason changed. A file failing
    // with reason A on three polls and then with B gives two lines, not four.
    if (fileOk_ || reason != fileFault_) {
        std::fprintf(stderr,
                     "kitewatch: cannot read the host file '%s': %s; the last fleet read (%zu "
                     "names) is kept\n",
                     shown.c_str(), device::Printable(reason).c_str(), names_.size());
    }
    fileOk_ = false;
    fileFault_ = reason;
}

std::shared_ptr<const Snapshot> FleetWatch::PollOnce(bool first) {
    const Clock::time_point start = Clock::now();
    // The names given at the start are the first poll's; later polls read the file.
    if (!first) ReadHostFile();
    PollFacts facts;
    if (settings_.desired != nullptr) {
        bool force = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Reading and clearing in one step under the lock means a PollNow arriving during this
            // poll sets the flag again for the next one.
            std::swap(force, readDesired_);
        }
        // The first poll skips the refresh because the settings hold a desired file that was
        // already read once.
        if (!first) settings_.desired->Refresh(force);
        facts.desired = {true, settings_.desired->Ok(), settings_.desired->File()};
    }
    device::FleetOptions options;
    options.limit = settings_.limit;
    device::PolledHosts polled = device::PollHosts(names_, options);
    facts.number = ++polls_;
    facts.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    facts.endTime = UnixNow();
    facts.hostsFile = settings_.hostsFile;
    facts.hostsFileOk = fileOk_;
    facts.version = settings_.version;
    facts.interval = std::chrono::duration<double>(settings_.interval).count();
    // These counters are cumulative over the process. An overrun is a poll longer than the
    // interval, for example 31 s against 30 s.
    if (!fileOk_) ++failures_[PollFacts::kHostsFile];
    if (facts.seconds > facts.interval) ++failures_[PollFacts::kOverrun];
    facts.failures = failures_;
    // The history keys its samples by whole Unix seconds, so the fractional end time is truncated.
    history_.Record(polled, static_cast<std::uint32_t>(facts.endTime));
    std::shared_ptr<const Snapshot> made;
    {
        // Only this thread publishes, so the last snapshot stays while the next is made
        // from it; it is freed after the lock (unless a request still holds it).
        const std::shared_ptr<const Snapshot> previous = Latest();
        made = MakeSnapshot(std::move(polled), facts, previous.get());
        const std::lock_guard<std::mutex> lock(mutex_);
        latest_ = made;
    }
    // What the poll before and the engine's exchanges freed goes back to the system, so
    // that the memory held stays that of one poll rather than creeping up with the heap's
    // fragments.
    malloc_trim(0);
    if (published_) published_(*made);
    return made;
}

void FleetWatch::Run() {
    bool first = true;
    for (;;) {
        const Clock::time_point start = Clock::now();
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) break;
        }
        PollOnce(first);
        first = false;
        std::unique_lock<std::mutex> lock(mutex_);
        // The deadline counts from the start of the poll. A 10 s poll with a 30 s interval waits
        // 20 s; an overrunning poll finds the deadline already past and the next starts at once.
        wake_.wait_until(lock, start + settings_.interval,
                         [this] { return stopping_ || pollNow_; });
        // Cleared after waking, so a single PollNow brings only one early poll.
        pollNow_ = false;
        if (stopping_) break;
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    wake_.notify_all();
}

}  // namespace kitewatch
