/*
 * Adds names to the host file so that concurrent adders do not lose each other's names. Every name
 * is checked first. The file is then opened, made empty with O_EXCL if missing and opened again,
 * and checked to be a regular file. An exclusive flock is taken within one shared deadline. The
 * path must still name the locked file: Write renames a new file over the path, so a lock on a
 * replaced inode guards nothing. Only then are the names read from the locked descriptor, the new
 * ones appended, and the whole list written back through Write.
 */
#include "device/host_file/host_file_append.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "device/host_file/host_file.h"
#include "platform/io/regular_file.h"
#include "platform/io/unique_fd.h"

namespace device::host_file {
namespace {

using Clock = std::chrono::steady_clock;
using Outcome = AppendResult::Outcome;
using platform::io::UniqueFd;

// Files replaced under an adder's lock before it gives up: others adding all the time.
constexpr int kAttempts = 32;
// Interval between non-blocking lock tries; a wait of one second allows about a hundred tries.
constexpr std::chrono::milliseconds kLockPause{10};

// Result for the outcomes that carry a reason and no added names.
AppendResult Ended(Outcome outcome, std::string why) {
    AppendResult result;
    result.outcome = outcome;
    result.why = std::move(why);
    return result;
}

// The same white-space set that ReadText splits on, plus NUL, so an accepted name reads back as
// exactly one name; "a b" would come back as two.
bool IsName(const std::string& name) {
    return !name.empty() && name.size() <= kNameMax &&
           std::none_of(name.begin(), name.end(), [](char c) {
               return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
                      c == '\0';
           });
}

// The names of the file open at `fd`; false with the reason.
bool ReadNames(int fd, std::vector<std::string>* names, std::string* why) {
    std::string bytes;
    bool tooLarge = false;
    // Reads through the locked descriptor rather than reopening the path, so the names are those
    // of the file the lock is on.
    if (!platform::io::ReadOpenRegularFile(fd, kRegularFileMax, &bytes, why, &tooLarge)) {
        // Shifting by 20 gives MiB: 16 for kRegularFileMax.
        if (tooLarge) *why = "larger than " + std::to_string(kRegularFileMax >> 20) + " MiB";
        return false;
    }
    *names = ReadText(bytes);
    return true;
}

// Takes the lock on the open file within the wait; false when it was not had.
bool Lock(int fd, Clock::time_point deadline) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        // EINTR is retried like a held lock; any other error ends at once. The deadline is checked
        // after the try, so even a zero wait tries once.
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLockPause);
    }
}

// Whether `path` still names the file open at `fd`.
bool StillNamed(const std::string& path, int fd) {
    struct stat open {};
    struct stat named {};
    // Compares device and inode; also false when the path names nothing now.
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// Under the lock: the names not yet there put at the end.
AppendResult AddLocked(const std::string& path, int fd, const std::vector<std::string>& names) {
    std::vector<std::string> all;
    std::string why;
    if (!ReadNames(fd, &all, &why)) return Ended(Outcome::kFailed, "cannot read it: " + why);
    // Seeded with the file's names, so a name already there or given twice is skipped: with a file
    // holding a and b, given b, c, c, only c is added.
    std::unordered_set<std::string> there(all.begin(), all.end());
    AppendResult result;
    for (const std::string& name : names) {
        if (!there.insert(name).second) continue;
        all.push_back(name);
        result.added.push_back(name);
    }
    // Nothing changed, so the file is left untouched.
    if (result.added.empty()) {
        result.outcome = Outcome::kAllThere;
        return result;
    }
    std::string refused;
    // Write renames a new file over the path while this lock sits on the old inode; adders waiting
    // on that inode then fail StillNamed and open the path again.
    switch (Write(path, all, &refused)) {
        case WriteResult::kWritten:
            result.outcome = Outcome::kAdded;
            return result;
        case WriteResult::kRefused:
            return Ended(Outcome::kRefused, "not written: '" + refused +
                                                "' is not a regular file of this user's own "
                                                "or lies where others could have put it");
        case WriteResult::kFailed:
            break;
    }
    return Ended(Outcome::kFailed, "cannot write it: the file is as it was");
}

}  // namespace

AppendResult AppendNames(const std::string& path, const std::vector<std::string>& names,
                         std::chrono::milliseconds lockWait) {
    for (const std::string& name : names) {
        if (!IsName(name)) return Ended(Outcome::kRefused, "a name with white space, or too long");
    }
    // One deadline for all attempts, so reopening after a replacement does not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + lockWait;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // O_NONBLOCK keeps a FIFO from blocking the open; read access is enough for flock.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd.Get() < 0 && errno == ENOENT) {
            // Made only where nothing is; whoever made it, it is then taken as it is.
            const UniqueFd made(
                ::open(path.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666));
            // EEXIST means something appeared meanwhile; it is taken on the next attempt.
            if (made.Get() < 0 && errno != EEXIST) {
                return Ended(Outcome::kFailed,
                             std::string("cannot make it: ") + std::strerror(errno));
            }
            struct stat link {};
            // A dangling link makes the O_EXCL create fail with EEXIST while the plain open keeps
            // failing with ENOENT, so without this check the loop would spin.
            if (made.Get() < 0 && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
                ::access(path.c_str(), F_OK) != 0) {
                return Ended(Outcome::kRefused, "a symbolic link to no file");
            }
            // Made or found, the path is opened again for reading on the next attempt; `made`
            // closes at the end of this block.
            continue;
        }
        if (fd.Get() < 0) return Ended(Outcome::kFailed, std::strerror(errno));
        struct stat info {};
        if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return Ended(Outcome::kRefused, "not a regular file");
        }
        if (!Lock(fd.Get(), deadline)) {
            return Ended(Outcome::kBusy, "another program holds it locked");
        }
        // Counts as an attempt; after kAttempts replacements the adder gives up as busy.
        if (!StillNamed(path, fd.Get())) continue;  // replaced while the lock was waited for
        return AddLocked(path, fd.Get(), names);
    }
    return Ended(Outcome::kBusy, "it was replaced again and again while being locked");
}

}  // namespace device::host_file
