// The page's files, read once at the start from kitewatch's web directory (installed in
// share/kitewatch/web beside bin/, and so in the build tree too): "/" is index.html,
// "/assets/NAME" a file of assets/. Each file is a regular file of at most 4 MiB.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace kitewatch {

struct WebFile {
    std::string contentType;
    std::shared_ptr<const std::string> bytes;
};

class WebFiles {
  public:
    /// Reads the files of `directory`; a missing directory leaves no files.
    void Load(const std::string& directory);
    /// The file for a request path ("/", "/assets/kitewatch.js"), or null.
    [[nodiscard]] const WebFile* Find(std::string_view path) const;
    [[nodiscard]] bool Empty() const { return files_.empty(); }

  private:
    std::map<std::string, WebFile, std::less<>> files_;
};

/// share/kitewatch/web beside the directory of the running program.
std::string DefaultWebDirectory();

}  // namespace kitewatch
