#include "device/host_file/host_file.h"

#include "device/host_file/host_file_append.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;
constexpr device::host_file::WriteResult Written = device::host_file::WriteResult::kWritten;
constexpr device::host_file::WriteResult Refused = device::host_file::WriteResult::kRefused;

class HostFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cv-hostfile-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        path_ = (dir_ / "corvane.ini").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Put(const std::string& text) const { std::ofstream(path_, std::ios::binary) << text; }
    std::string Contents() const {
        std::ifstream in(path_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::size_t FilesInDirectory() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(HostFile, AnyWhiteSpaceSeparatesNames) {
    Put("alpha beta\tgamma\n\n\r\n  delta\n\tbeta \v\fepsilon");
    EXPECT_EQ(device::host_file::Read(path_),
              (Names{"alpha", "beta", "gamma", "delta", "beta", "epsilon"}));
    Put("");
    EXPECT_EQ(device::host_file::Read(path_), Names{});
    EXPECT_EQ(device::host_file::Read((dir_ / "missing.ini").string()), Names{});
}

TEST_F(HostFile, RoundTripOneNamePerLine) {
    // A name with a blank is written as one line and read back as two names; an empty
    // entry becomes an empty line and is gone at the next read.
    ASSERT_EQ(device::host_file::Write(path_, {"ps-a", "ps b", "", "ps-a", "ps-c"}), Written);
    EXPECT_EQ(Contents(), "ps-a\nps b\n\nps-a\nps-c\n");
    EXPECT_EQ(device::host_file::Read(path_), (Names{"ps-a", "ps", "b", "ps-a", "ps-c"}));
    ASSERT_EQ(device::host_file::Write(path_, {}), Written);
    EXPECT_EQ(Contents(), "");
    EXPECT_EQ(FilesInDirectory(), 1U) << "a temporary file was left behind";
}

TEST_F(HostFile, OverlongNameIsCutNotSplit) {
    const std::string longName(300, 'n');
    Put("first " + longName + " " + std::string(127, 'm') + " last");
    const Names names = device::host_file::Read(path_);
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[1], std::string(127, 'n'));
    EXPECT_EQ(names[2], std::string(127, 'm'));
    EXPECT_EQ(names[3], "last");
}

// What is not a regular file, or is larger than any real list, is refused at once, and
// kitebay's reading takes it as no names: nothing waits for a writer or reads on without
// end. Each read runs in a child that an alarm ends after 5 s, in bounded memory.
TEST_F(HostFile, OnlyARegularFileOfBoundedSizeIsRead) {
    const std::string fifo = (dir_ / "fifo.ini").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files: the size is what counts, not the disk.
    const auto sized = [this](const std::string& name, const std::string& text, off_t size) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        EXPECT_EQ(::truncate(path.c_str(), size), 0);
        return path;
    };
    const auto limit = static_cast<off_t>(device::host_file::kRegularFileMax);
    const std::string large = sized("large.ini", "ps-a\n", off_t{100} * 1024 * 1024);
    const std::string over = sized("over.ini", "ps-a\n", limit + 1);
    const std::string atLimit = sized("at-limit.ini", "ps-a\n", limit);

    struct Case {
        std::string path;
        std::string reason;  ///< empty: read
    };
    const Case cases[] = {
        {dir_.string(), "not a regular file"},
        {fifo, "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"/dev/urandom", "not a regular file"},
        {large, "larger than 16 MiB"},
        {over, "larger than 16 MiB"},
        {atLimit, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(5);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer's shadow memory needs more address space
            const rlimit memory{std::size_t{1} << 30, std::size_t{1} << 30};
            ::setrlimit(RLIMIT_AS, &memory);
#endif
            Names names;
            std::string reason;
            const bool read = device::host_file::ReadRegularFile(c.path, &names, &reason);
            if (read != c.reason.empty() || (!read && reason != c.reason)) ::_exit(1);
            const Names kitebays = device::host_file::Read(c.path);
            if (read ? kitebays.empty() || kitebays.front() != "ps-a" : !kitebays.empty()) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(WIFEXITED(status)) << "the read did not end within 5 s";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused wrongly, 2: kitebay's names wrong";
        EXPECT_LT(took, std::chrono::seconds(2));
    }
}

TEST_F(HostFile, FailedWriteLeavesThePreviousFileWhole) {
    Put("keep-me\nand-me\n");
    ::chmod(path_.c_str(), 0640);
    // A disk that fills up while writing: a child whose file size limit is smaller
    // than the new list.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Names many(1000, "a-rather-long-host-name.example");
        ::_exit(device::host_file::Write(path_, many) == Written ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(Contents(), "keep-me\nand-me\n");
    EXPECT_EQ(FilesInDirectory(), 1U) << "a temporary file was left behind";

    // A successful rewrite keeps the file's permissions.
    ASSERT_EQ(device::host_file::Write(path_, {"new"}), Written);
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(HostFile, SymbolicLinkStaysALink) {
    const std::string real = (dir_ / "real.ini").string();
    std::ofstream(real) << "old\n";
    fs::create_symlink(real, path_);
    ASSERT_EQ(device::host_file::Write(path_, {"via-link"}), Written);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(device::host_file::Read(real), Names{"via-link"});
}

// Another user's file behind the host file is never replaced, nor is a file reached
// through a link that someone else planted where anybody may put one. Rows that need a
// second user run where the test may give files away (as root, as in CI).
TEST_F(HostFile, LinksToFilesThatAreNotTheUsersAreRefused) {
    const bool root = ::geteuid() == 0;
    const uid_t other = 65534;  // nobody
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<std::string(const fs::path& dir)> plant;  // returns the file to guard
        device::host_file::WriteResult result;
    };
    const auto decoy = [&](const fs::path& at, uid_t owner, mode_t mode) {
        std::ofstream(at) << "decoy\n";
        EXPECT_EQ(::chown(at.c_str(), owner, static_cast<gid_t>(-1)), 0);
        ::chmod(at.c_str(), mode);
        return at.string();
    };
    const Case cases[] = {
        {"a link to another user's file", true,
         [&](const fs::path& dir) {
             const std::string target = decoy(dir / "theirs", other, 0640);
             fs::create_symlink(target, path_);
             return target;
         },
         Refused},
        {"a link to a directory", false,
         [&](const fs::path& dir) {
             fs::create_directory(dir / "a-directory");
             fs::create_symlink(dir / "a-directory", path_);
             return (dir / "a-directory").string();
         },
         Refused},
        {"a link to a device", false,
         [&](const fs::path&) {
             fs::create_symlink("/dev/null", path_);
             return std::string("/dev/null");
         },
         Refused},
        {"someone else's link in a sticky directory, to the user's own file", true,
         [&](const fs::path& dir) {
             const fs::path shared = dir / "shared";
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 01777);
             const std::string mine = decoy(dir / "mine", ::geteuid(), 0600);
             fs::create_symlink(mine, shared / "corvane.ini");
             EXPECT_EQ(::lchown((shared / "corvane.ini").c_str(), other, static_cast<gid_t>(-1)),
                       0);
             fs::create_symlink(shared / "corvane.ini", path_);
             return mine;
         },
         Refused},
        {"the user's own link through the user's own link", false,
         [&](const fs::path& dir) {
             const std::string mine = decoy(dir / "mine", ::geteuid(), 0600);
             fs::create_symlink(mine, dir / "hop");
             fs::create_symlink("hop", path_);  // relative, resolved from the link's place
             return std::string();
         },
         Written},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && !root) continue;
        const fs::path dir = dir_ / "case";
        fs::create_directories(dir);
        const std::string guarded = c.plant(dir);
        struct stat before {};
        if (!guarded.empty()) {
            ASSERT_EQ(::stat(guarded.c_str(), &before), 0);
        }
        std::string refused;
        EXPECT_EQ(device::host_file::Write(path_, {"new-name"}, &refused), c.result);
        if (c.result == Refused) {
            EXPECT_FALSE(refused.empty());
            struct stat after {};
            ASSERT_EQ(::stat(guarded.c_str(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_uid, before.st_uid);
            EXPECT_EQ(after.st_gid, before.st_gid);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_size, before.st_size);
            EXPECT_TRUE(fs::is_symlink(path_));
        } else {
            EXPECT_EQ(device::host_file::Read(path_), Names{"new-name"});
            EXPECT_TRUE(fs::is_symlink(path_));
        }
        fs::remove(path_);
        fs::remove_all(dir);
    }
}

using Appended = device::host_file::AppendResult::Outcome;

TEST_F(HostFile, AppendingPutsEachNewNameAtTheEndOnce) {
    const auto append = [&](const Names& names) {
        return device::host_file::AppendNames(path_, names, std::chrono::seconds(2));
    };
    // A file that is not there is made.
    device::host_file::AppendResult result = append({"192.0.2.10", "192.0.2.11", "192.0.2.10"});
    EXPECT_EQ(result.outcome, Appended::kAdded) << result.why;
    EXPECT_EQ(result.added, (Names{"192.0.2.10", "192.0.2.11"}));
    EXPECT_EQ(Contents(), "192.0.2.10\n192.0.2.11\n");
    // The names there stay as they are, in their order; only the new one is added.
    Put("ps-finance  192.0.2.11\nps-stores\n");
    result = append({"192.0.2.11", "192.0.2.12"});
    EXPECT_EQ(result.added, Names{"192.0.2.12"});
    EXPECT_EQ(Contents(), "ps-finance\n192.0.2.11\nps-stores\n192.0.2.12\n");
    // Nothing new: the file is not written.
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    EXPECT_EQ(append({"ps-stores"}).outcome, Appended::kAllThere);
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // A name that would read back as two, a file that is no regular one, a link to
    // nothing: refused, nothing written.
    EXPECT_EQ(append({"two names"}).outcome, Appended::kRefused);
    EXPECT_EQ(device::host_file::AppendNames(dir_.string(), {"a"}, std::chrono::seconds(1)).outcome,
              Appended::kRefused);
    fs::create_symlink(dir_ / "nowhere", dir_ / "link.ini");
    EXPECT_EQ(
        device::host_file::AppendNames((dir_ / "link.ini").string(), {"a"}, std::chrono::seconds(1))
            .outcome,
        Appended::kRefused);
    EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
    EXPECT_EQ(FilesInDirectory(), 2U);  // corvane.ini and the link: no file left behind
}

// Adders at the same time each read the file, add and write it whole: without the lock
// one's write would take away the names the other had just added.
TEST_F(HostFile, AddersAtTheSameTimeLoseNoName) {
    constexpr int kAdders = 6;
    constexpr int kNamesEach = 40;
    std::vector<std::thread> adders;
    std::vector<int> failures(kAdders, 0);
    for (int a = 0; a < kAdders; ++a) {
        adders.emplace_back([&, a] {
            for (int n = 0; n < kNamesEach; ++n) {
                const std::string name = "ps-" + std::to_string(a) + "-" + std::to_string(n);
                const auto result =
                    device::host_file::AppendNames(path_, {name}, std::chrono::seconds(20));
                if (result.outcome != Appended::kAdded) ++failures[a];
            }
        });
    }
    for (std::thread& adder : adders) adder.join();
    for (int a = 0; a < kAdders; ++a) EXPECT_EQ(failures[a], 0) << "adder " << a;
    Names names = device::host_file::Read(path_);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kAdders * kNamesEach));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
}

}  // namespace
