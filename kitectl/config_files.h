// Files the config commands write (an export, a plan): a new file beside the old one,
// written whole and flushed, then renamed over it, so that a reader never sees half of
// one and a failure leaves the old one as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kitectl::config {

/// Writes `text` to `path`; false with the reason.
bool WriteWhole(const std::string& path, std::string_view text, std::string* why);

/// The names of the host file --hosts names, or of the one found where kitebay keeps it;
/// none found and none named: no names (the settings file's servers alone are managed).
/// False, with the reason, when the file named or found cannot be read. `path` is the
/// file's, or empty.
bool ReadHostNamesIfAny(const std::optional<std::string>& named, std::string* path,
                        std::vector<std::string>* names, std::string* why);

}  // namespace kitectl::config
