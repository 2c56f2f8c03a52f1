// The command lines of corvane-sim and corvane-simctl: both forms of an option's
// value, the problems each names, and where the options end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/command_line.h"
#include "sim/simctl/command_line.h"

namespace {

// Puts the program name in front as argv[0], so each call lists only the arguments, and hands
// ParseCommandLine the count, the array and the error string by address. The vector is taken by
// value, so the caller's list is left unchanged.
sim::CommandLineResult Parse(std::vector<const char*> args, sim::Options& options,
                             std::string& error) {
    args.insert(args.begin(), "corvane-sim");
    return sim::ParseCommandLine(static_cast<int>(args.size()), args.data(), options, &error);
}

TEST(SimCommandLine, OptionsAndErrorsNameTheArgument) {
    sim::Options o;
    std::string error;
    // The arguments mix both value forms, a separate word and NAME=VALUE, together with a flag
    // that takes no value, so one run covers each form. The parse must return kRun; the streamed
    // error shows only when it does not.
    ASSERT_EQ(Parse({"--device", "03212345@127.0.0.2", "--device=04412345", "--state", "s",
                     "--restart-seconds=0", "--print-rate", "0", "--quiet", "--idle-timeout=7",
                     "--rarp-interface", "veth0"},
                    o, error),
              sim::CommandLineResult::kRun)
        << error;
    ASSERT_EQ(o.devices.size(), 2U);
    EXPECT_EQ(o.devices[1].serial, "04412345");
    // Zero is inside the accepted range for --restart-seconds; the cases below show -1 refused
    // with the range 0 to 3600.
    EXPECT_EQ(o.restartTime.count(), 0);
    EXPECT_EQ(o.printRate, 0U);
    EXPECT_EQ(o.idleTimeout.count(), 7);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.rarpInterface, "veth0");
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Each error names the argument as given. An option written as --frobnicate=3 is named without
    // its value, a prefix shared by two options lists both, and an empty value is shown after a
    // single space.
    const Case cases[] = {
        {{}, "no devices: give --device, --devices or a --state file (try --help)"},
        {{"--frobnicate"}, "unknown option '--frobnicate' (try --help)"},
        {{"--frobnicate=3"}, "unknown option '--frobnicate' (try --help)"},
        {{"-x"}, "unknown option '-x' (try --help)"},
        {{"--dev", "03212345"}, "ambiguous option '--dev' (--device, --devices)"},
        {{"--device"}, "--device needs a value"},
        {{"--quiet=yes"}, "--quiet takes no value"},
        {{"--device", "03212345", "03212346"},
         "unexpected argument '03212346': every device is given with --device or --devices "
         "(try --help)"},
        {{"--device", "0321234x@127.0.0.2"},
         "--device 0321234x@127.0.0.2: serial number '0321234x' is not 8 digits"},
        {{"--device=03212345@"}, "--device 03212345@: address missing after '@'"},
        {{"--device", "03212345@127.1"},
         "--device 03212345@127.1: '127.1' is not a usable IPv4 address"},
        {{"--restart-seconds", "-1"}, "--restart-seconds -1: 0 to 3600 seconds"},
        {{"--devices", "/no/such/file"}, "--devices /no/such/file: cannot read the file"},
        {{"--rarp-interface="}, "--rarp-interface : an interface name of 1 to 15 characters"},
        {{"--rarp-interface", "a-name-of-16-chr"},
         "--rarp-interface a-name-of-16-chr: an interface name of 1 to 15 characters"},
    };
    for (const Case& c : cases) {
        // A fresh Options for each case keeps values from the run above out of it. error itself is
        // reused, so the equality check passes only if this parse writes it again.
        sim::Options fresh;
        EXPECT_EQ(Parse(c.args, fresh, error), sim::CommandLineResult::kError) << c.error;
        EXPECT_EQ(error, c.error);
    }
    // --help and --version end the reading wherever they stand; a unique prefix will do.
    EXPECT_EQ(Parse({"--device", "03212345", "--help"}, o, error), sim::CommandLineResult::kHelp);
    EXPECT_EQ(Parse({"-h"}, o, error), sim::CommandLineResult::kHelp);
    EXPECT_EQ(Parse({"--vers"}, o, error), sim::CommandLineResult::kVersion);
}

TEST(SimctlCommandLine, OptionsComeBeforeTheCommand) {
    // Same program-name insertion as Parse above, but ParseSimctlCommandLine takes the error
    // string by reference.
    auto parse = [](std::vector<const char*> args, sim::SimctlOptions& o, std::string& error) {
        args.insert(args.begin(), "corvane-simctl");
        return sim::ParseSimctlCommandLine(static_cast<int>(args.size()), args.data(), o, error);
    };
    sim::SimctlOptions o;
    std::string error;
    // Options are read up to the first word that is not one. From add-job on, every word goes into
    // command, --help and - included, so this --help does not end the reading as it would before
    // the command.
    ASSERT_EQ(parse({"--admin=/run/a", "--server-user", "corvane-sim", "add-job", "03212345",
                     "lpt1", "--help", "-", "h", "1"},
                    o, error),
              sim::SimctlCommandLine::kRun)
        << error;
    EXPECT_EQ(o.adminSocket, "/run/a");
    EXPECT_EQ(o.serverUser, "corvane-sim");
    EXPECT_EQ(o.command,
              (std::vector<std::string>{"add-job", "03212345", "lpt1", "--help", "-", "h", "1"}))
        << "the command's words are its own, options or not";
    sim::SimctlOptions plain;
    // A lone -- ends the options, so the next word is the command even though it looks like an
    // option.
    ASSERT_EQ(parse({"--", "--list"}, plain, error), sim::SimctlCommandLine::kRun);
    EXPECT_EQ(plain.command, std::vector<std::string>{"--list"});

    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    const Case cases[] = {
        {{}, "no command given (try --help)"},
        {{"--admin", "/run/a"}, "no command given (try --help)"},
        {{"--admin"}, "--admin needs a value"},
        {{"--admin="}, "--admin: a socket path is needed"},
        {{"--server-user=", "list"}, "--server-user: a user name is needed"},
        {{"--socket", "x", "list"}, "unknown option '--socket' (try --help)"},
        {{"--help=me"}, "--help takes no value"},
    };
    for (const Case& c : cases) {
        sim::SimctlOptions fresh;
        EXPECT_EQ(parse(c.args, fresh, error), sim::SimctlCommandLine::kError) << c.error;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(parse({"--help"}, o, error), sim::SimctlCommandLine::kHelp);
    // With --version among the options the result is kVersion, even though a command follows.
    EXPECT_EQ(parse({"--admin", "/a", "--version", "list"}, o, error),
              sim::SimctlCommandLine::kVersion);
}

}  // namespace
