// A plan kept in a file (`kitectl config plan --out PLAN`), for `apply --plan` to send
// later: the plan's JSON document (what --json prints), with what each server's record
// was when read, the settings file it was made from (its path and SHA-256), and a seal:
// the SHA-256 of the rest of the document, so that a plan changed after it was written
// is refused. The settings file itself is read again when the plan is applied, and must
// be the one the plan was made from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/settings_file/server_record.h"

namespace device::settings_file {

inline constexpr const char* kPlanFormat = "corvane-settings-plan 1";
/// A plan of 10,000 servers takes some megabytes.
inline constexpr std::size_t kPlanFileMax = std::size_t{64} * 1024 * 1024;

/// A server of a plan.
struct PlannedServer {
    std::string host;     ///< as the host file (or the settings file) names it
    std::string address;  ///< dotted: where it was asked, empty when it could not be
    std::string status;   ///< in_sync, differs, identity_mismatch or no_answer
    /// What it reported when the plan was made; none when it did not answer.
    std::optional<ServerRecord> record;
};

struct PlanFile {
    std::string settingsPath;
    std::string settingsDigest;
    std::vector<PlannedServer> servers;
};

/// The text of a plan file: `document` (an object; its "servers" each with "host",
/// "address", "status" and, when answered, "record": RecordJson) with the format and its
/// seal put in.
std::string SealPlan(nlohmann::json document);

/// Reads a plan file's text; false, with the reason, for one that is not a plan, was
/// changed after it was written, or is not whole.
bool OpenPlan(const std::string& text, PlanFile* plan, std::string* why);

/// Reads the plan file at `path`: a regular file of at most kPlanFileMax bytes.
bool LoadPlan(const std::string& path, PlanFile* plan, std::string* why);

}  // namespace device::settings_file
