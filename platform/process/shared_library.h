// A shared library opened when a program first needs it rather than at its start, so a run
// that never uses it neither maps it nor pays for its dependencies. The library stays
// loaded for the rest of the process's life.
#pragma once

#include <string>

namespace platform::process {

/// Opens `soname` (every symbol bound now, none made global); null with `why` set when it
/// cannot be loaded.
void* OpenSharedLibrary(const char* soname, std::string* why);

/// The address of `name` in `library`; null with `why` set when it has none.
void* FindSymbol(void* library, const char* name, std::string* why);

/// `FindSymbol` into a function pointer of the type the library's header declares.
template <typename Function>
bool FindFunction(void* library, const char* name, Function* slot, std::string* why) {
    void* address = FindSymbol(library, name, why);
    *slot = reinterpret_cast<Function>(address);
    return address != nullptr;
}

}  // namespace platform::process
