// Reading a file of outside input whole, with a bound: opened without waiting (a FIFO
// would wait for a writer), refused unless it is a regular file, and the read stopped
// past `maxBytes`, so that a file growing meanwhile cannot grow the reader.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/io/unique_fd.h"

namespace platform::io {

/// The bytes of the file open at `fd` (opened without waiting, for reading, at its
/// start; it stays the caller's), all of them, or false with the reason ("not a regular
/// file", "larger than N bytes", or the system's text): what it is is checked through the
/// descriptor. A file larger than `maxBytes` already when looked at is refused before
/// anything is read; `tooLarge`, when given, says whether that was the reason.
inline bool ReadOpenRegularFile(int fd, std::size_t maxBytes, std::string* bytes,
                                std::string* reason, bool* tooLarge = nullptr) {
    if (tooLarge != nullptr) *tooLarge = false;
    const auto refuseSize = [&] {
        *reason = "larger than " + std::to_string(maxBytes) + " bytes";
        if (tooLarge != nullptr) *tooLarge = true;
        return false;
    };
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    if (static_cast<std::uintmax_t>(status.st_size) > maxBytes) return refuseSize();
    bytes->clear();
    bytes->reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), maxBytes));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        if (bytes->size() + static_cast<std::size_t>(n) > maxBytes) return refuseSize();
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

/// The same for the file at `path`, opened here without waiting.
inline bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* bytes,
                            std::string* reason, bool* tooLarge = nullptr) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        if (tooLarge != nullptr) *tooLarge = false;
        *reason = std::strerror(errno);
        return false;
    }
    return ReadOpenRegularFile(fd.Get(), maxBytes, bytes, reason, tooLarge);
}

}  // namespace platform::io
