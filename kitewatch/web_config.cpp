/*
 * Reads and checks the exporter-toolkit style web configuration: its TLS settings, allowed
 * response headers and basic-auth users. LoadWebConfig reads the file with a size cap and hands
 * the text and the file's directory to ParseWebConfig. ParseWebConfig parses YAML, refuses
 * repeated or unknown keys at every level, and dispatches each top-level section to ParseTls,
 * ParseHttp or ParseUsers, which fill a local WebConfig. The caller's configuration is replaced
 * only when everything parses. After a successful parse with TLS on, the certificate, key and CA
 * files are checked to be readable regular files. Cipher suite and curve names are stored already
 * translated to OpenSSL's names.
 */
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

// The alphabet bcrypt uses for its salt and hash: '.', '/', A-Z, a-z and 0-9.
bool IsBcryptCharacter(char c) {
    return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
           (c >= '0' && c <= '9');
}

// A scalar value as text; false when it is none.
bool ScalarText(const YAML::Node& node, std::string* text) {
    if (!node.IsScalar()) return false;
    *text = node.Scalar();
    return true;
}

// Relative file names in the configuration are resolved against the configuration file's
// directory; for example directory "/etc/kw" and "tls/cert.pem" give "/etc/kw/tls/cert.pem", while
// absolute paths and an empty directory leave the path as written.
std::string InDirectory(const std::string& directory, const std::string& path) {
    if (path.empty() || path.front() == '/' || directory.empty()) return path;
    return directory + "/" + path;
}

// The entries of a mapping, each key once: false with the fault naming `where` and the key
// written twice (YAML leaves a repeated key to the reader; here a second value must not
// silently win or lose).
bool Entries(const YAML::Node& map, const std::string& where,
             std::vector<std::pair<std::string, YAML::Node>>* entries, std::string* fault) {
    // Keys are compared as written, so "a" and "A" count as different keys.
    for (const auto& entry : map) {
        if (!entry.first.IsScalar()) {
            *fault = where + "a key that is not a name";
            return false;
        }
        const std::string& name = entry.first.Scalar();
        // A linear scan over the keys seen so far, since these mappings hold only a handful of
        // keys.
        for (const auto& [seen, node] : *entries) {
            if (seen == name) {
                *fault = where + "'" + device::Printable(name) + "' is written twice";
                return false;
            }
        }
        entries->emplace_back(name, entry.second);
    }
    return true;
}

// A list of names (or one name), as the toolkit takes lists.
bool NameList(const YAML::Node& node, const std::string& what, std::vector<std::string>* names,
              std::string* fault) {
    // A key with no value adds nothing, and a single scalar counts as a one-element list, so
    // `cipher_suites: X` and `[X]` mean the same.
    if (node.IsNull()) return true;
    if (node.IsScalar()) {
        names->push_back(node.Scalar());
        return true;
    }
    if (!node.IsSequence()) {
        *fault = what + " must be a list";
        return false;
    }
    for (const auto& item : node) {
        if (!item.IsScalar()) {
            *fault = what + " must be a list of names";
            return false;
        }
        names->push_back(item.Scalar());
    }
    return true;
}

bool Boolean(const YAML::Node& node, const std::string& what, bool* value, std::string* fault) {
    std::string text;
    if (ScalarText(node, &text)) {
        // Only these three spellings of each value are accepted; "yes", "on" or "1" are refused.
        if (text == "true" || text == "True" || text == "TRUE") {
            *value = true;
            return true;
        }
        if (text == "false" || text == "False" || text == "FALSE") {
            *value = false;
            return true;
        }
    }
    *fault = what + " must be true or false";
    return false;
}

bool Version(const YAML::Node& node, const std::string& what, int* version, std::string* fault) {
    // The names are mapped onto the kTls constants; CheckTls compares min_version and max_version
    // by these numbers, so their order must follow the protocol order.
    static constexpr std::pair<std::string_view, int> kVersions[] = {
        {"TLS10", kTls10}, {"TLS11", kTls11}, {"TLS12", kTls12}, {"TLS13", kTls13}};
    std::string text;
    if (ScalarText(node, &text)) {
        for (const auto& [name, number] : kVersions) {
            if (text == name) {
                *version = number;
                return true;
            }
        }
    }
    *fault = what + " '" + (node.IsScalar() ? device::Printable(node.Scalar()) : "") +
             "' is not TLS10, TLS11, TLS12 or TLS13";
    return false;
}

