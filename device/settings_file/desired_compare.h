// A server's record compared with what the settings file wants of it: its entry's
// settings, and the defaults' where the entry names nothing (a default for a port the
// model lacks means nothing to it). The differences are SET's plan (PlanSet) from the
// record as shown to the record with the wanted values laid over it: the commands that
// would make it so, in SET's order, each with its field and its value before and after.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/set_plan.h"
#include "device/settings_file/server_record.h"
#include "device/settings_file/settings_file.h"

namespace device::settings_file {

struct Change {
    Field field;
    nlohmann::json before;
    nlohmann::json after;
    PlannedCommand command;
};

struct Comparison {
    /// In SET's order; empty when the server is in sync.
    std::vector<Change> changes;
    /// The entry names a serial and the server reports another: another box answers.
    bool identityMismatch = false;
    /// The entry names a port the server's model lacks.
    std::optional<Fault> fault;
};

/// `entry` is the server's entry, or null for a server of the host file without one (the
/// defaults alone).
Comparison Compare(const SettingsFile& file, const ServerEntry* entry, const ServerRecord& record);

/// The commands of a comparison, in order.
std::vector<PlannedCommand> CommandsOf(const Comparison& comparison);

/// Whether the defaults name anything: only then is a server without an entry managed.
bool DefaultsManage(const SettingsFile& file);

}  // namespace device::settings_file
