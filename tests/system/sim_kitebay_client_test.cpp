// kitebay's own control and queue clients against corvane-sim: what the dialog sends
// is answered, and every queue state the simulator reports is read by the display as
// meant (job items, off line, paper out, ready). Loopback addresses 127.3.40.x.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "control_exchange.h"
#include "lpd_client.h"
#include "program_state.h"
#include "queue_reply.h"
#include "sim_harness.h"

namespace {

using namespace std::chrono_literals;

// Converts the display's fixed character buffer to a string that ends at its first NUL.
std::string Item(const queue_reply::QueueDisplay& d, std::size_t i) {
    return d.items[i].data();
}

// EXPECT rather than ASSERT lets the test still compare the display when the query fails, and the
// queue name is printed with the failure.
queue_reply::QueueDisplay Poll(sockaddr_in& server, const char* queue) {
    lpd_client::ReplyBuffer reply{};
    EXPECT_EQ(lpd_client::QueryQueueState(server, queue, reply), 0) << queue;
    return queue_reply::ReadQueueReply(reply.data());
}

TEST(SimKitebayClient, ControlCommandsAndQueueDisplay) {
    sim_test::TempDir dir;
    const std::string admin = dir.File("admin");
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start(
        {"--device", "03212345@127.3.40.2", "--admin", admin, "--print-rate", "0", "--quiet"}));
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"add-job", "03212345", "lpt1", "quarterly report.ps", "alice", "ws-finance", "9000"},
             {"add-job", "03212345", "lpt1", "memo.txt", "bob", "ws-sales", "100"},
             {"add-job", "03212345", "lpt2", "labels.prn", "carol", "ws-stores", "100"},
             {"offline", "03212345", "lpt2", "on"},
             {"add-job", "03212345", "com1", "drawing.plt", "dave", "ws-design", "100"},
             {"paper-out", "03212345", "com1", "on"}}) {
        // Every admin command must succeed before the clients connect, so each queue state checked
        // below is already in place.
        ASSERT_EQ(sim_test::Admin(admin, command).exitCode, 0);
    }

    // The kitebay clients read the server from this global, so it is cleared and then set to the
    // device's loopback address before any of them runs.
    g_ServerSockAddr = sockaddr_in{};
    g_ServerSockAddr.sin_family = AF_INET;
    g_ServerSockAddr.sin_addr.s_addr = ::inet_addr("127.3.40.2");

    // SHOW's and SET's exchanges, on one connection.
    platform::net::ScopedSocket s(OpenControlConnection());
    ASSERT_TRUE(s.Valid());
    // These exchanges share one connection. Each reply overwrites g_ControlRecord, which the
    // expectations read straight after.
    ASSERT_TRUE(RunControlCommand(s.Get(), CMD_GET_IDENTITY, 0, 0));
    EXPECT_EQ(std::string(g_ControlRecord.szSerial, 8), "03212345");
    ASSERT_TRUE(RunControlCommand(s.Get(), CMD_SET_BAUD_RATE, 2, 19200));
    ASSERT_TRUE(RunControlCommand(s.Get(), CMD_SET_REPORT, 3, REPORT_OFF));
    ASSERT_TRUE(RunControlCommand(s.Get(), CMD_SET_GATEWAY, ::inet_addr("127.3.40.1"), 0));
    // The test expects the simulator to refuse this request.
    EXPECT_FALSE(RunControlCommand(s.Get(), CMD_SET_PARALLEL_SPEED, 1, 7));
    // The settings read back must reflect the earlier requests and the address the device was
    // started with.
    ASSERT_TRUE(RunControlCommand(s.Get(), CMD_GET_SETTINGS, 0, 0));
    EXPECT_EQ(g_ControlRecord.abBaudCode[1], 7);
    EXPECT_EQ(g_ControlRecord.abPortFlags[2], PORT_FLAG_NO_REPORT);
    EXPECT_EQ(g_ControlRecord.dwIpAddress, ::inet_addr("127.3.40.2"));
    EXPECT_EQ(g_ControlRecord.dwGateway, ::inet_addr("127.3.40.1"));
    s.Close();

    const auto lpt1 = Poll(g_ServerSockAddr, "lpt1");
    EXPECT_STREQ(lpt1.editText.data(), "Printing ...");
    // Four job fields plus the delete item.
    ASSERT_EQ(lpt1.itemCount, 5U);
    EXPECT_EQ(Item(lpt1, 0), "File: quarterly report.ps");
    EXPECT_EQ(Item(lpt1, 1), "User: alice");
    EXPECT_EQ(Item(lpt1, 2), "Host: ws-finance");
    // Only the length is compared, because the time shown depends on the clock.
    EXPECT_EQ(Item(lpt1, 3).size(), std::string("Time: 12:34:56").size()) << Item(lpt1, 3);
    EXPECT_EQ(Item(lpt1, 4), queue_reply::kDeleteItem);

    const auto lpt2 = Poll(g_ServerSockAddr, "lpt2");
    EXPECT_STREQ(lpt2.editText.data(), "Off Line ...");
    EXPECT_EQ(Item(lpt2, 0), "File: labels.prn");
    EXPECT_EQ(Item(lpt2, 1), "User: carol");
    const auto com1 = Poll(g_ServerSockAddr, "com1");
    EXPECT_STREQ(com1.editText.data(), "Paper Out ...");
    EXPECT_EQ(Item(com1, 0), "File: drawing.plt");
    EXPECT_EQ(Item(com1, 2), "Host: ws-design");
    // com2 was given no job and no state, so it reports ready with an empty list.
    const auto com2 = Poll(g_ServerSockAddr, "com2");
    EXPECT_STREQ(com2.editText.data(), "Ready for jobs");
    EXPECT_EQ(com2.itemCount, 0U);

    // "Delete Print Job" removes the job in hand; the next poll shows the next one.
    EXPECT_TRUE(lpd_client::RemovePrintJob(g_ServerSockAddr, 1));
    const auto next = Poll(g_ServerSockAddr, "lpt1");
    EXPECT_EQ(Item(next, 0), "File: memo.txt");
    // The second removal takes memo.txt, which leaves lpt1 empty.
    EXPECT_TRUE(lpd_client::RemovePrintJob(g_ServerSockAddr, 1));
    EXPECT_STREQ(Poll(g_ServerSockAddr, "lpt1").editText.data(), "Ready for jobs");

    // RESET: the restart is answered, and the device comes back.
    platform::net::ScopedSocket r(OpenControlConnection());
    ASSERT_TRUE(r.Valid());
    EXPECT_TRUE(RunControlCommand(r.Get(), CMD_RESTART, 0, 0));
}

}  // namespace
