#include "kitewatch/web_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>

#include "device/printable.h"
#include "platform/io/unique_fd.h"

namespace kitewatch {
namespace {

// The keys of tls_server_config that the exporter toolkit knows and kitewatch does not
// take: named when refused.
constexpr const char* kTlsKeysNotTaken[] = {"client_auth_type",
                                            "client_ca_file",
                                            "cipher_suites",
                                            "curve_preferences",
                                            "min_version",
                                            "max_version",
                                            "prefer_server_cipher_order",
                                            "client_allowed_sans",
                                            "cert",
                                            "key"};

bool IsBcryptCharacter(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
}

std::string KeyName(const YAML::Node& key) {
    return key.IsScalar() ? device::Printable(key.Scalar()) : std::string("(not a name)");
}

// A scalar value as text; false when it is none.
bool ScalarText(const YAML::Node& node, std::string* text) {
    if (!node.IsScalar()) return false;
    *text = node.Scalar();
    return true;
}

std::string InDirectory(const std::string& directory, const std::string& path) {
    if (path.empty() || path.front() == '/' || directory.empty()) return path;
    return directory + "/" + path;
}

bool ParseTls(const YAML::Node& tls, const std::string& directory, WebConfig* config,
              std::string* fault) {
    if (tls.IsNull()) return true;
    if (!tls.IsMap()) {
        *fault = "tls_server_config must be a mapping";
        return false;
    }
    std::string cert, key;
    for (const auto& entry : tls) {
        const std::string name = KeyName(entry.first);
        std::string* target = nullptr;
        if (name == "cert_file") target = &cert;
        if (name == "key_file") target = &key;
        if (target == nullptr) {
            for (const char* known : kTlsKeysNotTaken) {
                if (name == known) {
                    *fault = "tls_server_config: " + name + " is not supported by kitewatch";
                    return false;
                }
            }
            *fault = "tls_server_config: unknown key '" + name + "'";
            return false;
        }
        if (!ScalarText(entry.second, target)) {
            *fault = "tls_server_config: " + name + " must be a file name";
            return false;
        }
    }
    if (cert.empty() || key.empty()) {
        *fault = std::string("tls_server_config: ") + (cert.empty() ? "cert_file" : "key_file") +
                 " missing";
        return false;
    }
    config->tls = true;
    config->certFile = InDirectory(directory, cert);
    config->keyFile = InDirectory(directory, key);
    return true;
}

bool ParseUsers(const YAML::Node& users, WebConfig* config, std::string* fault) {
    if (users.IsNull()) return true;
    if (!users.IsMap()) {
        *fault = "basic_auth_users must be a mapping of user names to bcrypt hashes";
        return false;
    }
    for (const auto& entry : users) {
        const std::string name = KeyName(entry.first);
        std::string hash;
        if (!entry.first.IsScalar() || entry.first.Scalar().empty() ||
            entry.first.Scalar().find(':') != std::string::npos) {
            *fault = "basic_auth_users: invalid user name '" + name + "'";
            return false;
        }
        if (!ScalarText(entry.second, &hash) || !IsBcryptHash(hash)) {
            *fault = "basic_auth_users: the password of '" + name +
                     "' is not a bcrypt hash (make one with htpasswd -nB USER)";
            return false;
        }
        config->users[entry.first.Scalar()] = hash;
    }
    return true;
}

// The file's bytes, or false with the reason: opened without waiting and refused unless
// it is a regular file, read to at most `max` bytes.
bool ReadSmallFile(const std::string& path, std::size_t max, std::string* bytes,
                   std::string* reason) {
    const platform::io::UniqueFd fd(
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat status {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *reason = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (bytes->size() + static_cast<std::size_t>(n) > max) {
            *reason = "larger than " + std::to_string(max / 1024) + " KiB";
            return false;
        }
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
}

bool ReadableFile(const std::string& path, std::string* reason) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        *reason = "not a regular file";
        return false;
    }
    if (::access(path.c_str(), R_OK) != 0) {
        *reason = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool IsBcryptHash(std::string_view hash) {
    constexpr std::size_t kLength = 60;
    if (hash.size() != kLength || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
        hash[6] != '$') {
        return false;
    }
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (std::size_t i = 7; i < kLength; ++i) {
        if (!IsBcryptCharacter(hash[i])) return false;
    }
    return true;
}

bool ParseWebConfig(std::string_view text, const std::string& directory, WebConfig* config,
                    std::string* fault) {
    YAML::Node root;
    try {
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        *fault =
            "not YAML: line " + std::to_string(e.mark.line + 1) + ": " + device::Printable(e.msg);
        return false;
    }
    if (root.IsNull()) return true;
    if (!root.IsMap()) {
        *fault = "a mapping of tls_server_config and basic_auth_users expected";
        return false;
    }
    WebConfig parsed;
    try {
        for (const auto& entry : root) {
            const std::string name = KeyName(entry.first);
            if (name == "tls_server_config") {
                if (!ParseTls(entry.second, directory, &parsed, fault)) return false;
            } else if (name == "basic_auth_users") {
                if (!ParseUsers(entry.second, &parsed, fault)) return false;
            } else if (name == "http_server_config") {
                *fault = "http_server_config is not supported by kitewatch";
                return false;
            } else {
                *fault = "unknown key '" + name + "'";
                return false;
            }
        }
    } catch (const YAML::Exception& e) {
        *fault = "not a web configuration: " + device::Printable(e.msg);
        return false;
    }
    *config = std::move(parsed);
    return true;
}

bool LoadWebConfig(const std::string& path, WebConfig* config, std::string* fault) {
    const std::string shown = device::Printable(path);
    std::string text;
    std::string reason;
    if (!ReadSmallFile(path, kWebConfigMax, &text, &reason)) {
        *fault = shown + ": " + reason;
        return false;
    }
    const std::size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    if (!ParseWebConfig(text, directory, config, &reason)) {
        *fault = shown + ": " + reason;
        return false;
    }
    if (config->tls) {
        for (const auto& [key, file] :
             {std::pair{"cert_file", config->certFile}, std::pair{"key_file", config->keyFile}}) {
            if (!ReadableFile(file, &reason)) {
                *fault = shown + ": tls_server_config: " + key + " '" + device::Printable(file) +
                         "': " + reason;
                return false;
            }
        }
    }
    return true;
}

}  // namespace kitewatch
