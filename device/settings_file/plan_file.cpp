/*
 * Writes and reads sealed plan documents. SealPlan stamps the format, drops any old seal and adds
 * the SHA-256 of the compact dump of the rest. OpenPlan checks the format, recomputes that digest
 * over the document without its seal, and only then reads the settings path, the settings digest
 * and each server into a PlanFile. LoadPlan bounds the read by kPlanFileMax before parsing.
 */
#include "device/settings_file/plan_file.h"

#include "device/settings_file/settings_file.h"
#include "platform/io/regular_file.h"

namespace device::settings_file {
namespace {

// The seal is the digest of the document as nlohmann writes it on one line (its keys in
// order), so that the same document gives the same seal however it was laid out.
std::string SealOf(const nlohmann::json& unsealed) {
    // The replace handler keeps dump from throwing on invalid UTF-8: bad bytes become U+FFFD, so
    // such a document still gets a seal.
    return Sha256Hex(unsealed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

bool Text(const nlohmann::json& object, const char* key, std::string* text) {
    // A missing key and a non-string value both fail, and text is left unchanged.
    if (!object.contains(key) || !object[key].is_string()) return false;
    *text = object[key].get<std::string>();
    return true;
}

bool Server(const nlohmann::json& json, PlannedServer* server) {
    if (!json.is_object() || !Text(json, "host", &server->host) ||
        !Text(json, "address", &server->address) || !Text(json, "status", &server->status)) {
        return false;
    }
    static constexpr const char* kStatuses[] = {"in_sync", "differs", "identity_mismatch",
                                                "no_answer"};
    bool known = false;
    // Any status outside these four makes the server, and so the plan, not whole.
    for (const char* status : kStatuses) known = known || server->status == status;
    if (!known) return false;
    // A server that did not answer must carry no record; every other status must carry one that
    // parses.
    if (server->status == "no_answer") return !json.contains("record");
    ServerRecord record;
    if (!json.contains("record") || !RecordFromJson(json["record"], &record)) return false;
    server->record = record;
    return true;
}

}  // namespace

std::string SealPlan(nlohmann::json document) {
    document["format"] = kPlanFormat;
    // Any seal already present is removed first, so a seal never feeds its own digest.
    document.erase("sha256");
    document["sha256"] = SealOf(document);
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool OpenPlan(const std::string& text, PlanFile* plan, std::string* why) {
    // With exceptions off, bad JSON gives a discarded value instead of throwing.
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object() ||
        document.value("format", nlohmann::json()) != kPlanFormat) {
        *why = "not a plan of kitectl config plan --out";
        return false;
    }
    std::string seal;
    if (!Text(document, "sha256", &seal)) {
        *why = "the plan has no seal";
        return false;
    }
    // The seal is erased before digesting, matching SealPlan, which took the digest before sha256
    // was added.
    document.erase("sha256");
    if (seal != SealOf(document)) {
        *why = "the plan was changed after it was written";
        return false;
    }
    *plan = PlanFile{};
    if (!Text(document, "settings_file", &plan->settingsPath) ||
        !Text(document, "settings_sha256", &plan->settingsDigest) ||
        !document.contains("servers") || !document["servers"].is_array()) {
        *why = "the plan is not whole";
        return false;
    }
    for (const nlohmann::json& json : document["servers"]) {
        PlannedServer server;
        if (!Server(json, &server)) {
            *why = "the plan is not whole";
            return false;
        }
        plan->servers.push_back(std::move(server));
    }
    return true;
}

bool LoadPlan(const std::string& path, PlanFile* plan, std::string* why) {
    std::string text;
    if (!platform::io::ReadRegularFile(path, kPlanFileMax, &text, why)) return false;
    return OpenPlan(text, plan, why);
}

}  // namespace device::settings_file
