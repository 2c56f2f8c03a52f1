#include "control_session.h"

#include <algorithm>

namespace sim {
namespace {

void Append(std::string& out, const ControlRecord& reply) {
    out.append(reinterpret_cast<const char*>(reply.data()), reply.size());
}

bool IsQuery(std::uint8_t command) {
    return command == kGetSettings || command == kGetIdentity;
}

}  // namespace

SessionStep ControlSession::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        const std::size_t take = std::min(in.size(), record_.size() - filled_);
        std::copy_n(in.begin(), take, record_.begin() + static_cast<std::ptrdiff_t>(filled_));
        filled_ += take;
        in.remove_prefix(take);
        if (filled_ == record_.size()) {
            filled_ = 0;
            hasRequest_ = true;
            if (Answer(out)) return SessionStep::kCloseAfterFlush;
        }
    }
    return SessionStep::kContinue;
}

bool ControlSession::Answer(std::string& out) {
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
    if (restart) fleet_.RequestRestart(device_);
    return restart;
}

void ControlSession::RefuseShort(std::string& out) {
    const Device& device = fleet_.DeviceAt(device_);
    Append(out, BuildControlReply(device, std::span(record_.data(), filled_), kStatusShortRecord));
    filled_ = 0;
    record_.fill(0);
}

SessionStep ControlSession::EndOfInput(std::string& out) {
    if (filled_ == 0) return SessionStep::kCloseNow;
    RefuseShort(out);
    return SessionStep::kCloseAfterFlush;
}

SessionStep ControlSession::Expired(std::string& out) {
    if (filled_ == 0) return SessionStep::kCloseNow;
    RefuseShort(out);
    return SessionStep::kContinue;
}

}  // namespace sim
