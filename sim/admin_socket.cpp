/*
 * Works out the admin socket's default path, makes or checks its directory, and tells which user
 * is at the other end of a connection. The directory check uses lstat, so a symbolic link at the
 * directory's path is refused rather than followed. PeerUser and IsTrustedUser together decide
 * whether a connected peer is this user or root. KindOf, ModeText and Answers only supply the
 * wording of refusal messages.
 */
#include "sim/admin_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/io/unique_fd.h"

namespace sim {
namespace {

constexpr const char* kDirectoryName = "corvane-sim";
constexpr const char* kSocketName = "admin";
constexpr const char* kRootRuntimeDirectory = "/run";

std::string KindOf(mode_t mode) {
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISREG(mode)) return "a regular file";
    return "a special file";
}

std::string ModeText(mode_t mode) {
    char text[8];
    // Only the permission bits, as four octal digits: a directory of mode 040700 shows as 0700.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True when a connection to the socket at `path` is accepted.
bool Answers(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating zero; a path that does not fit cannot be
    // connected to, so it counts as not answering.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const platform::io::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return probe.Get() >= 0 &&
           ::connect(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

std::string DefaultAdminSocket() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string base;
    // Only an absolute XDG_RUNTIME_DIR is used; an empty or relative one falls through to /run for
    // root, or to no default at all.
    if (runtime != nullptr && runtime[0] == '/') {
        base = runtime;
    } else if (::geteuid() == 0) {
        base = kRootRuntimeDirectory;
    } else {
        return {};
    }
    return base + "/" + kDirectoryName + "/" + kSocketName;
}

bool PrepareAdminDirectory(const std::string& socketPath, std::string* error) {
    // The directory is everything before the last '/': /run/corvane-sim/admin gives
    // /run/corvane-sim.
    const std::string directory = socketPath.substr(0, socketPath.rfind('/'));
    // EEXIST is accepted because a directory already there is checked below exactly like a new
    // one.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error != nullptr) *error = "cannot make " + directory + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::lstat(directory.c_str(), &info) != 0) {
        if (error != nullptr) *error = directory + ": " + std::strerror(errno);
        return false;
    }
    // Any group or other permission bit refuses it: mode 0750 fails because 0750 & 077 is 050.
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        if (error != nullptr) {
            *error = directory + " is taken by something else: " + KindOf(info.st_mode) +
                     " of user " + std::to_string(info.st_uid) + ", mode " +
                     ModeText(info.st_mode) + " (a directory of user " +
                     std::to_string(::geteuid()) + " that only it may enter is needed)";
        }
        return false;
    }
    return true;
}

bool PeerUser(int fd, uid_t& uid) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    uid = credentials.uid;
    return true;
}

bool IsTrustedUser(uid_t uid) {
    return uid == ::geteuid() || uid == 0;
}

std::string DescribeOccupant(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::strerror(errno);
    std::string text = KindOf(info.st_mode) + " of user " + std::to_string(info.st_uid);
    if (S_ISSOCK(info.st_mode)) text += Answers(path) ? " that answers" : " that does not answer";
    return text;
}

}  // namespace sim
