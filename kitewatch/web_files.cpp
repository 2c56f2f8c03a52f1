/*
 * Serves kitewatch's page from memory. Load reads index.html and each file of assets/ once, and
 * files_ maps request paths to their bytes and content type. Find later looks a request path up in
 * that map. The bytes are held through a shared_ptr, so an answer can keep them without copying. A
 * file that cannot be read, is not a regular file or is larger than kFileMax is skipped without
 * notice.
 */
#include "kitewatch/web_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>

#include "platform/io/unique_fd.h"

namespace kitewatch {
namespace {

constexpr std::size_t kFileMax = std::size_t{4} * 1024 * 1024;
// Counts every file loaded, index.html among them; those read past the limit are dropped in
// directory order.
constexpr std::size_t kFilesMax = 256;

std::string TypeOf(std::string_view name) {
    const auto ends = [name](std::string_view suffix) {
        // Suffix test on the whole name: "x.json" does not end in ".js", so it reaches the ".json"
        // case.
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json";
    return "application/octet-stream";
}

bool ReadFile(const std::string& path, std::string* bytes) {
    const platform::io::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    std::array<char, 16 * 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        // A file that grows past 4 MiB while being read is refused, not cut.
        if (bytes->size() + static_cast<std::size_t>(n) > kFileMax) return false;
        bytes->append(chunk.data(), static_cast<std::size_t>(n));
    }
}

}  // namespace

void WebFiles::Load(const std::string& directory) {
    const auto add = [this](const std::string& path, std::string key) {
        if (files_.size() >= kFilesMax) return;
        std::string bytes;
        if (!ReadFile(path, &bytes)) return;
        files_[std::move(key)] = {TypeOf(path),
                                  std::make_shared<const std::string>(std::move(bytes))};
    };
    add(directory + "/index.html", "/");
    const std::string assets = directory + "/assets";
    DIR* dir = ::opendir(assets.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // Skips ".", ".." and hidden files; a subdirectory fails ReadFile's regular-file check.
        if (name.empty() || name[0] == '.') continue;
        add(assets + "/" + name, "/assets/" + name);
    }
    ::closedir(dir);
}

const WebFile* WebFiles::Find(std::string_view path) const {
    const auto found = files_.find(path);
    return found == files_.end() ? nullptr : &found->second;
}

std::string DefaultWebDirectory() {
    std::array<char, PATH_MAX> self{};
    // readlink writes no terminating NUL, so the length n builds the string; for example,
    // /opt/kw/bin/kitewatch gives /opt/kw/bin/../share/kitewatch/web.
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "/usr/share/kitewatch/web";
    std::string program(self.data(), static_cast<std::size_t>(n));
    const std::size_t slash = program.find_last_of('/');
    const std::string bin = slash == std::string::npos ? "." : program.substr(0, slash);
    return bin + "/../share/kitewatch/web";
}

}  // namespace kitewatch
