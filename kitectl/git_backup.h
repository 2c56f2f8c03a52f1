// The git repository `config backup` keeps the fleet's settings in, through libgit2: files
// of the work tree's top directory written and staged, others dropped, and one commit of
// what is staged when its tree differs from HEAD's.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

struct git_repository;
struct git_index;
struct git_tree;

namespace kitectl {

struct GitLibrary;

struct Signature {
    std::string name;
    std::string mail;
};

/// `user <user@HOST>`, HOST this machine's name.
Signature DefaultSignature(const std::string& user);

class GitBackup {
  public:
    /// Loads libgit2 (see git_library.h); when it cannot, Loaded() is false with Error().
    GitBackup();
    ~GitBackup();
    GitBackup(const GitBackup&) = delete;
    GitBackup& operator=(const GitBackup&) = delete;

    [[nodiscard]] bool Loaded() const { return git_ != nullptr; }
    /// Opens the repository whose work tree is `directory` (not one above it), making
    /// the directory and the repository when absent; an existing directory that holds
    /// something but no repository is refused. False with Error().
    bool Open(const std::string& directory);
    /// The text of `file` as HEAD has it; none when HEAD has no such file (or no HEAD).
    [[nodiscard]] std::optional<std::string> Committed(const std::string& file) const;
    /// Writes `file` in the work tree (when its text differs) and stages it.
    bool Put(const std::string& file, const std::string& text);
    /// The files ending in ".yaml" that HEAD has and `files` does not name: taken out of
    /// the work tree and the index; their names.
    std::vector<std::string> DropOthers(const std::set<std::string>& files);
    /// Commits what is staged, with `lines` (one a change) in the message, when its tree
    /// differs from HEAD's; the commit's id, or none when nothing changed. `why` is empty
    /// unless it failed.
    std::optional<std::string> Commit(const Signature& author,
                                      const std::vector<std::string>& lines, std::string* why);
    [[nodiscard]] const std::string& Error() const { return error_; }

  private:
    bool Fail(const std::string& what);

    std::string error_;
    const GitLibrary* git_;
    git_repository* repo_ = nullptr;
    git_index* index_ = nullptr;
    git_tree* head_ = nullptr;  // HEAD's tree; null before the first commit
    std::string workTree_;
};

}  // namespace kitectl
