#include "sim/control_handler.h"

#include <algorithm>

#include "sim/control_text.h"
#include "sim/ipv4_text.h"

namespace sim {
namespace {

void Append(std::string& out, const RecordBytes& reply) {
    out.append(reinterpret_cast<const char*>(reply.data()), reply.size());
}

bool IsQuery(std::uint8_t command) {
    return command == kGetSettings || command == kGetIdentity;
}

}  // namespace

HandlerStep ControlHandler::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        const std::size_t take = std::min(in.size(), record_.size() - filled_);
        std::copy_n(in.begin(), take, record_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += take;
        in.remove_prefix(take);
        if (filled_ == record_.size()) {
            filled_ = 0;
            hasRequest_ = true;
            if (Answer(out)) return HandlerStep::kCloseAfterFlush;
        }
    }
    return HandlerStep::kContinue;
}

bool ControlHandler::Answer(std::string& out) {
    Device& device = fleet_.DeviceAt(device_);
    const bool query = IsQuery(record_[8]);
    Device before = query ? Device{} : device;
    const ControlOutcome outcome = ApplyControlRecord(
        device, record_,
        [this](std::uint32_t address) { return fleet_.AddressTaken(address, device_); });
    std::uint8_t status = outcome.status;
    if (status == kStatusDone && outcome.changed && !fleet_.Commit(device_, before)) {
        status = kStatusNotSaved;
    }
    Append(out, BuildControlReply(device, record_, status));
    // A restart whose new address could not be saved is refused and not carried out.
    const bool restart = outcome.restart && status == kStatusDone;
    if (fleet_.Telling()) {
        std::string event =
            "control: " + DescribeControlRequest(record_) + ": " + ControlStatusText(status);
        if (status == kStatusDone && record_[8] == kSetIpAddress) {
            event += device.pendingAddress != 0 ? " (taken at the next restart)"
                                                : " (no change pending)";
        }
        if (restart && device.address != before.address) {
            event += " (moves from " + FormatIpv4(before.address) + " to " +
                     FormatIpv4(device.address) + ")";
        }
        fleet_.Tell(device_, event);
    }
    if (restart) fleet_.RequestRestart(device_);
    return restart;
}

void ControlHandler::RefuseShort(std::string& out) {
    const Device& device = fleet_.DeviceAt(device_);
    if (fleet_.Telling()) {
        fleet_.Tell(device_, "control: short record of " + std::to_string(filled_) +
                                 " bytes: " + ControlStatusText(kStatusShortRecord));
    }
    Append(out, BuildControlReply(device, std::span(record_.data(), filled_), kStatusShortRecord));
    filled_ = 0;
    record_.fill(0);
}

HandlerStep ControlHandler::EndOfInput(std::string& out) {
    if (filled_ == 0) return HandlerStep::kCloseNow;
    RefuseShort(out);
    return HandlerStep::kCloseAfterFlush;
}

HandlerStep ControlHandler::Expired(std::string& out) {
    if (filled_ == 0) return HandlerStep::kCloseNow;
    RefuseShort(out);
    return HandlerStep::kContinue;
}

}  // namespace sim
