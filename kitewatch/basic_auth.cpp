#include "kitewatch/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace kitewatch {
namespace {

// The longest Authorization header looked at.
constexpr std::size_t kHeaderMax = 1024;
// The cost of a user's hash (its two digits after "$2y$").
int CostOf(const std::string& hash) {
    return (hash[4] - '0') * 10 + (hash[5] - '0');
}

// A hash of a password nobody knows, at `cost`: checked in place of an unknown user's, so
// that an unknown user takes as long as a known user's wrong password.
std::string StandInHash(int cost) {
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1) {
        for (std::size_t i = 0; i < sizeof random; ++i)
            random[i] = static_cast<unsigned char>(i * 37);
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (::crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost),
                           reinterpret_cast<const char*>(random), sizeof random, setting,
                           sizeof setting) == nullptr) {
        return {};
    }
    auto data = std::make_unique<crypt_data>();
    const char* made = ::crypt_r("no user has this password", setting, data.get());
    return made == nullptr || made[0] == '*' ? std::string() : std::string(made);
}

// The cost most users' hashes have (the highest of those tied).
int CommonCost(const std::map<std::string, std::string>& users) {
    std::map<int, int> counts;
    for (const auto& [user, hash] : users) ++counts[CostOf(hash)];
    int cost = 10;
    int most = 0;
    for (const auto& [each, count] : counts) {
        if (count >= most) {
            most = count;
            cost = each;
        }
    }
    return cost;
}

bool CryptMatches(const std::string& password, const std::string& hash) {
    auto data = std::make_unique<crypt_data>();
    const char* result = ::crypt_r(password.c_str(), hash.c_str(), data.get());
    if (result == nullptr || result[0] == '*') return false;
    const std::string_view made(result);
    return made.size() == hash.size() && CRYPTO_memcmp(made.data(), hash.data(), hash.size()) == 0;
}

}  // namespace

bool DecodeBasic(std::string_view authorization, std::string* user, std::string* password) {
    constexpr std::string_view kScheme = "Basic ";
    if (authorization.size() > kHeaderMax || authorization.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        const char want = kScheme[i] >= 'A' && kScheme[i] <= 'Z'
                              ? static_cast<char>(kScheme[i] - 'A' + 'a')
                              : kScheme[i];
        if (lower != want) return false;
    }
    std::string_view encoded = authorization.substr(kScheme.size());
    while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
    while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
    if (encoded.empty() || encoded.size() % 4 != 0) return false;
    std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
    const int n =
        EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                        static_cast<int>(encoded.size()));
    if (n < 0) return false;
    std::size_t size = static_cast<std::size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (encoded.back() == '=') --size;
    if (encoded.size() >= 2 && encoded[encoded.size() - 2] == '=') --size;
    const std::string text(reinterpret_cast<const char*>(decoded.data()), size);
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || text.find('\0') != std::string::npos) return false;
    *user = text.substr(0, colon);
    *password = text.substr(colon + 1);
    return true;
}

BasicAuth::BasicAuth(std::map<std::string, std::string> users) : users_(std::move(users)) {
    if (!users_.empty()) standIn_ = StandInHash(CommonCost(users_));
}

bool BasicAuth::KnownGood(std::string_view authorization) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return good_.find(authorization) != good_.end();
}

bool BasicAuth::Check(std::string_view authorization) {
    std::string user, password;
    if (!DecodeBasic(authorization, &user, &password)) return false;
    const auto found = users_.find(user);
    const bool known = found != users_.end();
    const bool matches = CryptMatches(password, known ? found->second : standIn_);
    if (!known || !matches) return false;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (good_.size() >= kRememberedMax) good_.erase(good_.begin());
    good_.emplace(authorization);
    return true;
}

void CheckBudget::Refill(Client& client, Clock::time_point now) {
    if (now <= client.at) return;
    const double seconds = std::chrono::duration<double>(now - client.at).count();
    client.tokens = std::min(kFailureBurst,
                             client.tokens + seconds / static_cast<double>(kFailureEvery.count()));
    client.at = now;
}

void CheckBudget::Forget(Clock::time_point now) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Refill(it->second, now);
        if (it->second.inFlight == 0 && it->second.tokens >= kFailureBurst) {
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

bool CheckBudget::Take(const std::string& client, Clock::time_point now, int* retryAfter) {
    auto found = clients_.find(client);
    if (found == clients_.end()) {
        if (clients_.size() >= kClientsMax) Forget(now);
        if (clients_.size() >= kClientsMax) {
            *retryAfter = 1;
            return false;
        }
        found = clients_.emplace(client, Client{0, kFailureBurst, now}).first;
    }
    Client& each = found->second;
    Refill(each, now);
    if (each.inFlight >= kInFlightMax) {
        *retryAfter = 1;
        return false;
    }
    if (each.tokens < 1) {
        const double wait = (1 - each.tokens) * static_cast<double>(kFailureEvery.count());
        *retryAfter = std::max(1, static_cast<int>(std::ceil(wait)));
        return false;
    }
    each.tokens -= 1;
    ++each.inFlight;
    return true;
}

void CheckBudget::Release(const std::string& client, bool passed, Clock::time_point now) {
    const auto found = clients_.find(client);
    if (found == clients_.end()) return;
    Client& each = found->second;
    Refill(each, now);
    if (each.inFlight > 0) --each.inFlight;
    if (passed) each.tokens = std::min(kFailureBurst, each.tokens + 1);
}

}  // namespace kitewatch
