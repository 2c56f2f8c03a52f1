// libgit2, loaded when `config backup` first needs it: every other command starts without
// it and its dependencies. The functions are typed from libgit2's own header.
#pragma once

#include <git2.h>

#include <string>

namespace kitectl {

// Every libgit2 function `config backup` calls, by its name without "git_".
#define KITECTL_GIT_FUNCTIONS(X) \
    X(libgit2_init)              \
    X(libgit2_shutdown)          \
    X(error_last)                \
    X(repository_open_ext)       \
    X(repository_init)           \
    X(repository_is_bare)        \
    X(repository_workdir)        \
    X(repository_index)          \
    X(repository_head)           \
    X(repository_free)           \
    X(reference_peel)            \
    X(reference_free)            \
    X(tree_entry_byname)         \
    X(tree_entry_byindex)        \
    X(tree_entry_type)           \
    X(tree_entry_id)             \
    X(tree_entry_name)           \
    X(tree_entrycount)           \
    X(tree_id)                   \
    X(tree_lookup)               \
    X(tree_free)                 \
    X(blob_lookup)               \
    X(blob_rawcontent)           \
    X(blob_rawsize)              \
    X(blob_free)                 \
    X(index_add_bypath)          \
    X(index_remove_bypath)       \
    X(index_write)               \
    X(index_write_tree)          \
    X(index_free)                \
    X(oid_equal)                 \
    X(oid_tostr)                 \
    X(signature_now)             \
    X(signature_free)            \
    X(revparse_single)           \
    X(commit_create)             \
    X(commit_free)

struct GitLibrary {
// NOLINTNEXTLINE(bugprone-macro-parentheses): `name` is the member declared
#define KITECTL_GIT_FIELD(name) decltype(&git_##name) name = nullptr;
    KITECTL_GIT_FUNCTIONS(KITECTL_GIT_FIELD)
#undef KITECTL_GIT_FIELD
};

/// The soname loaded: Debian 12's libgit2.
inline constexpr const char* kGitLibraryName = "libgit2.so.1.5";

/// libgit2's functions, the library loaded on the first call and kept; null with `why`
/// set (the library named) when it cannot be loaded or lacks one of them.
const GitLibrary* LoadGitLibrary(std::string* why);

}  // namespace kitectl
