// Feeds arbitrary bytes as kitewatch's web configuration. Reading never throws or
// crashes; a configuration taken has only bcrypt hashes and, with TLS, both files named.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kitewatch/web_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kitewatch::kWebConfigMax) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kitewatch::WebConfig config;
    std::string fault;
    if (!kitewatch::ParseWebConfig(text, "/etc/kitewatch", &config, &fault)) {
        if (fault.empty()) std::abort();
        return 0;
    }
    for (const auto& [user, hash] : config.users) {
        if (user.empty() || !kitewatch::IsBcryptHash(hash)) std::abort();
    }
    if (config.tls && (config.certFile.empty() || config.keyFile.empty())) std::abort();
    return 0;
}
