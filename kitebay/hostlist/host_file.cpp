/*
 * Reads and writes the host file. Reading splits a locked stdio stream on white space and cuts
 * each run to kNameMax characters. Writing resolves a symbolic link, writes every name to a
 * mkstemp file beside the target with the target's mode, syncs it and renames it over the target,
 * then syncs the directory. A failure before the rename removes the temporary file.
 */
#include "host_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "io/unique_fd.h"

namespace host_file {
namespace {

using platform::io::UniqueFd;

// The C locale's white space, tested by value so that the current locale plays no part.
bool IsSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            // An interrupted call is retried; a short write moves past what was written and loops.
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The file that the path finally names: a symbolic link is followed, so that the new
// file replaces the link's target and the link stays.
std::string ResolveTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    std::array<char, PATH_MAX> resolved{};
    if (::realpath(path.c_str(), resolved.data()) == nullptr) return path;
    return resolved.data();
}

mode_t NewFileMode(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return info.st_mode & 07777;
    // umask can only be read by setting it, so the old mask is put back at once; for example,
    // umask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::vector<std::string> Read(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return {};
    std::vector<std::string> names = ReadStream(file);
    std::fclose(file);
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
        // Extra characters are dropped while inName stays set, so the rest of the run never starts
        // a further name.
        if (name.size() < kNameMax) name.push_back(static_cast<char>(c));
    }
    ::funlockfile(file);
    return names;
}

bool Write(const std::string& path, const std::vector<std::string>& names) {
    const std::string target = ResolveTarget(path);
    // Everything up to and including the last slash; empty for a bare file name, which puts the
    // temporary file in the working directory.
    const std::string slash = target.substr(0, target.find_last_of('/') + 1);
    std::string temporary = slash + ".corvane.ini.XXXXXX";
    UniqueFd fd(::mkstemp(temporary.data()));
    if (fd.Get() < 0) return false;

    std::string text;
    for (const std::string& name : names) {
        text += name;
        text += '\n';
    }
    // Passing the released descriptor to close lets a deferred write error fail the save before
    // the rename.
    const bool written = ::fchmod(fd.Get(), NewFileMode(target)) == 0 &&
                         WriteAll(fd.Get(), text.data(), text.size()) && ::fsync(fd.Get()) == 0 &&
                         ::close(fd.Release()) == 0;
    if (!written || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable.
    const std::string directory = slash.empty() ? "." : slash;
    const UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());
    return true;
}

}  // namespace host_file
