// The web configuration file that Prometheus exporters share (the exporter toolkit's
// format), with the meaning each key has there:
//
//   tls_server_config:
//     cert_file: server.crt      # relative paths are taken from the file's directory
//     key_file: server.key       # a key with a passphrase is refused
//     client_auth_type: RequireAndVerifyClientCert   # NoClientCert, RequestClientCert,
//                                # RequireAnyClientCert, VerifyClientCertIfGiven
//     client_ca_file: clients.crt    # given alone: RequireAndVerifyClientCert
//     client_allowed_sans: [ops.example.org]   # a verified client names one of them
//     min_version: TLS12         # TLS10 .. TLS13; default TLS12
//     max_version: TLS13         # default TLS13
//     cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, ...]   # up to TLS 1.2;
//                                # default: the forward-secret AEAD suites alone
//     prefer_server_cipher_suites: true
//     curve_preferences: [X25519, CurveP256]
//   http_server_config:
//     http2: true                # taken and left: kitewatch speaks HTTP/1.1
//     headers:                   # on every answer, in place of kitewatch's own
//       Strict-Transport-Security: max-age=31536000
//   basic_auth_users:
//     alice: $2y$10$...          # a bcrypt hash, as htpasswd -B makes it
//
// Any other key, a key written twice, a value the toolkit would refuse, or a bcrypt cost
// over kBcryptCostMax stops the start with its name: a site must not believe that a
// setting it wrote is in force when it is not.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kitewatch {

/// The most a web configuration file may hold.
inline constexpr std::size_t kWebConfigMax = std::size_t{64} * 1024;

/// The dearest bcrypt cost taken: every check of a password at cost 14 takes about a
/// second of a CPU here, and each step up doubles it.
inline constexpr int kBcryptCostMax = 14;

/// Whether and how a TLS client shows a certificate, as the exporter toolkit names it.
enum class ClientAuth {
    kNone,              ///< NoClientCert
    kRequest,           ///< RequestClientCert: asked for, not checked
    kRequireAny,        ///< RequireAnyClientCert: required, not checked
    kVerifyIfGiven,     ///< VerifyClientCertIfGiven
    kRequireAndVerify,  ///< RequireAndVerifyClientCert
};

/// TLS protocol versions, as OpenSSL numbers them (TLS1_2_VERSION, ...).
inline constexpr int kTls10 = 0x0301;
inline constexpr int kTls11 = 0x0302;
inline constexpr int kTls12 = 0x0303;
inline constexpr int kTls13 = 0x0304;

struct WebConfig {
    bool tls = false;
    std::string certFile;  ///< as a path to open
    std::string keyFile;
    ClientAuth clientAuth = ClientAuth::kNone;
    std::string clientCaFile;  ///< empty: none
    std::vector<std::string> clientAllowedSans;
    int minVersion = kTls12;
    int maxVersion = kTls13;
    /// OpenSSL's names of the TLS 1.2 (and older) suites; empty: the default ones.
    std::vector<std::string> cipherSuites;
    bool preferServerCipherSuites = true;
    /// OpenSSL's names of the groups ("X25519", "P-256"); empty: OpenSSL's default.
    std::vector<std::string> curves;
    /// http_server_config.headers, in file order, with their canonical names.
    std::vector<std::pair<std::string, std::string>> headers;
    /// user: bcrypt hash. Empty: no authentication.
    std::map<std::string, std::string> users;
};

/// The cost of a bcrypt hash (its two digits), or -1 when it is not one.
int BcryptCost(std::string_view hash);

/// Reads the YAML text of a web configuration; paths in it are taken relative to
/// `directory` (empty: as they are). False with the fault in `fault` (an unknown key, a
/// value of the wrong kind, a hash that is not bcrypt or costs too much, cert_file
/// without key_file, a key written twice).
bool ParseWebConfig(std::string_view text, const std::string& directory, WebConfig* config,
                    std::string* fault);

/// Reads and parses the file at `path`: a regular file of at most kWebConfigMax bytes,
/// whose certificate, key and client CA files must be there. False with "PATH: FAULT"
/// in `fault`.
bool LoadWebConfig(const std::string& path, WebConfig* config, std::string* fault);

/// A bcrypt hash as htpasswd -B and the exporter toolkit write it: "$2a$", "$2b$" or
/// "$2y$", two digits of cost from 04 to 31, "$", and 53 characters of bcrypt's base 64.
bool IsBcryptHash(std::string_view hash);

}  // namespace kitewatch
