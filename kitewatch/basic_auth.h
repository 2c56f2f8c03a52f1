// HTTP basic authentication against the web configuration's users and their bcrypt
// hashes, checked with libcrypt (crypt_r). A bcrypt check costs tens of milliseconds on
// purpose, so a header that passed is remembered (a bounded number of them) and the
// check of a new one runs off the thread that serves connections. An unknown user's
// password is checked against a stand-in hash of the users' own cost, so that it takes as
// long as a known user's wrong one. Each client address has a budget of checks of its
// own (CheckBudget), so that a client sending wrong passwords cannot take the checks
// everyone else needs.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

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

/// The password checks each client address may start: kInFlightMax at a time, and checks
/// that fail bounded over time (a burst of kFailureBurst, then one every kFailureEvery);
/// a check that passes costs the budget nothing. For one thread (the serving thread).
class CheckBudget {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kInFlightMax = 2;
    static constexpr double kFailureBurst = 5;
    static constexpr std::chrono::seconds kFailureEvery{2};
    /// Addresses kept at most; beyond it, those with a whole budget are forgotten, and
    /// while none can be, new addresses wait.
    static constexpr std::size_t kClientsMax = 4096;

    /// True when `client` may start a check now (it is then in flight); false with the
    /// whole seconds after which it may try again.
    bool Take(const std::string& client, Clock::time_point now, int* retryAfter);
    /// A check that Take let start has ended; `passed`: the password was right.
    void Release(const std::string& client, bool passed, Clock::time_point now);

  private:
    struct Client {
        int inFlight = 0;
        double tokens = kFailureBurst;  ///< failures it may still have now
        Clock::time_point at;           ///< when tokens was last brought up to date
    };
    static void Refill(Client& client, Clock::time_point now);
    void Forget(Clock::time_point now);

    std::unordered_map<std::string, Client> clients_;
};

/// "user" and "password" of a basic Authorization header; false when it is not one.
bool DecodeBasic(std::string_view authorization, std::string* user, std::string* password);

}  // namespace kitewatch
