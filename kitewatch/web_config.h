// The web configuration file that Prometheus exporters share (the exporter toolkit's
// format), as far as kitewatch takes it:
//
//   tls_server_config:
//     cert_file: server.crt      # relative paths are taken from the file's directory
//     key_file: server.key
//   basic_auth_users:
//     alice: $2y$10$...          # a bcrypt hash, as htpasswd -B makes it
//
// Any other key, in the file or in tls_server_config, stops the start with its name:
// a site must not believe that a setting it wrote (client certificates, say) is in force
// when it is not.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kitewatch {

/// The most a web configuration file may hold.
inline constexpr std::size_t kWebConfigMax = std::size_t{64} * 1024;

struct WebConfig {
    bool tls = false;
    std::string certFile;  ///< as a path to open
    std::string keyFile;
    /// user: bcrypt hash. Empty: no authentication.
    std::map<std::string, std::string> users;
};

/// Reads the YAML text of a web configuration; paths in it are taken relative to
/// `directory` (empty: as they are). False with the fault in `fault` (an unknown key, a
/// value of the wrong kind, a hash that is not bcrypt, cert_file without key_file).
bool ParseWebConfig(std::string_view text, const std::string& directory, WebConfig* config,
                    std::string* fault);

/// Reads and parses the file at `path`: a regular file of at most kWebConfigMax bytes,
/// whose certificate and key files must be there. False with "PATH: FAULT" in `fault`.
bool LoadWebConfig(const std::string& path, WebConfig* config, std::string* fault);

/// A bcrypt hash as htpasswd -B and the exporter toolkit write it: "$2a$", "$2b$" or
/// "$2y$", two digits of cost from 04 to 31, "$", and 53 characters of bcrypt's base 64.
bool IsBcryptHash(std::string_view hash);

}  // namespace kitewatch
