// Each server's response times over the last hour, for the page's chart. A poll is
// recorded at most every kSpacing seconds, so an hour is at most kSamplesMax polls
// whatever the interval: their times are kept once, in one ring for the whole fleet, and
// each server has a ring of as many samples of two bytes (its response time, no answer,
// or not in that poll), made whole when the server is first seen, so that memory does not
// grow as the hour fills. Guarded by a lock held only to add a poll or to copy one
// server's samples, so that neither the poll nor a request waits long on the other.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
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

    /// Adds a poll that ended at `unixSeconds`: each host's response time, or no answer
    /// (a name the file repeats counts at its first place). A poll sooner than kSpacing
    /// after the last one recorded is left out. Servers with no sample in the last hour
    /// are forgotten.
    void Record(const device::PolledHosts& polled, std::uint32_t unixSeconds);

    using Sample = std::pair<std::uint32_t, std::optional<double>>;
    /// The samples of `name` in the last hour, oldest first.
    [[nodiscard]] std::vector<Sample> Samples(std::string_view name) const;

    /// Servers that have samples.
    [[nodiscard]] std::size_t Servers() const;

    /// A response time in two bytes: microseconds, exact below 4,096 us and within
    /// 1/4,096 above, up to about 33 s (longer ones are held as the longest).
    static std::uint16_t Encode(std::chrono::microseconds time);
    static double Decode(std::uint16_t sample);  ///< seconds
    static constexpr std::uint16_t kNoAnswer = 0xFFFF;
    static constexpr std::uint16_t kNoSample = 0xFFFE;

  private:
    struct Ring {
        std::unique_ptr<std::uint16_t[]> samples;  ///< kSamplesMax, at the polls' slots
        std::uint64_t lastPoll = 0;                ///< the recorded poll that wrote it last
        std::uint32_t lastTime = 0;                ///< the time of its last sample
    };
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>()(text);
        }
    };

    mutable std::mutex mutex_;
    std::array<std::uint32_t, kSamplesMax> times_{};  ///< of each slot's poll
    std::size_t filled_ = 0;                          ///< slots that hold a poll
    std::size_t next_ = 0;                            ///< the slot of the next poll
    std::uint64_t recorded_ = 0;                      ///< polls recorded
    std::unordered_map<std::string, Ring, NameHash, std::equal_to<>> rings_;
};

}  // namespace kitewatch
