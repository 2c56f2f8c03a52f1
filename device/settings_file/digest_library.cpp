/*
 * Resolves EVP_Digest and EVP_sha256 from the shared crypto library at run time and hands them
 * out. Load succeeds or fails as a whole: if the open or either lookup fails, it throws with the
 * reason the platform layer gave.
 */
#include "device/settings_file/digest_library.h"

#include <stdexcept>
#include <string>

#include "platform/process/shared_library.h"

namespace device::settings_file {
namespace {

DigestFunctions Load() {
    std::string why;
    DigestFunctions functions;
    void* library = platform::process::OpenSharedLibrary(kCryptoLibraryName, &why);
    if (library == nullptr ||
        !platform::process::FindFunction(library, "EVP_Digest", &functions.digest, &why) ||
        !platform::process::FindFunction(library, "EVP_sha256", &functions.sha256, &why)) {
        throw std::runtime_error(std::string("cannot load ") + kCryptoLibraryName + ": " + why);
    }
    return functions;
}

}  // namespace

const DigestFunctions& LoadDigestFunctions() {
    // A function-local static runs Load once, even across threads; if Load throws, the static is
    // left uninitialised and the next call tries again.
    static const DigestFunctions functions = Load();
    return functions;
}

}  // namespace device::settings_file
