#include "fleet_hosts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "host_file.h"
#include "host_target.h"
#include "io/unique_fd.h"
#include "output.h"

namespace kitectl {
namespace {

// The file's bytes, all of them, or false with the reason. Opened without waiting (a
// FIFO would wait for a writer) and refused unless it is a regular file; the read stops
// past kHostFileMax bytes, so a file growing meanwhile cannot grow it.
bool ReadBounded(const std::string& path, std::string* bytes, std::string* reason) {
    platform::io::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    bytes->reserve(std::min<std::size_t>(static_cast<std::size_t>(status.st_size), kHostFileMax));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        if (bytes->size() + static_cast<std::size_t>(n) > kHostFileMax) {
            *reason = "larger than " + std::to_string(kHostFileMax / kMebibyte) + " MiB";
            return false;
        }
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

bool ReadFleetHosts(const std::string& path, FleetHosts* fleet, std::string* why) {
    std::string bytes;
    std::string reason;
    if (!ReadBounded(path, &bytes, &reason)) {
        *why = "cannot read the host file '" + Printable(path) + "': " + reason;
        return false;
    }
    // kitebay's reader reads a stream; the bytes read are one.
    std::vector<std::string> names;
    if (!bytes.empty()) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(
            ::fmemopen(bytes.data(), bytes.size(), "r"), &std::fclose);
        if (stream == nullptr) {
            *why = "cannot read the host file '" + Printable(path) + "': " + std::strerror(errno);
            return false;
        }
        names = host_file::ReadStream(stream.get());
    }
    fleet->hosts.reserve(names.size());
    fleet->addresses.reserve(names.size());
    Target target;
    for (std::string& name : names) {
        FleetHost host;
        host.usable = MakeTarget(name, &target, &host.why);
        host.name = std::move(name);
        if (host.usable) {
            host.address = std::move(target.address);
            fleet->addresses.push_back(target.socketAddress);
        }
        fleet->hosts.push_back(std::move(host));
    }
    return true;
}

}  // namespace kitectl
