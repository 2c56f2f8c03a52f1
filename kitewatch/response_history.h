// Each server's response times over the last hour, for the page's chart: at most one
// sample every kSpacing seconds a server (so an hour is at most 720 samples of 8 bytes
// whatever the poll interval), a sample being the poll's end and the response time, or
// no answer. Guarded by a lock held only to add a poll or to copy one server's samples,
// so that neither the poll nor a request waits long on the other.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/fleet_hosts.h"

namespace kitewatch {

class ResponseHistory {
  public:
    static constexpr std::uint32_t kSpan = 3600;  ///< seconds kept
    static constexpr std::uint32_t kSpacing = 5;  ///< seconds at least between samples
    static constexpr std::size_t kSamplesMax = kSpan / kSpacing;

    /// Adds a poll that ended at `unixSeconds`: each host's response time, or no answer.
    /// Servers with no sample in the last hour are forgotten.
    void Record(const device::PolledHosts& polled, std::uint32_t unixSeconds);

    using Sample = std::pair<std::uint32_t, std::optional<double>>;
    /// The samples of `name` in the last hour, oldest first.
    [[nodiscard]] std::vector<Sample> Samples(std::string_view name) const;

    /// Servers that have samples.
    [[nodiscard]] std::size_t Servers() const;

  private:
    struct Point {
        std::uint32_t time = 0;
        float seconds = 0;  ///< negative: no answer
    };
    struct Ring {
        std::vector<Point> points;  ///< grows to kSamplesMax, then wraps
        std::size_t next = 0;       ///< where the next point goes once full
        [[nodiscard]] const Point& Last() const;
        void Add(Point point);
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Ring, NameHash, std::equal_to<>> rings_;
};

}  // namespace kitewatch
