#include "host_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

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
    EXPECT_EQ(host_file::Read(path_),
              (Names{"alpha", "beta", "gamma", "delta", "beta", "epsilon"}));
    Put("");
    EXPECT_EQ(host_file::Read(path_), Names{});
    EXPECT_EQ(host_file::Read((dir_ / "missing.ini").string()), Names{});
}

TEST_F(HostFile, RoundTripOneNamePerLine) {
    // A name with a blank is written as one line and read back as two names; an empty
    // entry becomes an empty line and is gone at the next read.
    ASSERT_TRUE(host_file::Write(path_, {"ps-a", "ps b", "", "ps-a", "ps-c"}));
    EXPECT_EQ(Contents(), "ps-a\nps b\n\nps-a\nps-c\n");
    EXPECT_EQ(host_file::Read(path_), (Names{"ps-a", "ps", "b", "ps-a", "ps-c"}));
    ASSERT_TRUE(host_file::Write(path_, {}));
    EXPECT_EQ(Contents(), "");
    EXPECT_EQ(FilesInDirectory(), 1U) << "a temporary file was left behind";
}

TEST_F(HostFile, OverlongNameIsCutNotSplit) {
    const std::string longName(300, 'n');
    Put("first " + longName + " " + std::string(127, 'm') + " last");
    const Names names = host_file::Read(path_);
    ASSERT_EQ(names.size(), 4U);
    EXPECT_EQ(names[1], std::string(127, 'n'));
    EXPECT_EQ(names[2], std::string(127, 'm'));
    EXPECT_EQ(names[3], "last");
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
        ::_exit(host_file::Write(path_, many) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was reported as success";
    EXPECT_EQ(Contents(), "keep-me\nand-me\n");
    EXPECT_EQ(FilesInDirectory(), 1U) << "a temporary file was left behind";

    // A successful rewrite keeps the file's permissions.
    ASSERT_TRUE(host_file::Write(path_, {"new"}));
    struct stat info {};
    ASSERT_EQ(::stat(path_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640U);
}

TEST_F(HostFile, SymbolicLinkStaysALink) {
    const std::string real = (dir_ / "real.ini").string();
    std::ofstream(real) << "old\n";
    fs::create_symlink(real, path_);
    ASSERT_TRUE(host_file::Write(path_, {"via-link"}));
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_EQ(host_file::Read(real), Names{"via-link"});
}

}  // namespace
