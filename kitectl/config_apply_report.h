// What `config apply` says: the plan before anything is sent, and afterwards each
// managed server's end (applied with its fields, in sync, stale, identity mismatch,
// refused with the field and its status byte, no answer with the fields already sent, not
// as planned, interrupted, not tried), in words or JSON, and the exit status.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "device/fleet_apply.h"
#include "device/settings_file/server_record.h"
#include "kitectl/config_fleet.h"

namespace kitectl {

class Output;

namespace config {

/// How one server sent to ended.
struct Outcome {
    device::ApplyResult result;
    /// Stale: the fields read again that are not as the plan read them.
    std::vector<device::settings_file::Field> stale;
    bool staleSerial = false;  ///< stale: another serial answered
    std::string nowSerial;
};

struct ApplyFacts {
    bool restart = false;
    bool interrupted = false;
    std::size_t maxFailures = 1;
    double waitSeconds = 60;
};

/// The plan, in words (nothing with --json: the report carries it).
void ShowPlan(const Output& out, const std::vector<ManagedServer>& servers);

/// The report; returns the exit status: 0 when every managed server ends in sync (what
/// was sent held; a new address is taken at the restart), 1 when one was refused, stale,
/// another box, not as planned, interrupted or not tried, else 3 when one did not answer.
int Report(Output& out, const std::vector<ManagedServer>& servers,
           const std::vector<std::size_t>& targets, const std::vector<Outcome>& outcomes,
           const std::set<std::string>& adopted, const ApplyFacts& facts);

}  // namespace config
}  // namespace kitectl
