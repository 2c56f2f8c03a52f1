#include "kitectl/git_backup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>

#include "kitectl/config_files.h"
#include "kitectl/git_library.h"
#include "platform/io/regular_file.h"

namespace kitectl {
namespace {

std::string LastError(const GitLibrary* git) {
    const git_error* error = git->error_last();
    return error != nullptr && error->message != nullptr ? error->message : "libgit2 failed";
}

// A directory that holds nothing (or is absent).
bool EmptyOrAbsent(const std::string& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return errno == ENOENT;
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

// "3 servers changed" from the message's lines ("NAME: ...").
std::string Subject(const std::vector<std::string>& lines, bool first) {
    std::map<std::string, bool> servers;
    for (const std::string& line : lines) servers[line.substr(0, line.find(": "))] = true;
    const std::size_t count = servers.size();
    if (first) {
        return "kitectl config backup: the settings of " + std::to_string(count) +
               (count == 1 ? " server" : " servers");
    }
    return "kitectl config backup: " + std::to_string(count) +
           (count == 1 ? " server changed" : " servers changed");
}

}  // namespace

Signature DefaultSignature(const std::string& user) {
    std::array<char, 256> host{};
    const bool named = ::gethostname(host.data(), host.size() - 1) == 0 && host[0] != '\0';
    return {user, user + "@" + (named ? host.data() : "localhost")};
}

GitBackup::GitBackup() : git_(LoadGitLibrary(&error_)) {
    if (git_ != nullptr) git_->libgit2_init();
}

GitBackup::~GitBackup() {
    if (git_ == nullptr) return;
    git_->tree_free(head_);
    git_->index_free(index_);
    git_->repository_free(repo_);
    git_->libgit2_shutdown();
}

bool GitBackup::Fail(const std::string& what) {
    error_ = what;
    return false;
}

bool GitBackup::Open(const std::string& directory) {
    if (git_ == nullptr) return false;
    workTree_ = directory;
    const int opened = git_->repository_open_ext(&repo_, directory.c_str(),
                                                 GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (opened == GIT_ENOTFOUND) {
        if (!EmptyOrAbsent(directory)) {
            return Fail("it holds files but no git repository");
        }
        if (git_->repository_init(&repo_, directory.c_str(), 0) != 0) return Fail(LastError(git_));
    } else if (opened != 0) {
        return Fail(LastError(git_));
    }
    if (git_->repository_is_bare(repo_) != 0) return Fail("a bare repository has no work tree");
    workTree_ = git_->repository_workdir(repo_);
    if (git_->repository_index(&index_, repo_) != 0) return Fail(LastError(git_));
    git_reference* head = nullptr;
    const int found = git_->repository_head(&head, repo_);
    if (found == GIT_EUNBORNBRANCH || found == GIT_ENOTFOUND) return true;
    if (found != 0) return Fail(LastError(git_));
    git_object* tree = nullptr;
    const int peeled = git_->reference_peel(&tree, head, GIT_OBJECT_TREE);
    git_->reference_free(head);
    if (peeled != 0) return Fail(LastError(git_));
    head_ = reinterpret_cast<git_tree*>(tree);
    return true;
}

std::optional<std::string> GitBackup::Committed(const std::string& file) const {
    if (head_ == nullptr) return std::nullopt;
    const git_tree_entry* entry = git_->tree_entry_byname(head_, file.c_str());
    if (entry == nullptr || git_->tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
    git_blob* blob = nullptr;
    if (git_->blob_lookup(&blob, repo_, git_->tree_entry_id(entry)) != 0) return std::nullopt;
    std::string text(static_cast<const char*>(git_->blob_rawcontent(blob)),
                     static_cast<std::size_t>(git_->blob_rawsize(blob)));
    git_->blob_free(blob);
    return text;
}

bool GitBackup::Put(const std::string& file, const std::string& text) {
    const std::string path = workTree_ + file;
    std::string present;
    std::string why;
    const bool same =
        platform::io::ReadRegularFile(path, text.size(), &present, &why) && present == text;
    if (!same && !config::WriteWhole(path, text, &why)) return Fail(why);
    if (git_->index_add_bypath(index_, file.c_str()) != 0) return Fail(LastError(git_));
    return true;
}

std::vector<std::string> GitBackup::DropOthers(const std::set<std::string>& files) {
    std::vector<std::string> dropped;
    if (head_ == nullptr) return dropped;
    const std::size_t count = git_->tree_entrycount(head_);
    for (std::size_t i = 0; i < count; ++i) {
        const git_tree_entry* entry = git_->tree_entry_byindex(head_, i);
        const std::string name = git_->tree_entry_name(entry);
        if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".yaml") != 0) continue;
        if (files.count(name) != 0 || git_->tree_entry_type(entry) != GIT_OBJECT_BLOB) continue;
        ::unlink((workTree_ + name).c_str());
        if (git_->index_remove_bypath(index_, name.c_str()) == 0) dropped.push_back(name);
    }
    return dropped;
}

std::optional<std::string> GitBackup::Commit(const Signature& author,
                                             const std::vector<std::string>& lines,
                                             std::string* why) {
    why->clear();
    git_oid treeId;
    if (git_->index_write(index_) != 0 || git_->index_write_tree(&treeId, index_) != 0) {
        *why = LastError(git_);
        return std::nullopt;
    }
    if (head_ != nullptr && git_->oid_equal(&treeId, git_->tree_id(head_)) != 0)
        return std::nullopt;
    std::string message = Subject(lines, head_ == nullptr) + "\n\n";
    for (const std::string& line : lines) message += line + "\n";
    git_tree* tree = nullptr;
    git_signature* signature = nullptr;
    git_commit* parent = nullptr;
    git_oid id;
    int failed = git_->tree_lookup(&tree, repo_, &treeId);
    if (failed == 0)
        failed = git_->signature_now(&signature, author.name.c_str(), author.mail.c_str());
    if (failed == 0 && head_ != nullptr) {
        git_object* head = nullptr;
        failed = git_->revparse_single(&head, repo_, "HEAD^{commit}");
        parent = reinterpret_cast<git_commit*>(head);
    }
    if (failed == 0) {
        const git_commit* parents[] = {parent};
        failed = git_->commit_create(&id, repo_, "HEAD", signature, signature, nullptr,
                                     message.c_str(), tree, parent != nullptr ? 1 : 0, parents);
    }
    if (failed != 0) *why = LastError(git_);
    git_->commit_free(parent);
    git_->signature_free(signature);
    git_->tree_free(tree);
    if (failed != 0) return std::nullopt;
    std::array<char, GIT_OID_HEXSZ + 1> text{};
    git_->oid_tostr(text.data(), text.size(), &id);
    return std::string(text.data());
}

}  // namespace kitectl
