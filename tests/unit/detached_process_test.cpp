// A stand-in program records how it was started: its arguments, whether it leads a
// session of its own, its controlling terminal and where its standard handles lead.
#include "platform/process/detached_process.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include "tests/support/launch_record.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using platform::process::StartDetached;

class DetachedProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("cv-detached-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // Writes its record to a temporary name first, so the test never reads half.
        std::ofstream(dir_ / "recorder")
            << "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/record\"\n"
               "fds=\"\"\n"
               "for fd in 0 1 2 3 4 5 6 7 8 9; do\n"
               "  [ -e /proc/$$/fd/$fd ] && fds=\"${fds}fd$fd $(readlink /proc/$$/fd/$fd);\"\n"
               "done\n"
               "set -- \"$@\" $(cut -d')' -f2- /proc/$$/stat)\n"
               "{\n"
               "  i=0; for a in \"$@\"; do i=$((i+1)); [ $i -le 3 ] && echo \"arg[$a]\"; done\n"
               "  shift 3\n"
               "  echo \"pid $$ session $4 tty $5\"\n"
               "  echo \"$fds\"\n"
               "} > \"$out.tmp\"\n"
               "mv \"$out.tmp\" \"$out\"\n";
        fs::permissions(dir_ / "recorder", fs::perms::owner_all);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string WaitForRecord() const {
        for (int i = 0; i < 100; ++i) {
            std::ifstream in(dir_ / "record");
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    fs::path dir_;
};

TEST_F(DetachedProcess, RunsInASessionOfItsOwnWithStandardHandlesOnDevNull) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const int error = StartDetached("./recorder", {"12345678", "192.0.2.45 ", "a b"});
    fs::current_path(before);
    ASSERT_EQ(error, 0);
    const std::string record = WaitForRecord();
    ASSERT_FALSE(record.empty()) << "the stand-in never ran";
    // Each text arrives as one argument, blanks included: no shell splits them.
    EXPECT_NE(record.find("arg[12345678]\narg[192.0.2.45 ]\narg[a b]\n"), std::string::npos)
        << record;
    const test_support::LaunchSession launched = test_support::ParseLaunchSession(record);
    EXPECT_EQ(launched.pid, launched.session) << "not the leader of a new session:\n" << record;
    EXPECT_EQ(launched.tty, 0) << "has a controlling terminal:\n" << record;
    EXPECT_NE(record.find("fd0 /dev/null;fd1 /dev/null;fd2 /dev/null;\n"), std::string::npos)
        << record;
}

TEST_F(DetachedProcess, MissingProgramGivesFileNotFound) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    // Looked for in the current directory only, never in PATH.
    EXPECT_EQ(StartDetached("./no-such-program", {}), 2);
    fs::current_path(before);
    EXPECT_EQ(StartDetached((dir_ / "missing").string(), {"x"}), 2);
}

}  // namespace
