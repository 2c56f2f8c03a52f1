// The real kitecast in a workstation namespace, its datagram received in a print-server
// namespace. kitecast with a valid address runs only inside these namespaces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/launch_record.h"
#include "tests/support/two_host_network.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::BinaryDirectory;
using test_support::RunProgram;
using test_support::RunResult;
using test_support::TwoHostNetwork;

std::string Kitecast() {
    return BinaryDirectory() + "/kitecast";
}

// Starts the listener in the print-server namespace and waits until it listens.
void StartWatch(BackgroundProcess& watch, const TwoHostNetwork& net, const char* timeoutMs) {
    // rarp-watch listens on port 1111 in the print-server namespace, and the timeout is passed as
    // text because it becomes an argv entry. Each caller picks its own value: 10000 ms where a
    // datagram must arrive, and 1500 ms where none should.
    ASSERT_TRUE(watch.Start(TwoHostNetwork::In(
        net.PrintServer(),
        {BinaryDirectory() + "/rarp-watch", "--port", "1111", "--timeout-ms", timeoutMs})));
    // Waiting for "ready" means the socket is bound before any sender runs. Without it, a
    // broadcast could leave before anyone listens and be lost, which would look like a send
    // failure.
    ASSERT_TRUE(watch.WaitForLine("ready", 10s)) << watch.Output();
}

TEST(KitecastSystem, BroadcastReachesThePrintServerSegment) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    struct Case {
        const char* serial;
        const char* address;
        const char* shown;
        const char* bytes;
    };
    // The third and fourth cases check how address forms are read. "0xC0" is hex for 192, so the
    // address prints as 192.0.2.45. A leading zero makes "010" octal, which is 8, so it prints as
    // 8.0.2.45. The first three cases expect the same datagram because they name the same serial
    // and address.
    const Case cases[] = {
        {"12345678", "192.0.2.45", "192.0.2.45",
         "00 01 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 00 00 5C BC 61 4E C0 00 02 2D"},
        {"03612345", "192.0.2.45", "192.0.2.45",
         "00 06 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 00 00 3A 37 1E B9 C0 00 02 2D"},
        {"12345678", "0xC0.0.2.45", "192.0.2.45",
         "00 01 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 00 00 5C BC 61 4E C0 00 02 2D"},
        {"99999999", "010.0.2.45", "8.0.2.45",
         "00 01 08 00 06 04 00 04 00 00 00 00 00 00 00 00 00 00 00 00 5C F5 E0 FF 08 00 02 2D"},
    };
    // Each case starts its own watcher and waits for it to end, so the datagram checked belongs to
    // that case alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.address);
        BackgroundProcess watch;
        StartWatch(watch, *net, "10000");
        const RunResult cast = RunProgram(
            TwoHostNetwork::In(net->Workstation(), {Kitecast(), c.serial, c.address}), 10s);
        EXPECT_EQ(cast.exitCode, 0) << cast.err;
        // Standard output starts with a newline, and its address is the normalized "shown" form
        // rather than the text as typed.
        EXPECT_EQ(cast.out, std::string("\nBroadcasting IP/RARP address ") + c.shown + " for " +
                                c.serial + "\n");
        EXPECT_EQ(cast.err, "");
        // A watcher exit of 0 is taken to mean a datagram came in. In the error test, exit 3
        // stands for nothing received.
        const RunResult seen = watch.Wait(10s);
        ASSERT_EQ(seen.exitCode, 0) << seen.out;
        // One datagram, from the workstation, to the limited broadcast address, port 1111.
        EXPECT_NE(seen.out.find(std::string("datagram from ") +
                                TwoHostNetwork::kWorkstationAddress + ":"),
                  std::string::npos)
            << seen.out;
        // Length 28 matches the 28 two-digit groups in each case's bytes column.
        EXPECT_NE(seen.out.find(" to 255.255.255.255 port 1111 length 28\n"), std::string::npos)
            << seen.out;
        EXPECT_NE(seen.out.find(std::string("bytes ") + c.bytes + "\n"), std::string::npos)
            << seen.out;
    }
}

