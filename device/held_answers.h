// The answers of a fleet's servers between their start and their hand-over, in the
// order the servers were given: a server's answer is held from its start until it and
// every server before it are complete, then handed over. Servers under way live in a
// ring of places (a power of two, used again), found by the server's index; when every
// place is taken the ring doubles, each server in its own place again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "device/fleet_poll.h"

namespace device {

/// A server started and not yet handed over.
struct HeldAnswer {
    ServerAnswer answer;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point deadline;  ///< of its budget; the epoch: none
    std::uint8_t outstanding = 0;                    ///< queue states asked and not yet answered
    bool complete = false;
};

class HeldAnswers {
  public:
    explicit HeldAnswers(const TakeAnswer& take) : take_(take) {}

    /// The place of a server started and not yet handed over.
    HeldAnswer& Of(std::size_t server) { return held_[server & (held_.size() - 1)]; }

    /// A place, made anew, for the next server to start (the one after the last started).
    HeldAnswer& Start(std::size_t server) {
        if (server - handedOver_ == held_.size()) {
            std::vector<HeldAnswer> more(held_.size() * 2);
            for (std::size_t s = handedOver_; s < server; ++s) {
                more[s & (more.size() - 1)] = std::move(Of(s));
            }
            held_ = std::move(more);
        }
        started_ = server + 1;
        HeldAnswer& held = Of(server);
        std::destroy_at(&held);
        return *std::construct_at(&held);
    }

    /// The server's last answer is in: it, and every complete one after it, are handed
    /// over once every server before them is.
    void Complete(HeldAnswer& held) {
        held.complete = true;
        while (handedOver_ < started_ && Of(handedOver_).complete) {
            take_(handedOver_, Of(handedOver_).answer);
            ++handedOver_;
        }
    }

  private:
    const TakeAnswer& take_;
    std::vector<HeldAnswer> held_ = std::vector<HeldAnswer>(8);
    std::size_t handedOver_ = 0;  ///< servers before it are handed over
    std::size_t started_ = 0;     ///< servers before it have started
};

}  // namespace device
