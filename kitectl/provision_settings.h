// provision --settings FILE: a box that provision answered is configured on arrival. Once
// it has taken its address and answers there (asked every second for up to a minute), its
// entry of FILE (matched by the serial of the table; a box without one gets the defaults,
// when they name anything) is applied to it as `config apply` applies it: its record
// read, the differing fields sent in SET's order, read back. The log says "configured"
// with the fields, or "not-configured" and why; each field sent goes to the record of
// changes. The boxes are configured on provision's event loop, several at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/fleet_apply.h"
#include "device/settings_file/desired_compare.h"
#include "device/settings_file/settings_file.h"
#include "device/time_limit.h"
#include "platform/net/event_loop.h"

namespace kitectl {

class ProvisionLog;

/// Reads the settings file for --settings; false with its fault in one line.
bool LoadProvisionSettings(const std::string& path, device::settings_file::SettingsFile* file,
                           std::string* why);

class ProvisionSettings final : public device::ApplyClient {
  public:
    /// `idle` is called whenever the last box under way has been configured (or not).
    ProvisionSettings(const device::settings_file::SettingsFile& file,
                      platform::net::EventLoop& loop, const ProvisionLog& log,
                      device::TimeLimit limit, std::function<void()> idle);
    ~ProvisionSettings() override;

    /// The box `serial` was given `address` (network order): configure it.
    void Configure(const std::string& serial, std::uint32_t address);
    /// Boxes being configured.
    [[nodiscard]] bool Busy() const;
    /// Boxes that could not be configured.
    [[nodiscard]] std::size_t Failed() const { return failed_; }
    /// Boxes under way stop after the field in hand; those waiting end now.
    void Interrupt();

    std::optional<std::vector<device::PlannedCommand>> Decide(
        std::size_t box, const device::DeviceReading& reading) override;
    void Ended(std::size_t box, const device::ApplyResult& result) override;

  private:
    struct Box {
        std::string serial;
        std::string address;
        const device::settings_file::ServerEntry* entry = nullptr;
        device::settings_file::Comparison comparison;
        std::string refusal;  // why Decide refused it
    };
    void NotConfigured(const Box& box, const std::string& reason, const std::string& why);

    const device::settings_file::SettingsFile& file_;
    const ProvisionLog& log_;
    std::function<void()> idle_;
    std::unique_ptr<device::FleetApply> apply_;
    std::vector<Box> boxes_;
    std::size_t failed_ = 0;
};

}  // namespace kitectl
