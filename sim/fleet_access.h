// What a connection's handler may do to the fleet: reach its device, make a change
// durable before acknowledging it, ask for a restart, and tell the trainer log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/device.h"

namespace sim {

class FleetAccess {
  public:
    virtual ~FleetAccess() = default;
    virtual Device& DeviceAt(std::size_t index) = 0;
    /// Makes the device's present state durable (the state file). When that fails the
    /// device is put back to `before` and false is returned: nothing is acknowledged.
    virtual bool Commit(std::size_t index, const Device& before) = 0;
    /// True when another device than `except` serves at, or is to move to, `address`.
    [[nodiscard]] virtual bool AddressTaken(std::uint32_t address, std::size_t except) const = 0;
    /// Restarts the device once the current event has been handled.
    virtual void RequestRestart(std::size_t index) = 0;
    /// Seconds since the epoch.
    [[nodiscard]] virtual std::int64_t Now() const = 0;
    /// True while the trainer log is kept (--verbose): only then are events told, so
    /// that their texts are not even made otherwise.
    [[nodiscard]] virtual bool Telling() const { return false; }
    /// One event of the device for the trainer log ("lpt1: job 123 printed").
    virtual void Tell(std::size_t /*index*/, const std::string& /*event*/) {}
};

}  // namespace sim
