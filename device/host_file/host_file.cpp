#include "device/host_file/host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/io/regular_file.h"
#include "platform/io/unique_fd.h"

namespace device::host_file {
namespace {

using platform::io::UniqueFd;

bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Links followed at most, as the system follows them.
constexpr int kMaxLinks = 40;

// The directory part of a path ("" for a bare name, meaning the current directory).
std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A link that someone else owns in a directory where anybody may create entries (sticky
// or writable by all) may have been planted to make us write elsewhere.
bool PlantedLink(const std::string& link, const struct stat& linkInfo) {
    if (linkInfo.st_uid == ::geteuid()) return false;
    const std::string directory = DirectoryOf(link);
    struct stat dirInfo {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &dirInfo) != 0) return true;
    return (dirInfo.st_mode & (S_ISVTX | S_IWOTH)) != 0;
}

// The file that the path finally names, following its links one by one, so that the new
// file replaces the last link's target and the links stay. Empty when the way is refused;
// `refused` then names the place that was.
std::string ResolveTarget(const std::string& path, std::string* refused) {
    std::string current = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0) return current;  // a new file, or dangling
        if (!S_ISLNK(info.st_mode)) {
            if (S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) return current;
            *refused = current;
            return {};
        }
        if (PlantedLink(current, info)) {
            *refused = current;
            return {};
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
        if (n <= 0) {
            *refused = current;
            return {};
        }
        const std::string next(target.data(), static_cast<std::size_t>(n));
        current = next.front() == '/' ? next : DirectoryOf(current) + next;
    }
    *refused = path;  // a loop of links
    return {};
}

// The new file takes the old one's group where the user may give it that group; where
// not, it keeps the user's own, as any new file would.
void KeepGroup(int fd, const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), info.st_gid);
    }
}

mode_t NewFileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::vector<std::string> Read(const std::string& path) {
    std::vector<std::string> names;
    std::string reason;
    if (!ReadRegularFile(path, &names, &reason)) return {};
    return names;
}

std::vector<std::string> ReadStream(std::FILE* file) {
    std::vector<std::string> names;
    std::string name;
    bool inName = false;
    // One lock for the whole read, not one per character: a list of thousands of names
    // is read in a moment.
    ::flockfile(file);
    for (int c = ::getc_unlocked(file);; c = ::getc_unlocked(file)) {
        if (c == EOF || IsSpace(c)) {
            if (inName) names.push_back(name);
            name.clear();
            inName = false;
            if (c == EOF) break;
            continue;
        }
        inName = true;
        if (name.size() < kNameMax) name.push_back(static_cast<char>(c));
    }
    ::funlockfile(file);
    return names;
}

bool ReadRegularFile(const std::string& path, std::vector<std::string>* names,
                     std::string* reason) {
    std::string bytes;
    bool tooLarge = false;
    if (!platform::io::ReadRegularFile(path, kRegularFileMax, &bytes, reason, &tooLarge)) {
        if (tooLarge) {
            *reason = "larger than " +
                      std::to_string(kRegularFileMax / (std::size_t{1024} * 1024)) + " MiB";
        }
        return false;
    }
    *names = ReadText(bytes);
    return true;
}

std::vector<std::string> ReadText(std::string_view bytes) {
    std::vector<std::string> names;
    std::string name;
    for (const char c : bytes) {
        if (IsSpace(static_cast<unsigned char>(c))) {
            if (!name.empty()) names.push_back(std::move(name));
            name.clear();
            continue;
        }
        if (name.size() < kNameMax) name.push_back(c);
    }
    if (!name.empty()) names.push_back(std::move(name));
    return names;
}

WriteResult Write(const std::string& path, const std::vector<std::string>& names,
                  std::string* refusedTarget) {
    std::string refused;
    const std::string target = ResolveTarget(path, &refused);
    if (target.empty()) {
        if (refusedTarget != nullptr) *refusedTarget = refused;
        return WriteResult::kRefused;
    }
    const std::string slash = DirectoryOf(target);
    std::string temporary = slash + "." + kFileName + ".XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (fd.Get() < 0) return WriteResult::kFailed;

    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    KeepGroup(fd.Get(), target);
    const bool written = ::fchmod(fd.Get(), NewFileMode(target)) == 0 &&
                         WriteAll(fd.Get(), text.data(), text.size()) && ::fsync(fd.Get()) == 0 &&
                         ::close(fd.Release()) == 0;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return WriteResult::kFailed;
    }
    // Make the rename itself durable.
    const std::string directory = slash.empty() ? "." : slash;
    const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    return WriteResult::kWritten;
}

}  // namespace device::host_file
