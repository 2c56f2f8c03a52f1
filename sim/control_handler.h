// One control connection (TCP port 1111): records of 140 bytes, answered one by one,
// many on one connection.
//
// A stream has no record boundaries, so a short record is told by time: when part of
// a record has arrived and the rest does not follow within the record deadline
// (--record-timeout-ms, default 1000 ms), or the peer closes its side, the part is
// answered with status 3 (short record), dropped, and changes nothing. A connection
// with no partial record is closed after the idle time (--idle-timeout). A record
// that asks for a restart ends the connection once its reply is sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "sim/connection_handler.h"
#include "sim/control_protocol.h"
#include "sim/fleet_access.h"

namespace sim {

class ControlHandler : public ConnectionHandler {
  public:
    ControlHandler(FleetAccess& fleet, std::size_t device, std::chrono::milliseconds recordTimeout,
                   std::chrono::milliseconds idleTimeout)
        : fleet_(fleet),
          device_(device),
          recordTimeout_(recordTimeout),
          idleTimeout_(idleTimeout) {}

    HandlerStep Feed(std::string_view in, std::string& out) override;
    HandlerStep EndOfInput(std::string& out) override;
    HandlerStep Expired(std::string& out) override;
    [[nodiscard]] std::chrono::milliseconds Timeout() const override {
        return filled_ > 0 ? recordTimeout_ : idleTimeout_;
    }
    /// A short record refused does not count: only a whole one.
    [[nodiscard]] bool HasRequest() const override { return hasRequest_; }

  private:
    /// Answers the complete record in the buffer; true when the device restarts.
    bool Answer(std::string& out);
    void RefuseShort(std::string& out);

    FleetAccess& fleet_;
    std::size_t device_;
    std::chrono::milliseconds recordTimeout_;
    std::chrono::milliseconds idleTimeout_;
    RecordBytes record_{};
    std::size_t filled_ = 0;
    bool hasRequest_ = false;
};

}  // namespace sim
