// The desired settings' file (--desired, corvane-settings(5)) as kitewatch watches it:
// read at the start and again at a poll when it changed (its device, inode, size or
// modification time) or when SIGHUP asks; a file that cannot be read or is refused keeps
// the last good one, which is said on standard error once (the file, line and column)
// and in kitewatch_desired_file_ok. Each server that answered its identity and settings
// is compared with the file as `kitectl config plan` compares it: the fields that differ,
// and whether another box answers than the entry's serial names.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/fleet_hosts.h"
#include "device/settings_file/settings_file.h"

namespace kitewatch {

/// What the file says of one server as it answered.
struct ServerDesired {
    /// The server has an entry, or the defaults name something.
    bool managed = false;
    /// Managed, and its identity and settings were read: the comparison below holds.
    bool compared = false;
    bool identityMismatch = false;
    struct Difference {
        std::string field;  ///< as the file names it: "ports.LPT1.postscript"
        nlohmann::json before;
        nlohmann::json after;
        friend bool operator==(const Difference&, const Difference&) = default;
    };
    std::vector<Difference> changes;  ///< in SET's order
    /// The entry names a port the server's model lacks ("FILE:LINE:COL: ..."); empty: none.
    std::string fault;
    std::optional<std::string> location;
    std::vector<std::pair<std::string, std::string>> labels;  ///< the entry's, file order

    friend bool operator==(const ServerDesired&, const ServerDesired&) = default;
};

/// A server compared with `file` (null: no file, nothing managed).
ServerDesired CompareDesired(const device::settings_file::SettingsFile* file,
                             const device::HostAnswer& server);

/// /api/server's "desired": {"changes", "identity_mismatch", "location", "managed"}, with
/// "compared" false for a managed server whose settings were not read.
nlohmann::json DesiredJson(const ServerDesired& desired);

/// The file watched from poll to poll (on the watch's thread).
class DesiredFile {
  public:
    explicit DesiredFile(std::string path) : path_(std::move(path)) {}

    /// Reads the file at the start; false with the fault's one line when it is refused.
    bool Load(std::string* fault);
    /// Reads the file again when it changed since the last reading, or when `force`.
    void Refresh(bool force);

    [[nodiscard]] const std::string& Path() const { return path_; }
    /// The last good file (null before one was read).
    [[nodiscard]] std::shared_ptr<const device::settings_file::SettingsFile> File() const {
        return file_;
    }
    /// The last reading was good.
    [[nodiscard]] bool Ok() const { return ok_; }

  private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool known = false;
    };
    static Stamp StampOf(const std::string& path);
    /// Reads the file now: kept as the last good one when taken; else false with the
    /// fault's one line.
    bool Read(std::string* fault);
    static bool SameStamp(const Stamp& a, const Stamp& b);

    std::string path_;
    std::shared_ptr<const device::settings_file::SettingsFile> file_;
    bool ok_ = true;
    Stamp stamp_;
    std::string lastFault_;
};

}  // namespace kitewatch
