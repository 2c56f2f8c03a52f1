// The launcher that the desktop entry starts kitebay through: kitebay runs in
// $XDG_CONFIG_HOME/corvane, made on first start, and a host list left in the home
// directory is moved there once, never over a list that is there, never through a link.
// The launcher is the installed template with only the programs' directory filled in,
// which here holds a stand-in kitebay that prints its directory and arguments.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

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
        // Asked to, the stand-in names the directory it runs in by owner and inode instead.
        WriteFile(root_ / "bin/kitebay",
                  "#!/bin/sh\nif [ -n \"${KITEBAY_SHOW_DIRECTORY:-}\" ]; then\n"
                  "  exec stat -c 'kitebay in %u %d:%i' .\nfi\n"
                  "printf '%s\\n' \"$PWD\" \"$@\"\n");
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
    // As user `uid` (its own group, no others), with the stand-in naming its directory.
    RunResult LaunchAs(uid_t uid, const std::string& xdgConfigHome) {
        const std::string id = std::to_string(uid);
        return RunProgram(
            {"setpriv", "--reuid", id, "--regid", id, "--clear-groups", launcher_.string()}, 10s,
            RunOptions{{"HOME=" + home_.string(), "XDG_CONFIG_HOME=" + xdgConfigHome,
                        "KITEBAY_SHOW_DIRECTORY=1"},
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

// Across file systems the list is copied under a fresh name and put in place; the home
// directory's copy goes only once the new one is another file with the same bytes.
TEST_F(KitebayLaunch, MovesTheListAcrossFileSystems) {
    const fs::path otherHome = "/dev/shm/kitebay-launch-home-" + std::to_string(::getpid());
    fs::remove_all(otherHome);
    fs::create_directories(otherHome);
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::stat(otherHome.c_str(), &a), 0);
    ASSERT_EQ(::stat(root_.c_str(), &b), 0);
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the file system of the tests";
    WriteFile(otherHome / "corvane.ini", "ps-finance\n");
    const fs::path dir = root_ / "config-home/corvane";
    const RunResult run = RunProgram(
        {launcher_.string(), "--an-argument"}, 10s,
        RunOptions{{"HOME=" + otherHome.string(), "XDG_CONFIG_HOME=" + dir.parent_path().string()},
                   root_.string()});
    EXPECT_EQ(run.out, Started(dir)) << run.err;
    EXPECT_EQ(ReadFile(dir / "corvane.ini"), "ps-finance\n");
    EXPECT_FALSE(fs::exists(otherHome / "corvane.ini"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1U);  // no copy left under another name
    fs::remove_all(otherHome);
}

// The directory is checked as entered: one that others may write is refused, a link the
// user made to a directory of their own is followed.
TEST_F(KitebayLaunch, ChecksTheDirectoryItEnters) {
    const fs::path config = root_ / "config-home";
    const fs::path own = root_ / "dotfiles/corvane";
    fs::create_directories(config / "corvane");
    fs::permissions(config / "corvane", fs::perms(0777));
    RunResult run = Launch(config.string());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kitebay: " + (config / "corvane").string() +
                           " may be written by other users; not using it\n");

    fs::remove_all(config / "corvane");
    fs::create_directories(own);
    fs::permissions(own, fs::perms(0700));
    fs::create_directory_symlink(own, config / "corvane");
    run = Launch(config.string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, Started(own));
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

// Another user who may write $XDG_CONFIG_HOME (here: owns it) swaps the user's
// configuration directory with a link to a directory of their own, over and over, while
// the user launches kitebay, each time with a host list in the home directory to move.
// That directory holds a planted link to the user's list. kitebay must never start in
// the other user's directory, and no list may be lost or land there: each launch either
// starts kitebay in the user's own directory or refuses.
TEST_F(KitebayLaunch, ARacingOtherUserGetsNeitherTheListNorKitebay) {
    if (::geteuid() != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << "two users are made as root";
        GTEST_SKIP() << "two users are made as root";
    }
    constexpr uid_t kUser = 64101;
    constexpr uid_t kOther = 64102;
    constexpr int kLaunches = 150;
    const auto own = [](const fs::path& path, uid_t uid, fs::perms mode) {
        ASSERT_EQ(::chown(path.c_str(), uid, uid), 0) << path;
        fs::permissions(path, mode);
    };
    fs::permissions(root_, fs::perms(0755));
    fs::permissions(launcher_, fs::perms(0755));
    fs::permissions(root_ / "bin/kitebay", fs::perms(0755));
    own(home_, kUser, fs::perms(0755));
    const fs::path shared = root_ / "shared";  // $XDG_CONFIG_HOME, the other user's
    const fs::path trap = root_ / "trap";      // the other user's directory, open to all
    const fs::path dir = shared / "corvane";   // the user's directory
    fs::create_directories(dir);
    fs::create_directories(trap);
    own(shared, kOther, fs::perms(0755));
    own(trap, kOther, fs::perms(0777));
    own(dir, kUser, fs::perms(0700));
    fs::create_symlink(trap, shared / "decoy");
    fs::create_symlink(home_ / "corvane.ini", trap / "corvane.ini");
    ASSERT_EQ(::lchown((shared / "decoy").c_str(), kOther, kOther), 0);
    ASSERT_EQ(::lchown((trap / "corvane.ini").c_str(), kOther, kOther), 0);
    struct stat dirInfo {};
    ASSERT_EQ(::stat(dir.c_str(), &dirInfo), 0);
    // The user's directory whatever name it has at the moment.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    const fs::path usersList = "/proc/self/fd/" + std::to_string(dirFd) + "/corvane.ini";
    const std::string inUsersDirectory = "kitebay in " + std::to_string(kUser) + " " +
                                         std::to_string(dirInfo.st_dev) + ":" +
                                         std::to_string(dirInfo.st_ino) + "\n";

    // The other user: exchanges the two names as fast as it can, for at most a minute.
    const pid_t racer = ::fork();
    ASSERT_GE(racer, 0);
    if (racer == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kOther) != 0 || ::setuid(kOther) != 0)
            ::_exit(1);
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end && ::getppid() != 1) {
            ::renameat2(AT_FDCWD, (shared / "corvane").c_str(), AT_FDCWD,
                        (shared / "decoy").c_str(), RENAME_EXCHANGE);
        }
        ::_exit(0);
    }

    int started = 0;
    int refused = 0;
    int inOthersDirectory = 0;
    int lost = 0;
    int movedToOther = 0;
    const fs::path old = home_ / "corvane.ini";
    const auto deadline = std::chrono::steady_clock::now() + 50s;
    for (int i = 0; i < kLaunches && std::chrono::steady_clock::now() < deadline; ++i) {
        const std::string list = "ps-" + std::to_string(i) + "\n";
        fs::remove(usersList);
        WriteFile(old, list);
        ASSERT_EQ(::chown(old.c_str(), kUser, kUser), 0);
        const RunResult run = LaunchAs(kUser, shared.string());
        if (run.out == inUsersDirectory) {
            ++started;
        } else if (run.out.empty() && run.exitCode == 1 &&
                   std::count(run.err.begin(), run.err.end(), '\n') == 1) {
            ++refused;
        } else {
            if (++inOthersDirectory <= 3)
                ADD_FAILURE() << "launch " << i << ": " << run.out << run.err;
        }
        // The list is in the home directory or in the user's directory, and nowhere else.
        const bool home = fs::is_regular_file(fs::symlink_status(old)) && ReadFile(old) == list;
        const bool moved =
            fs::is_regular_file(fs::symlink_status(usersList)) && ReadFile(usersList) == list;
        if (!home && !moved) ++lost;
        for (const auto& entry : fs::directory_iterator(trap)) {
            if (!fs::is_symlink(entry.symlink_status())) {
                ++movedToOther;
                fs::remove(entry.path());
            }
        }
        if (!fs::is_symlink(fs::symlink_status(trap / "corvane.ini"))) {
            fs::create_symlink(old, trap / "corvane.ini");
            ASSERT_EQ(::lchown((trap / "corvane.ini").c_str(), kOther, kOther), 0);
        }
    }
    ::kill(racer, SIGKILL);
    ::waitpid(racer, nullptr, 0);
    ::close(dirFd);
    // The names are back as they were, for the teardown.
    if (fs::is_symlink(fs::symlink_status(shared / "corvane"))) {
        ::renameat2(AT_FDCWD, (shared / "corvane").c_str(), AT_FDCWD, (shared / "decoy").c_str(),
                    RENAME_EXCHANGE);
    }
    RecordProperty("started", started);
    RecordProperty("refused", refused);
    std::cout << "launches: " << started << " started kitebay in the user's directory, " << refused
              << " refused\n";
    EXPECT_EQ(inOthersDirectory, 0);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(movedToOther, 0);
    EXPECT_GE(started + refused, 100);
}

}  // namespace
