/*
 * Configures answered boxes from a settings file through a FleetApply that runs up to kAtOnce of
 * them on the loop. Configure records a Box and adds its address; FleetApply later calls Decide
 * with what the box reads back, and Decide returns the commands to send or refuses. Ended logs the
 * outcome, records the changes sent, and calls idle once nothing is unfinished.
 */
#include "kitectl/provision_settings.h"

#include <chrono>

#include "device/printable.h"
#include "device/queue_view.h"
#include "device/settings_file/server_record.h"
#include "kitectl/config_fleet.h"
#include "kitectl/provision_log.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

namespace sf = device::settings_file;

// How long a box answered is waited for at its new address.
constexpr std::chrono::seconds kAnswerWait{60};
// Boxes configured at once.
constexpr std::size_t kAtOnce = 16;

// A refusal status is shown first; without one, the socket error is shown, and with neither the
// connection closed.
std::string FailureText(const device::CommandFailure& failure) {
    if (failure.status) return "status " + std::to_string(*failure.status);
    if (failure.error != 0) return device::ErrorText(failure.error);
    return "the connection was closed";
}

}  // namespace

bool LoadProvisionSettings(const std::string& path, sf::SettingsFile* file, std::string* why) {
    sf::Fault fault;
    if (sf::LoadSettings(path, file, &fault)) return true;
    *why = fault.Text();
    return false;
}

ProvisionSettings::ProvisionSettings(const sf::SettingsFile& file, platform::net::EventLoop& loop,
                                     const ProvisionLog& log, device::TimeLimit limit,
                                     std::function<void()> idle)
    : file_(file), log_(log), idle_(std::move(idle)) {
    device::ApplyOptions options;
    options.limit = limit;
    // Up to kAtOnce boxes are worked on together.
    options.parallel = kAtOnce;
    options.maxFailures = 0;
    options.answerWait = kAnswerWait;
    apply_ = std::make_unique<device::FleetApply>(loop, *this, options);
}

ProvisionSettings::~ProvisionSettings() = default;

bool ProvisionSettings::Busy() const {
    return apply_->Unfinished() > 0;
}

void ProvisionSettings::Interrupt() {
    apply_->Interrupt();
}

void ProvisionSettings::Configure(const std::string& serial, std::uint32_t address) {
    Box box;
    box.serial = serial;
    box.address = platform::net::InetNtoa(address).c_str();
    box.entry = file_.FindSerial(serial);
    // A serial with no entry still goes ahead when the defaults manage something; otherwise it
    // fails here and is never added.
    if (box.entry == nullptr && !sf::DefaultsManage(file_)) {
        NotConfigured(box, "no-entry",
                      "the settings file has no entry for serial " + serial + " and no defaults");
        return;
    }
    // Decide and Ended find a box by the index they receive, so boxes_ grows in step with Add: a
    // box is pushed only right before it is added.
    boxes_.push_back(std::move(box));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = address;
    apply_->Add(at);
}

std::optional<std::vector<device::PlannedCommand>> ProvisionSettings::Decide(
    std::size_t index, const device::DeviceReading& reading) {
    Box& box = boxes_[index];
    const sf::ServerRecord record = sf::RecordOf(reading);
    // A different serial means another box holds the address; the reason is kept in refusal for
    // Ended's kDeclined case.
    if (record.SerialText() != box.serial) {
        box.refusal = "another box answers at " + box.address + " (serial " +
                      device::Printable(record.SerialText()) + ")";
        return std::nullopt;
    }
    // The comparison is kept so that Ended can name the fields sent and record them.
    box.comparison = sf::Compare(file_, box.entry, record);
    if (box.comparison.fault) {
        box.refusal = box.comparison.fault->Text();
        return std::nullopt;
    }
    return sf::CommandsOf(box.comparison);
}

void ProvisionSettings::Ended(std::size_t index, const device::ApplyResult& result) {
    const Box& box = boxes_[index];
    config::ManagedServer server;
    server.host = box.address;
    server.comparison = box.comparison;
    config::RecordApplied("provision", server, result);
    std::vector<std::string> fields;
    // Only changes actually sent are named, bounded by both counts: with 2 sent out of 3 changes,
    // the first two names.
    for (std::size_t i = 0; i < result.sent && i < box.comparison.changes.size(); ++i) {
        fields.push_back(box.comparison.changes[i].field.Name());
    }
    switch (result.end) {
        case device::ApplyEnd::kDone: {
            std::string list;
            for (const std::string& field : fields) list += (list.empty() ? "" : ", ") + field;
            log_.Write(
                "configured",
                [&] {
                    return "configured " + box.serial + " at " + box.address + ": " +
                           (fields.empty() ? "in sync, nothing to send" : list);
                },
                [&] {
                    return nlohmann::json{
                        {"serial", box.serial}, {"address", box.address}, {"fields", fields}};
                });
            break;
        }
        case device::ApplyEnd::kDeclined:
            NotConfigured(box, "refused", box.refusal);
            break;
        case device::ApplyEnd::kRefused:
            // The refused change is the one right after the result.sent changes that went through.
            NotConfigured(box, "refused",
                          box.comparison.changes[result.sent].field.Name() + " refused (" +
                              FailureText(result.failure) + ")");
            break;
        case device::ApplyEnd::kNoAnswer:
            NotConfigured(box, "no-answer",
                          result.read == device::ReadOutcome::kRead
                              ? "no answer after " + std::to_string(result.sent) +
                                    " fields sent (" + FailureText(result.failure) + ")"
                              : "it did not answer at " + box.address + " within " +
                                    std::to_string(kAnswerWait.count()) + " s");
            break;
        case device::ApplyEnd::kNotHeld:
            NotConfigured(box, "not-held", "a field sent does not read back as sent");
            break;
        case device::ApplyEnd::kInterrupted:
        case device::ApplyEnd::kNotTried:
            NotConfigured(box, "interrupted", "stopped before it was configured");
            break;
    }
    // The line is flushed before idle is called, since provision may wait next.
    ProvisionLog::Flush();
    if (!Busy() && idle_) idle_();
}

void ProvisionSettings::NotConfigured(const Box& box, const std::string& reason,
                                      const std::string& why) {
    // Each failure is counted, including boxes that had no entry.
    ++failed_;
    log_.Write(
        "not-configured",
        [&] { return "not configured: " + box.serial + " at " + box.address + ": " + why; },
        [&] {
            return nlohmann::json{{"serial", box.serial},
                                  {"address", box.address},
                                  {"reason", reason},
                                  {"error", why}};
        });
}

}  // namespace kitectl
