// HTTP basic authentication against the web configuration's users and their bcrypt
// hashes, checked with libcrypt (crypt_r). A bcrypt check costs tens of milliseconds on
// purpose, so a header that passed is remembered (a bounded number of them) and the
// check of a new one runs off the thread that serves connections. An unknown user's
// password is checked against a stand-in hash of the users' own cost, so that it takes as
// long as a known user's wrong one.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace kitewatch {

class BasicAuth {
  public:
    explicit BasicAuth(std::map<std::string, std::string> users);

    /// Users are configured: every request needs them.
    [[nodiscard]] bool Required() const { return !users_.empty(); }
    /// The Authorization header passed before (cheap).
    [[nodiscard]] bool KnownGood(std::string_view authorization) const;
    /// Checks the header ("Basic BASE64(user:password)") against the users' hashes;
    /// remembers it when it passes. Slow: bcrypt.
    bool Check(std::string_view authorization);

  private:
    static constexpr std::size_t kRememberedMax = 64;
    std::map<std::string, std::string> users_;
    /// Checked for a user that is not in users_: a hash of the cost most users' hashes
    /// have, so that the time of an answer does not tell which names exist.
    std::string standIn_;
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> good_;
};

/// "user" and "password" of a basic Authorization header; false when it is not one.
bool DecodeBasic(std::string_view authorization, std::string* user, std::string* password);

}  // namespace kitewatch
