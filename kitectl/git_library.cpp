#include "kitectl/git_library.h"

#include "platform/process/shared_library.h"

namespace kitectl {
namespace {

struct Loaded {
    GitLibrary functions;
    std::string error;  // empty when every function was found
};

Loaded Load() {
    Loaded loaded;
    std::string why;
    void* library = platform::process::OpenSharedLibrary(kGitLibraryName, &why);
    if (library == nullptr) {
        loaded.error = "cannot load libgit2 (" + std::string(kGitLibraryName) + "): " + why;
        return loaded;
    }
    bool found = true;
#define KITECTL_GIT_FIND(name) \
    found = found &&           \
            platform::process::FindFunction(library, "git_" #name, &loaded.functions.name, &why);
    KITECTL_GIT_FUNCTIONS(KITECTL_GIT_FIND)
#undef KITECTL_GIT_FIND
    if (!found) loaded.error = "cannot use libgit2 (" + std::string(kGitLibraryName) + "): " + why;
    return loaded;
}

}  // namespace

const GitLibrary* LoadGitLibrary(std::string* why) {
    static const Loaded loaded = Load();
    if (!loaded.error.empty()) {
        *why = loaded.error;
        return nullptr;
    }
    return &loaded.functions;
}

}  // namespace kitectl
