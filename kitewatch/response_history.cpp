/*
 * Keeps per-server rings of two-byte samples that share one ring of poll times. Record takes the
 * next slot and writes its time. It then writes each polled host's sample into that same slot and
 * marks every other known server's slot as no sample, so every ring stays aligned with times_.
 * Samples walks the filled slots oldest first. Each public method holds the mutex.
 */
#include "kitewatch/response_history.h"

#include <algorithm>

namespace kitewatch {

// Twelve bits of mantissa and an exponent of 0 to 13: value = mantissa << exponent.
std::uint16_t ResponseHistory::Encode(std::chrono::microseconds time) {
    // Negative durations count as zero.
    auto value = static_cast<std::uint64_t>(std::max<std::int64_t>(0, time.count()));
    unsigned exponent = 0;
    while (value >= 4096 && exponent < 13) {
        // Example: 5000 us halves once to 2500 with exponent 1 and decodes as 5000. 5001 gives
        // (5002 >> 1) = 2501, which decodes as 5002.
        value = (value + 1) >> 1;  // rounded
        ++exponent;
    }
    // After 13 halvings the value is clamped, so the longest time is 4095 << 13 us, about 33.5 s.
    // The exponent never exceeds 13, so no encoded time can equal kNoAnswer or kNoSample.
    if (value >= 4096) value = 4095;
    return static_cast<std::uint16_t>((exponent << 12) | value);
}

double ResponseHistory::Decode(std::uint16_t sample) {
    const std::uint64_t micros = std::uint64_t{sample & 0x0FFFU} << (sample >> 12);
    return static_cast<double>(micros) / 1e6;
}

void ResponseHistory::Record(const device::PolledHosts& polled, std::uint32_t unixSeconds) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (filled_ > 0) {
        // The newest slot is the one before next_. Adding kSamplesMax before subtracting keeps the
        // index from wrapping below zero when next_ is 0.
        const std::uint32_t last = times_[(next_ + kSamplesMax - 1) % kSamplesMax];
        if (unixSeconds < last + kSpacing) return;
    }
    const std::size_t slot = next_;
    times_[slot] = unixSeconds;
    next_ = (next_ + 1) % kSamplesMax;
    filled_ = std::min(filled_ + 1, kSamplesMax);
    // The poll's number lets a ring's lastPoll show whether this poll already wrote it.
    const std::uint64_t poll = ++recorded_;
    device::ForEachHost(polled, [&](const device::HostAnswer& server) {
        auto found = rings_.find(server.host.name);
        if (found == rings_.end()) {
            Ring ring;
            // A new ring starts as kNoSample, so slots from polls before the server was seen read
            // as none.
            ring.samples = std::make_unique<std::uint16_t[]>(kSamplesMax);
            std::fill_n(ring.samples.get(), kSamplesMax, kNoSample);
            found = rings_.emplace(server.host.name, std::move(ring)).first;
        } else if (found->second.lastPoll == poll) {
            return;  // a repeated name
        }
        Ring& ring = found->second;
        const bool answered = server.answer != nullptr && device::Identified(*server.answer);
        ring.samples[slot] = answered ? Encode(server.answer->responseTime) : kNoAnswer;
        ring.lastPoll = poll;
        ring.lastTime = unixSeconds;
    });
    for (auto it = rings_.begin(); it != rings_.end();) {
        Ring& ring = it->second;
        // A ring this poll did not write gets kNoSample, so the value from kSamplesMax polls ago
        // cannot show through. The ring is erased once its last sample is more than kSpan before
        // this poll.
        if (ring.lastPoll != poll) {
            ring.samples[slot] = kNoSample;
            if (ring.lastTime + kSpan < unixSeconds) {
                it = rings_.erase(it);
                continue;
            }
        }
        ++it;
    }
}

std::vector<ResponseHistory::Sample> ResponseHistory::Samples(std::string_view name) const {
    std::vector<Sample> samples;
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = rings_.find(name);
    if (found == rings_.end()) return samples;
    const Ring& ring = found->second;
    samples.reserve(filled_);
    // Once the ring has wrapped, next_ is the oldest slot; before that, slot 0 is.
    const std::size_t first = filled_ < kSamplesMax ? 0 : next_;
    for (std::size_t i = 0; i < filled_; ++i) {
        const std::size_t slot = (first + i) % kSamplesMax;
        const std::uint16_t sample = ring.samples[slot];
        // The hour is measured back from the server's own last sample, not from the current time.
        if (sample == kNoSample || times_[slot] + kSpan < ring.lastTime) continue;
        samples.emplace_back(times_[slot], sample == kNoAnswer
                                               ? std::nullopt
                                               : std::optional<double>(Decode(sample)));
    }
    return samples;
}

std::size_t ResponseHistory::Servers() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return rings_.size();
}

}  // namespace kitewatch
