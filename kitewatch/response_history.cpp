#include "kitewatch/response_history.h"

#include <algorithm>

namespace kitewatch {

const ResponseHistory::Point& ResponseHistory::Ring::Last() const {
    if (points.size() < kSamplesMax || next == 0) return points.back();
    return points[next - 1];
}

void ResponseHistory::Ring::Add(Point point) {
    if (points.size() < kSamplesMax) {
        if (points.capacity() == points.size()) {
            // Grow by a quarter of an hour at a time, not by doubling.
            points.reserve(std::min(kSamplesMax, points.size() + kSamplesMax / 4));
        }
        points.push_back(point);
        return;
    }
    points[next] = point;
    next = (next + 1) % kSamplesMax;
}

void ResponseHistory::Record(const device::PolledHosts& polled, std::uint32_t unixSeconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    device::ForEachHost(polled, [&](const device::HostAnswer& server) {
        float seconds = -1;
        if (server.answer != nullptr && device::Identified(*server.answer)) {
            seconds =
                static_cast<float>(static_cast<double>(server.answer->responseTime.count()) / 1e6);
        }
        auto found = rings_.find(server.host.name);
        if (found == rings_.end()) {
            found = rings_.emplace(server.host.name, Ring{}).first;
        } else if (!found->second.points.empty() &&
                   unixSeconds < found->second.Last().time + kSpacing) {
            return;  // a repeated name, or a poll sooner than the spacing
        }
        found->second.Add({unixSeconds, seconds});
    });
    for (auto it = rings_.begin(); it != rings_.end();) {
        if (it->second.Last().time + kSpan < unixSeconds) {
            it = rings_.erase(it);
        } else {
            ++it;
        }
    }
}

std::vector<ResponseHistory::Sample> ResponseHistory::Samples(std::string_view name) const {
    std::vector<Sample> samples;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = rings_.find(name);
    if (found == rings_.end()) return samples;
    const Ring& ring = found->second;
    const std::uint32_t newest = ring.Last().time;
    samples.reserve(ring.points.size());
    for (std::size_t i = 0; i < ring.points.size(); ++i) {
        const Point& point = ring.points[(ring.next + i) % ring.points.size()];
        if (point.time + kSpan < newest) continue;
        samples.emplace_back(
            point.time, point.seconds < 0 ? std::nullopt : std::optional<double>(point.seconds));
    }
    return samples;
}

std::size_t ResponseHistory::Servers() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return rings_.size();
}

}  // namespace kitewatch
