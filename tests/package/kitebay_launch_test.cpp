// The launcher that the desktop entry starts kitebay through: kitebay runs in
// $XDG_CONFIG_HOME/corvane, made on first start, and a host list left in the home
// directory is moved there once, never over a list that is there, never through a link.
// The launcher is the installed template with only the programs' directory filled in,
// which here holds a stand-in kitebay that prints its directory and arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::RunOptions;
using test_support::RunProgram;
using test_support::RunResult;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class KitebayLaunch : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("kitebay-launch-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(home_ = root_ / "home");
        WriteFile(root_ / "bin/kitebay", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\"\n");
        std::string launcher = ReadFile(KITEBAY_LAUNCH_TEMPLATE);
        const std::string slot = "@CORVANE_BINDIR@";
        const std::size_t at = launcher.find(slot);
        ASSERT_NE(at, std::string::npos);
        launcher.replace(at, slot.size(), (root_ / "bin").string());
        WriteFile(launcher_ = root_ / "kitebay-launch", launcher);
        fs::permissions(root_ / "bin/kitebay", fs::perms::owner_all);
        fs::permissions(launcher_, fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(root_); }

    RunResult Launch(const std::string& xdgConfigHome = "") {
        return RunProgram({launcher_.string(), "--an-argument"}, 10s,
                          RunOptions{{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + xdgConfigHome},
                                     root_.string()});
    }
    // The stand-in kitebay's report: the directory it was started in, then its arguments.
    static std::string Started(const fs::path& directory) {
        return directory.string() + "\n--an-argument\n";
    }

    fs::path root_;
    fs::path home_;
    fs::path launcher_;
};

TEST_F(KitebayLaunch, RunsKitebayInTheConfigurationDirectoryMadeOnFirstStart) {
    struct Case {
        const char* xdgConfigHome;  // "config-home" is given as a path in the test's directory
        const char* directory;      // where kitebay must run, in the test's directory
    };
    const Case cases[] = {
        {"", "home/.config/corvane"},            // unset or empty: ~/.config
        {"config-home", "config-home/corvane"},  // an absolute path is taken
        {"relative", "home/.config/corvane"},    // a relative one is ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdgConfigHome);
        fs::remove_all(home_ / ".config");
        fs::remove_all(root_ / "config-home");
        std::string xdg = c.xdgConfigHome;
        if (xdg == "config-home") xdg = (root_ / xdg).string();
        const RunResult run = Launch(xdg);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        const fs::path directory = root_ / c.directory;
        EXPECT_EQ(run.out, Started(directory));
        struct stat made {};
        ASSERT_EQ(::stat(directory.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0700U);
        // The second start finds it there.
        EXPECT_EQ(Launch(xdg).out, Started(directory));
    }
}

TEST_F(KitebayLaunch, MovesTheListFromTheHomeDirectoryOnceAndNeverOverAnother) {
    const fs::path old = home_ / "corvane.ini";
    const fs::path moved = home_ / ".config/corvane/corvane.ini";
    WriteFile(old, "ps-finance ps-hr\n");
    EXPECT_EQ(Launch().out, Started(moved.parent_path()));
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(ReadFile(moved), "ps-finance ps-hr\n");

    // A list in the home directory again (kitebay started there by hand): the one in the
    // configuration directory stays, and so does this one.
    WriteFile(old, "ps-stores\n");
    EXPECT_EQ(Launch().out, Started(moved.parent_path()));
    EXPECT_EQ(ReadFile(old), "ps-stores\n");
    EXPECT_EQ(ReadFile(moved), "ps-finance ps-hr\n");
}

TEST_F(KitebayLaunch, NeverMovesThroughALink) {
    const fs::path old = home_ / "corvane.ini";
    const fs::path dir = home_ / ".config/corvane";
    const fs::path elsewhere = root_ / "elsewhere";
    fs::create_directories(dir);
    fs::create_directories(elsewhere);

    // The old list is a link: it is not taken, and what it names is left alone.
    WriteFile(elsewhere / "list", "someone else's\n");
    fs::create_symlink(elsewhere / "list", old);
    EXPECT_EQ(Launch().out, Started(dir));
    EXPECT_TRUE(fs::is_symlink(old));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "corvane.ini")));
    EXPECT_EQ(ReadFile(elsewhere / "list"), "someone else's\n");
    fs::remove(old);

    // A link planted where the list would go: nothing is written through it.
    WriteFile(old, "ps-finance\n");
    fs::create_symlink(elsewhere / "planted", dir / "corvane.ini");
    EXPECT_EQ(Launch().out, Started(dir));
    EXPECT_FALSE(fs::exists(elsewhere / "planted"));
    EXPECT_TRUE(fs::is_symlink(dir / "corvane.ini"));
    EXPECT_EQ(ReadFile(old), "ps-finance\n");
}

TEST_F(KitebayLaunch, RefusesADirectoryOrListOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of another user are made as root";
    const fs::path old = home_ / "corvane.ini";
    const fs::path dir = home_ / ".config/corvane";
    fs::create_directories(dir);
    WriteFile(old, "ps-finance\n");
    ASSERT_EQ(::chown(old.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Launch().out, Started(dir));
    EXPECT_EQ(ReadFile(old), "ps-finance\n");  // not the user's: not moved
    EXPECT_FALSE(fs::exists(dir / "corvane.ini"));

    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    const RunResult run = Launch();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");  // kitebay is not started there
    EXPECT_NE(run.err.find("belongs to another user"), std::string::npos) << run.err;
}

}  // namespace
