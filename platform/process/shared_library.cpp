/*
 * Wraps dlopen and dlsym. A failure gives a null result and a message in `why`, taken from dlerror
 * or made up when it has none.
 */
#include "platform/process/shared_library.h"

#include <dlfcn.h>

namespace platform::process {

void* OpenSharedLibrary(const char* soname, std::string* why) {
    void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        *why = error != nullptr ? error : std::string(soname) + ": cannot be loaded";
    }
    return library;
}

void* FindSymbol(void* library, const char* name, std::string* why) {
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (address == nullptr) {
        const char* error = ::dlerror();
        *why = error != nullptr ? error : std::string(name) + ": no such symbol";
    }
    return address;
}

}  // namespace platform::process