// A single watcher spans all the refused command lines, so any datagram from any of them fails the
// final check.
TEST(KitecastSystem, CommandLineErrorsPrintTheirTextsAndSendNothing) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string program = Kitecast();
    const std::string invalid = "\nInvalid IP address has been entered. Program aborted\n\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The serial must be exactly eight digits: seven, nine, a letter or a leading space each give
    // the usage text. Address errors give the "Invalid IP" text instead.
    const Case cases[] = {
        {{}, test_support::KitecastUsageText(program)},
        {{"12345678"}, test_support::KitecastUsageText(program)},
        {{"12345678", "192.0.2.45", "extra"}, test_support::KitecastUsageText(program)},
        {{"1234567", "192.0.2.45"}, test_support::KitecastUsageText(program)},
        {{"123456789", "192.0.2.45"}, test_support::KitecastUsageText(program)},
        {{"1234a678", "192.0.2.45"}, test_support::KitecastUsageText(program)},
        {{" 1234567", "192.0.2.45"}, test_support::KitecastUsageText(program)},
        {{"12345678", "192.0.2"}, invalid},
        {{"12345678", "192.0.2.255"}, invalid},
        {{"12345678", "255.255.255.255"}, invalid},
        {{"12345678", "..."},
         test_support::KitecastUsageText(program)},  // inet_addr refuses what the validator took
    };
    BackgroundProcess watch;
    StartWatch(watch, *net, "1500");
    for (const Case& c : cases) {
        // The program path is argv[0]. KitecastUsageText takes the same path, so the expected
        // usage names it.
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = RunProgram(TwoHostNetwork::In(net->Workstation(), argv), 10s);
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(r.exitCode, 1) << shown;
        EXPECT_EQ(r.out, c.out) << shown;
        EXPECT_EQ(r.err, "") << shown;
    }
    const RunResult seen = watch.Wait(10s);
    // The watcher's 1500 ms must run out after every case has finished, and it then ends with 3.
    EXPECT_EQ(seen.exitCode, 3) << "a refused command line sent something:\n" << seen.out;
}

// env sets the variables for kitecast alone. The shim is preloaded to make one call fail with the
// errno given. verify_asan_link_order=0 stops AddressSanitizer from refusing to run when a
// preloaded library comes before its runtime.
TEST(KitecastSystem, SocketFailuresEndWithTheirCodes) {
    CORVANE_REQUIRE_TWO_HOST_NETWORK(net);
    const std::string shim = "LD_PRELOAD=" + BinaryDirectory() + "/libfailing_calls_shim.so";
    const std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
    const std::string program = Kitecast();

    const RunResult noSocket = RunProgram(
        TwoHostNetwork::In(net->Workstation(), {"env", shim, asan, "CORVANE_FAIL_SOCKET=24",
                                                program, "12345678", "192.0.2.45"}),
        10s);
    EXPECT_EQ(noSocket.exitCode, 2);
    // The socket error text ends without a newline, and the exit code is 2.
    EXPECT_EQ(noSocket.out, "\nCan not create socket connection.\nerror code: 24");

    const RunResult noBroadcast = RunProgram(
        TwoHostNetwork::In(net->Workstation(), {"env", shim, asan, "CORVANE_FAIL_SO_BROADCAST=13",
                                                program, "12345678", "192.0.2.45"}),
        10s);
    EXPECT_EQ(noBroadcast.exitCode, 5);
    EXPECT_EQ(noBroadcast.out, program + " command could not broadcast IP/RARP.\n");
    // Errno 13 shows up as "Permission denied" on standard error, and the exit code is 5.
    EXPECT_EQ(noBroadcast.err, "Error: setsockopt (SO_BROADCAST): Permission denied\n");
}

// Exit status 0 tells only that the reply was handed to the socket layer: in a network
// namespace of its own, with no route for the broadcast, the send fails (ENETUNREACH),
// and kitecast still prints its line and ends with 0. Nothing can leave that namespace.
TEST(KitecastSystem, ExitsZeroWhenTheSendFindsNoRoute) {
    // In CI a missing root fails the test rather than skipping it, so the case cannot go unchecked
    // unnoticed.
    if (::geteuid() != 0) {
        if (test_support::InContinuousIntegration()) FAIL() << "a network namespace needs root";
        GTEST_SKIP() << "a network namespace needs root";
    }
    // unshare --net runs kitecast alone in a fresh namespace, so no TwoHostNetwork is needed here.
    const RunResult cast =
        RunProgram({"unshare", "--net", Kitecast(), "12345678", "192.0.2.45"}, 10s);
    EXPECT_EQ(cast.exitCode, 0) << cast.err;
    EXPECT_EQ(cast.out, "\nBroadcasting IP/RARP address 192.0.2.45 for 12345678\n");
    EXPECT_EQ(cast.err, "");
}

}  // namespace
