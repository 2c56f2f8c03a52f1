#include "sim/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/io/unique_fd.h"

namespace sim {
namespace {

// One read takes at most this much.
constexpr std::size_t kReadChunk = 65536;

FileRead Fail(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
    return FileRead::kFailed;
}

}  // namespace

FileRead ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text,
                         std::string* error) {
    text.clear();
    // Never waits in open (a FIFO without a writer would hold it for ever); what is not a
    // regular file is refused once it is open.
    const platform::io::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.Get() < 0) {
        if (errno == ENOENT) return FileRead::kMissing;
        return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        return Fail(error, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(info.st_mode))
        return Fail(error, "cannot read " + path + ": " + std::strerror(EISDIR));
    if (!S_ISREG(info.st_mode)) return Fail(error, path + " is not a regular file");
    const std::string tooLarge = path + " is larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::size_t>(info.st_size) > limit) {
        return Fail(error, tooLarge);
    }
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Fail(error, "cannot read " + path + ": " + std::strerror(errno));
        if (n == 0) return FileRead::kRead;
        if (text.size() + static_cast<std::size_t>(n) > limit) return Fail(error, tooLarge);
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace sim