bool ClientAuthType(const YAML::Node& node, ClientAuth* type, std::string* fault) {
    static constexpr std::pair<std::string_view, ClientAuth> kTypes[] = {
        {"NoClientCert", ClientAuth::kNone},
        {"RequestClientCert", ClientAuth::kRequest},
        {"RequireAnyClientCert", ClientAuth::kRequireAny},
        {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
        {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}};
    std::string text;
    if (ScalarText(node, &text)) {
        for (const auto& [name, value] : kTypes) {
            if (text == name) {
                *type = value;
                return true;
            }
        }
    }
    *fault = "tls_server_config: client_auth_type '" +
             (node.IsScalar() ? device::Printable(node.Scalar()) : std::string()) +
             "' is not NoClientCert, RequestClientCert, RequireAnyClientCert, "
             "VerifyClientCertIfGiven or RequireAndVerifyClientCert";
    return false;
}

// The toolkit's (Go's) name of a cipher suite as OpenSSL names it; "" for the TLS 1.3
// suites, which are always offered and cannot be chosen (as in Go); nullptr when unknown.
const char* OpenSslSuite(std::string_view name) {
    // Several toolkit names map to one OpenSSL suite, for example the CHACHA20_POLY1305 names with
    // and without _SHA256; names not in this table are reported as unknown by the caller.
    static constexpr std::pair<std::string_view, const char*> kSuites[] = {
        {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
        {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
        {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256"},
        {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
        {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
        {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256"},
        {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
        {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
        {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA"},
        {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA"},
        {"TLS_AES_128_GCM_SHA256", ""},
        {"TLS_AES_256_GCM_SHA384", ""},
        {"TLS_CHACHA20_POLY1305_SHA256", ""},
    };
    for (const auto& [go, openssl] : kSuites) {
        if (name == go) return openssl;
    }
    return nullptr;
}

const char* OpenSslGroup(std::string_view name) {
    static constexpr std::pair<std::string_view, const char*> kGroups[] = {{"CurveP256", "P-256"},
                                                                           {"CurveP384", "P-384"},
                                                                           {"CurveP521", "P-521"},
                                                                           {"X25519", "X25519"}};
    for (const auto& [go, openssl] : kGroups) {
        if (name == go) return openssl;
    }
    return nullptr;
}

bool CipherSuites(const YAML::Node& node, WebConfig* config, std::string* fault) {
    std::vector<std::string> names;
    if (!NameList(node, "tls_server_config: cipher_suites", &names, fault)) return false;
    for (const std::string& name : names) {
        const char* suite = OpenSslSuite(name);
        if (suite == nullptr) {
            *fault = "tls_server_config: cipher_suites: unknown or unavailable suite '" +
                     device::Printable(name) + "'";
            return false;
        }
        // TLS 1.3 names (mapped to "") are accepted but dropped, since that list cannot be chosen
        // here.
        if (*suite != '\0') config->cipherSuites.emplace_back(suite);
    }
    // For example, cipher_suites: [TLS_AES_128_GCM_SHA256] leaves the list empty, which would
    // otherwise silently fall back to the default suites.
    if (!names.empty() && config->cipherSuites.empty()) {
        *fault =
            "tls_server_config: cipher_suites names only TLS 1.3 suites, which cannot be "
            "chosen; name suites of TLS 1.2";
        return false;
    }
    return true;
}

bool Curves(const YAML::Node& node, WebConfig* config, std::string* fault) {
    std::vector<std::string> names;
    if (!NameList(node, "tls_server_config: curve_preferences", &names, fault)) return false;
    for (const std::string& name : names) {
        const char* group = OpenSslGroup(name);
        if (group == nullptr) {
            *fault = "tls_server_config: curve_preferences: unknown curve '" +
                     device::Printable(name) + "' (CurveP256, CurveP384, CurveP521, X25519)";
            return false;
        }
        config->curves.emplace_back(group);
    }
    return true;
}

// One key of tls_server_config; false with the fault. `cert` and `key` collect the files.
bool TlsKey(const std::string& name, const YAML::Node& value, const std::string& directory,
            WebConfig* config, std::string* fault) {
    const std::string where = "tls_server_config: " + device::Printable(name);
    std::string text;
    // The three file keys share one path; an empty value clears the file rather than resolving ""
    // against the directory.
    if (name == "cert_file" || name == "key_file" || name == "client_ca_file") {
        if (!ScalarText(value, &text)) {
            *fault = where + " must be a file name";
            return false;
        }
        std::string& file = name == "cert_file"  ? config->certFile
                            : name == "key_file" ? config->keyFile
                                                 : config->clientCaFile;
        file = text.empty() ? std::string() : InDirectory(directory, text);
        return true;
    }
    // Each remaining key goes to its own parser, which writes the fault itself; any other key is
    // refused.
    if (name == "client_auth_type") return ClientAuthType(value, &config->clientAuth, fault);
    if (name == "client_allowed_sans") {
        return NameList(value, where, &config->clientAllowedSans, fault);
    }
    if (name == "min_version") return Version(value, where, &config->minVersion, fault);
    if (name == "max_version") return Version(value, where, &config->maxVersion, fault);
    if (name == "cipher_suites") return CipherSuites(value, config, fault);
    if (name == "curve_preferences") return Curves(value, config, fault);
    if (name == "prefer_server_cipher_suites") {
        return Boolean(value, where, &config->preferServerCipherSuites, fault);
    }
    *fault = "tls_server_config: unknown key '" + device::Printable(name) + "'";
    return false;
}

// What the toolkit checks of tls_server_config as a whole.
bool CheckTls(WebConfig* config, bool clientAuthGiven, std::string* fault) {
    // Both files are required once tls_server_config appears at all, even when it holds only other
    // keys.
    if (config->certFile.empty() || config->keyFile.empty()) {
        *fault = std::string("tls_server_config: ") +
                 (config->certFile.empty() ? "cert_file" : "key_file") + " missing";
        return false;
    }
    // With a CA file but no client_auth_type, verification with a required certificate is implied,
    // as the toolkit does.
    if (!clientAuthGiven && !config->clientCaFile.empty()) {
        config->clientAuth = ClientAuth::kRequireAndVerify;
    }
    const bool verifies = config->clientAuth == ClientAuth::kVerifyIfGiven ||
                          config->clientAuth == ClientAuth::kRequireAndVerify;
    if (verifies && config->clientCaFile.empty()) {
        *fault =
            "tls_server_config: client_auth_type verifies client certificates: "
            "client_ca_file missing";
        return false;
    }
    // An explicit non-verifying type together with a CA file is refused, since the CA would never
    // be used.
    if (!verifies && !config->clientCaFile.empty()) {
        *fault =
            "tls_server_config: client_ca_file is given, but client_auth_type does not "
            "verify client certificates";
        return false;
    }
    if (!config->clientAllowedSans.empty() && !verifies) {
        *fault =
            "tls_server_config: client_allowed_sans needs client_auth_type "
            "VerifyClientCertIfGiven or RequireAndVerifyClientCert";
        return false;
    }
    if (config->minVersion > config->maxVersion) {
        *fault = "tls_server_config: min_version is above max_version";
        return false;
    }
    // TLS is switched on only after every check passes; LoadWebConfig and the server rely on this
    // flag.
    config->tls = true;
    return true;
}

bool ParseTls(const YAML::Node& tls, const std::string& directory, WebConfig* config,
              std::string* fault) {
    // An empty tls_server_config leaves TLS off.
    if (tls.IsNull()) return true;
    if (!tls.IsMap()) {
        *fault = "tls_server_config must be a mapping";
        return false;
    }
    std::vector<std::pair<std::string, YAML::Node>> entries;
    if (!Entries(tls, "tls_server_config: ", &entries, fault)) return false;
    bool clientAuthGiven = false;
    for (const auto& [name, value] : entries) {
        if (!TlsKey(name, value, directory, config, fault)) return false;
        // Tracks whether client_auth_type was written at all, so CheckTls can tell an explicit
        // NoClientCert from an absent key.
        clientAuthGiven = clientAuthGiven || name == "client_auth_type";
    }
    return CheckTls(config, clientAuthGiven, fault);
}

// The headers the toolkit lets a configuration set, with its checks of their values.
bool Header(const std::string& name, const YAML::Node& value, WebConfig* config,
            std::string* fault) {
    static constexpr std::string_view kAllowed[] = {"Strict-Transport-Security",
                                                    "X-Content-Type-Options", "X-Frame-Options",
                                                    "X-XSS-Protection", "Content-Security-Policy"};
    // ASCII case-insensitive comparison, used both for header names and for the fixed values
    // nosniff, deny and sameorigin.
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const auto lower = [](char c) {
                return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    };
    std::string_view canonical;
    for (const std::string_view allowed : kAllowed) {
        // The header is stored under the allowed spelling, so "x-frame-options" is kept as
        // "X-Frame-Options".
        if (same(name, allowed)) canonical = allowed;
    }
    const std::string where = "http_server_config: headers: " + device::Printable(name);
    if (canonical.empty()) {
        *fault = where +
                 " cannot be configured (only Strict-Transport-Security, "
                 "X-Content-Type-Options, X-Frame-Options, X-XSS-Protection and "
                 "Content-Security-Policy)";
        return false;
    }
    std::string text;
    if (!ScalarText(value, &text) || text.empty()) {
        *fault = where + " must have a value";
        return false;
    }
    // Bytes below 0x20 (tab included) and DEL are refused so a value cannot break the header line
    // it is written into.
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *fault = where + ": a control character in the value";
            return false;
        }
    }
    if (canonical == "X-Content-Type-Options" && !same(text, "nosniff")) {
        *fault = where + " must be nosniff";
        return false;
    }
    if (canonical == "X-Frame-Options" && !same(text, "deny") && !same(text, "sameorigin")) {
        *fault = where + " must be deny or sameorigin";
        return false;
    }
    // Headers are kept in the order written, with the value as given, not normalized in case.
    config->headers.emplace_back(canonical, text);
    return true;
}

bool ParseHttp(const YAML::Node& http, WebConfig* config, std::string* fault) {
    if (http.IsNull()) return true;
    if (!http.IsMap()) {
        *fault = "http_server_config must be a mapping";
        return false;
    }
    std::vector<std::pair<std::string, YAML::Node>> entries;
    if (!Entries(http, "http_server_config: ", &entries, fault)) return false;
    for (const auto& [name, value] : entries) {
        if (name == "http2") {
            // HTTP/2 is the toolkit's offer; kitewatch answers in HTTP/1.1 either way, which
            // every client that speaks HTTP/2 speaks too.
            bool ignored = false;
            // The value must still be a valid boolean, but it is discarded.
            if (!Boolean(value, "http_server_config: http2", &ignored, fault)) return false;
        } else if (name == "headers") {
            if (value.IsNull()) continue;
            if (!value.IsMap()) {
                *fault = "http_server_config: headers must be a mapping";
                return false;
            }
            std::vector<std::pair<std::string, YAML::Node>> headers;
            if (!Entries(value, "http_server_config: headers: ", &headers, fault)) return false;
            for (const auto& [header, text] : headers) {
                if (!Header(header, text, config, fault)) return false;
            }
        } else {
            *fault = "http_server_config: unknown key '" + device::Printable(name) + "'";
            return false;
        }
    }
    return true;
}

bool ParseUsers(const YAML::Node& users, WebConfig* config, std::string* fault) {
    if (users.IsNull()) return true;
    if (!users.IsMap()) {
        *fault = "basic_auth_users must be a mapping of user names to bcrypt hashes";
        return false;
    }
    std::vector<std::pair<std::string, YAML::Node>> entries;
    if (!Entries(users, "basic_auth_users: user ", &entries, fault)) return false;
    for (const auto& [user, value] : entries) {
        const std::string name = device::Printable(user);
        std::string hash;
        // Basic credentials separate the user from the password at the first ':', so a name
        // containing one could never match; an empty name is refused too.
        if (user.empty() || user.find(':') != std::string::npos) {
            *fault = "basic_auth_users: invalid user name '" + name + "'";
            return false;
        }
        if (!ScalarText(value, &hash) || !IsBcryptHash(hash)) {
            *fault = "basic_auth_users: the password of '" + name +
                     "' is not a bcrypt hash (make one with htpasswd -nB USER)";
            return false;
        }
        // A cost above kBcryptCostMax is refused because bcrypt's work doubles with each step of
        // cost; the message estimates minutes above 20 and seconds otherwise.
        if (BcryptCost(hash) > kBcryptCostMax) {
            *fault = "basic_auth_users: the hash of '" + name + "' has cost " +
                     std::to_string(BcryptCost(hash)) + ", over " + std::to_string(kBcryptCostMax) +
                     ": each check of its password would hold a CPU for " +
                     (BcryptCost(hash) > 20 ? "minutes or more" : "seconds") +
                     " (htpasswd -nBC 10 USER makes one of cost 10)";
            return false;
        }
        // Entries has already refused repeated names, so each assignment adds a new user.
        config->users[user] = hash;
    }
    return true;
}

// The file's bytes, or false with the reason: opened without waiting and refused unless
// it is a regular file, read to at most `max` bytes.
bool ReadSmallFile(const std::string& path, std::size_t max, std::string* bytes,
                   std::string* reason) {
    // O_NONBLOCK keeps the open from hanging on a FIFO or device node, and the regular-file check
    // below then refuses such files.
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
        // Fails as soon as a chunk would pass `max`, so an oversized file is never read in full;
        // the message rounds `max` down to whole KiB.
        if (bytes->size() + static_cast<std::size_t>(n) > max) {
            *reason = "larger than " + std::to_string(max / 1024) + " KiB";
            return false;
        }
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
}

// Checked only when loading, so that a missing or unreadable certificate or key is reported
// against the configuration file.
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
    // Layout "$2?$NN$" plus 53 characters, 60 in all; for example "$2y$10$" followed by the salt
    // and hash.
    if (hash.size() != kLength || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' ||
        hash[6] != '$') {
        return false;
    }
    if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
    // Only two decimal digits with a first digit of 0 to 3, so "10" gives cost 10; the range check
    // then keeps 4 to 31.
    if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9') return false;
    const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
    if (cost < 4 || cost > 31) return false;
    for (std::size_t i = 7; i < kLength; ++i) {
        if (!IsBcryptCharacter(hash[i])) return false;
    }
    return true;
}

int BcryptCost(std::string_view hash) {
    // -1 marks text that is not a bcrypt hash, so callers can tell it from any real cost.
    if (!IsBcryptHash(hash)) return -1;
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

bool ParseWebConfig(std::string_view text, const std::string& directory, WebConfig* config,
                    std::string* fault) {
    YAML::Node root;
    try {
        // yaml-cpp reports the line counted from 0, hence the + 1 in the message.
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        *fault =
            "not YAML: line " + std::to_string(e.mark.line + 1) + ": " + device::Printable(e.msg);
        return false;
    }
    // An empty document changes nothing and succeeds, leaving `config` as it was.
    if (root.IsNull()) return true;
    if (!root.IsMap()) {
        *fault =
            "a mapping of tls_server_config, http_server_config and basic_auth_users "
            "expected";
        return false;
    }
    // Filled locally and moved into `config` only at the end, so a failed parse never leaves a
    // half-filled configuration behind.
    WebConfig parsed;
    try {
        std::vector<std::pair<std::string, YAML::Node>> entries;
        if (!Entries(root, "", &entries, fault)) return false;
        for (const auto& [name, value] : entries) {
            if (name == "tls_server_config") {
                if (!ParseTls(value, directory, &parsed, fault)) return false;
            } else if (name == "basic_auth_users") {
                if (!ParseUsers(value, &parsed, fault)) return false;
            } else if (name == "http_server_config") {
                if (!ParseHttp(value, &parsed, fault)) return false;
            } else {
                *fault = "unknown key '" + device::Printable(name) + "'";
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
    // The configuration file's directory, or "" when the path has no slash, is the base for
    // relative file names inside it.
    const std::size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
    if (!ParseWebConfig(text, directory, config, &reason)) {
        *fault = shown + ": " + reason;
        return false;
    }
    // Only when TLS is on are the files checked; an empty client_ca_file is skipped.
    if (config->tls) {
        for (const auto& [key, file] :
             {std::pair{"cert_file", config->certFile}, std::pair{"key_file", config->keyFile},
              std::pair{"client_ca_file", config->clientCaFile}}) {
            if (file.empty()) continue;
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
