// libcrypto, loaded when the first SHA-256 is taken (a plan's seal, a settings file's
// digest): a kitectl command that takes none never maps it. Its functions are typed
// from OpenSSL's own header; the package depends on the library's package (kitewatch
// links it for TLS).
#pragma once

#include <openssl/evp.h>

namespace device::settings_file {

/// The soname loaded: OpenSSL 3's libcrypto.
inline constexpr const char* kCryptoLibraryName = "libcrypto.so.3";

struct DigestFunctions {
    decltype(&EVP_Digest) digest = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
};

/// The functions, the library loaded on the first call and kept; throws
/// std::runtime_error, naming the library, when it cannot be loaded.
const DigestFunctions& LoadDigestFunctions();

}  // namespace device::settings_file
