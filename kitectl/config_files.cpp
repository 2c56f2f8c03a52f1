/*
 * Writes a file whole through a temporary file beside it, and finds and reads the host file's
 * names. WriteWhole makes the temporary in the target's own directory, so the closing rename stays
 * within one file system and swaps the contents in one step. ReadHostNamesIfAny uses the path
 * given, else the place found; finding no place counts as success with no names.
 */
#include "kitectl/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "device/host_file/host_file.h"
#include "device/host_file/host_file_place.h"
#include "device/printable.h"
#include "platform/io/unique_fd.h"

namespace kitectl::config {

bool WriteWhole(const std::string& path, std::string_view text, std::string* why) {
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The temporary goes beside the target, hidden by a leading dot: "conf/a.yaml" gives
    // "conf/.a.yaml.XXXXXX", and "a.yaml" gives ".a.yaml.XXXXXX" in the current directory.
    std::string temporary = (slash == std::string::npos ? std::string() : directory) + "." +
                            path.substr(slash == std::string::npos ? 0 : slash + 1) + ".XXXXXX";
    platform::io::UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // Every failure after the temporary exists removes it, so the target is never touched and no
    // stray file is left.
    const auto fail = [&] {
        *why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    };
    // As a new file would be made: the user's umask decides (mkstemp makes it 0600).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(fd.Get(), 0666 & ~mask) != 0) return fail();
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd.Get(), text.data() + written, text.size() - written);
        // An interrupted write is retried, and a short write goes on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail();
        written += static_cast<std::size_t>(n);
    }
    // The data reaches the disk before the name points to it. The descriptor is then closed before
    // the rename.
    if (::fsync(fd.Get()) != 0) return fail();
    fd.Reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail();
    return true;
}

bool ReadHostNamesIfAny(const std::optional<std::string>& named, std::string* path,
                        std::vector<std::string>* names, std::string* why) {
    path->clear();
    names->clear();
    if (named) {
        *path = *named;
    } else {
        const device::host_file::Place place = device::host_file::FindPlace();
        // No host file found is not a fault: true, with both path and names empty.
        if (place.path.empty()) return true;
        *path = place.path;
    }
    std::string reason;
    if (device::host_file::ReadRegularFile(*path, names, &reason)) return true;
    *why = "cannot read the host file '" + device::Printable(*path) + "': " + reason;
    return false;
}

}  // namespace kitectl::config
