#include "kitewatch/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kitewatch {
namespace {

// A file of /proc read whole, at most `max` bytes; empty when it cannot be read.
std::string ReadProcFile(const char* path, std::size_t max) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    std::array<char, 4096> buffer{};
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > max) break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// The fields of /proc/self/stat after the command's name (which may hold blanks and
// parentheses): field 3, the state, is the first.
std::vector<std::string_view> StatFields(std::string_view stat) {
    std::vector<std::string_view> fields;
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return fields;
    stat.remove_prefix(close + 1);
    while (!stat.empty()) {
        const std::size_t start = stat.find_first_not_of(" \n");
        if (start == std::string_view::npos) break;
        stat.remove_prefix(start);
        const std::size_t end = stat.find_first_of(" \n");
        fields.push_back(stat.substr(0, end));
        if (end == std::string_view::npos) break;
        stat.remove_prefix(end);
    }
    return fields;
}

double Number(std::string_view text) {
    return std::strtod(std::string(text).c_str(), nullptr);
}

// When the system started, Unix seconds (btime of /proc/stat, after a line of every
// interrupt's count).
std::optional<double> ReadBootTime() {
    const std::string stat = ReadProcFile("/proc/stat", std::size_t{1} << 20);
    const std::size_t at = stat.find("\nbtime ");
    if (at == std::string::npos) return std::nullopt;
    return Number(std::string_view(stat).substr(at + 7));
}

std::optional<double> BootTime() {
    static const std::optional<double> boot = ReadBootTime();
    return boot;
}

std::optional<double> OpenFds() {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return std::nullopt;
    double count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count - 1;  // the directory's own descriptor
}

}  // namespace

ProcessFigures ReadProcessFigures() {
    ProcessFigures figures;
    // The fields are views into the text, which stays while they are read.
    const std::string stat = ReadProcFile("/proc/self/stat", 4096);
    const std::vector<std::string_view> fields = StatFields(stat);
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    // Fields 14 utime, 15 stime, 22 starttime, 23 vsize, 24 rss (counted from 1).
    if (fields.size() >= 22 && ticks > 0) {
        figures.cpuSeconds = (Number(fields[14 - 3]) + Number(fields[15 - 3])) / ticks;
        figures.virtualBytes = Number(fields[23 - 3]);
        figures.residentBytes =
            Number(fields[24 - 3]) * static_cast<double>(::sysconf(_SC_PAGESIZE));
        if (const std::optional<double> boot = BootTime()) {
            figures.startTime = *boot + Number(fields[22 - 3]) / ticks;
        }
    }
    figures.openFds = OpenFds();
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        figures.maxFds = limit.rlim_cur == RLIM_INFINITY ? 0 : static_cast<double>(limit.rlim_cur);
    }
    return figures;
}

}  // namespace kitewatch
