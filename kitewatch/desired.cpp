/*
 * Compares each polled server with the desired settings file, words the result as /api/server's
 * JSON, and keeps that file current from poll to poll. CompareDesired fills a ServerDesired only
 * as far as the answer allows: an unmanaged server stops at managed, and a server whose settings
 * were not read stops before compared. DesiredFile stamps the file with stat, reads it again
 * through Read when the stamp differs or when forced, and keeps the last good SettingsFile in
 * file_ through every failed reading, so File() is null only until a first reading succeeds.
 */
#include "kitewatch/desired.h"

#include <sys/stat.h>

#include <cstdio>

#include "device/printable.h"
#include "device/settings_file/desired_compare.h"
#include "device/settings_file/server_record.h"

namespace kitewatch {

namespace sf = device::settings_file;

ServerDesired CompareDesired(const sf::SettingsFile* file, const device::HostAnswer& server) {
    ServerDesired desired;
    if (file == nullptr) return desired;
    const sf::ServerEntry* entry = file->Find(server.host.name);
    // An entry of its own manages the server; without one, only the file's defaults can, and
    // location and labels then stay empty.
    desired.managed = entry != nullptr || sf::DefaultsManage(*file);
    if (!desired.managed) return desired;
    if (entry != nullptr) {
        desired.location = entry->location;
        desired.labels = entry->labels;
    }
    const device::ServerAnswer* answer = server.answer;
    // A server with no answer, or whose identity and settings were not fully read, stays managed
    // with compared false.
    if (answer == nullptr || answer->outcome != device::ReadOutcome::kRead) return desired;
    desired.compared = true;
    const sf::Comparison comparison = sf::Compare(*file, entry, sf::RecordOf(answer->reading));
    desired.identityMismatch = comparison.identityMismatch;
    if (comparison.fault) desired.fault = comparison.fault->Text();
    desired.changes.reserve(comparison.changes.size());
    for (const sf::Change& change : comparison.changes) {
        // Each change keeps the field's name as the file gives it, with Compare's before and after
        // values, in Compare's order.
        desired.changes.push_back({change.field.Name(), change.before, change.after});
    }
    return desired;
}

nlohmann::json DesiredJson(const ServerDesired& desired) {
    nlohmann::json changes = nlohmann::json::array();
    for (const ServerDesired::Difference& change : desired.changes) {
        changes.push_back(
            {{"after", change.after}, {"before", change.before}, {"field", change.field}});
    }
    nlohmann::json document = {
        {"changes", std::move(changes)},
        {"compared", desired.compared},
        {"identity_mismatch", desired.identityMismatch},
        {"location", desired.location ? nlohmann::json(*desired.location) : nlohmann::json()},
        {"managed", desired.managed}};
    // "fault" appears only when Compare found one; the labels are not part of this JSON.
    if (!desired.fault.empty()) document["fault"] = desired.fault;
    return document;
}

DesiredFile::Stamp DesiredFile::StampOf(const std::string& path) {
    Stamp stamp;
    struct stat status {};
    // A path stat cannot reach gives an unknown stamp, which SameStamp never matches, so each
    // later Refresh reads the file again until it is back.
    if (::stat(path.c_str(), &status) != 0) return stamp;
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    // st_mtim carries nanoseconds, so two writes within the same second still give different
    // stamps.
    stamp.modified = status.st_mtim;
    stamp.known = true;
    return stamp;
}

bool DesiredFile::SameStamp(const Stamp& a, const Stamp& b) {
    return a.known && b.known && a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

bool DesiredFile::Read(std::string* fault) {
    auto file = std::make_shared<sf::SettingsFile>();
    sf::Fault read;
    if (!sf::LoadSettings(path_, file.get(), &read)) {
        *fault = device::Printable(read.Text());
        return false;
    }
    // The same bytes keep the same file, and so every server's comparison.
    if (file_ == nullptr || file_->digest != file->digest) file_ = std::move(file);
    return true;
}

bool DesiredFile::Load(std::string* fault) {
    stamp_ = StampOf(path_);
    if (!Read(fault)) return false;
    ok_ = true;
    return true;
}

void DesiredFile::Refresh(bool force) {
    // Stamped before the reading: a change while it is read is read at the next poll.
    const Stamp stamp = StampOf(path_);
    // force rereads even an unchanged file, as SIGHUP asks.
    if (!force && SameStamp(stamp, stamp_)) return;
    stamp_ = stamp;
    std::string text;
    if (Read(&text)) {
        if (!ok_) {
            std::fprintf(stderr, "kitewatch: the desired settings '%s' are read again\n",
                         device::Printable(path_).c_str());
        }
        ok_ = true;
        lastFault_.clear();
        return;
    }
    // A fault is said when a good file turns bad, or when the fault's text changes; the same fault
    // at later polls stays quiet.
    if (ok_ || text != lastFault_) {
        std::fprintf(stderr, "kitewatch: %s; the last good desired settings are kept\n",
                     text.c_str());
    }
    ok_ = false;
    lastFault_ = text;
}

}  // namespace kitewatch
