// The device client against corvane-sim: SHOW's reading and SET's plan are answered and
// read back, every queue state the simulator reports is read as meant (job items, off
// line, paper out, ready), jobs are removed and the restart is taken. Loopback addresses
// 127.3.40.x.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "device/control_exchange.h"
#include "device/lpd_client.h"
#include "device/queue_reply.h"
#include "device/read_device.h"
#include "device/restart.h"
#include "device/set_plan.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using namespace device;

std::string Item(const QueueDisplay& d, std::size_t i) {
    return d.items[i].data();
}

QueueDisplay Poll(const sockaddr_in& server, const char* queue) {
    ReplyBuffer reply{};
    EXPECT_EQ(QueryQueueState(Session::At("", server, TimeLimit::Of(5s)), queue, reply), 0)
        << queue;
    return ReadQueueReply(reply.data());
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
        ASSERT_EQ(sim_test::Admin(admin, command).exitCode, 0);
    }

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = ::inet_addr("127.3.40.2");
    Session session = Session::At("", server, TimeLimit::Of(5s));

    // SHOW's reading: the identity and the settings as corvane-simctl set them.
    DeviceReading reading;
    ASSERT_EQ(ReadDevice(session, reading), ReadOutcome::kRead);
    EXPECT_EQ(reading.identity.SerialText(), "03212345");
    EXPECT_EQ(reading.identity.ports, (PortPresence{true, true, true}));
    EXPECT_EQ(reading.settings.address, ::inet_addr("127.3.40.2"));

    // SET's plan from that reading: three changes taken, in order, and read back.
    ShownSettings shown;
    shown.address = reading.settings.address;
    shown.gateway = reading.settings.gateway;
    shown.subnetMask = reading.settings.subnetMask;
    SetEntries entries;
    entries.address = shown.address;
    entries.gateway = ::inet_addr("127.3.40.1");
    entries.subnetMask = shown.subnetMask;
    for (int port = 0; port < 4; ++port) {
        shown.report[port] = entries.report[port] = reading.settings.ports[port].report;
        shown.postScript[port] = entries.postScript[port] = reading.settings.ports[port].postScript;
    }
    entries.report[2] = 0;
    shown.speedCode = entries.speedCode = reading.settings.speedCode;
    shown.baudCode[0] = reading.settings.baudCode[0];
    shown.baudCode[1] = reading.settings.baudCode[1];
    entries.baudRate[0] = static_cast<std::uint16_t>(BaudRateOfCode(shown.baudCode[0]));
    entries.baudRate[1] = 19200;
    const std::vector<PlannedCommand> plan = PlanSet(shown, entries, reading.identity.ports);
    ASSERT_EQ(plan.size(), 3U);
    EXPECT_TRUE(RunPlan(session, plan).Complete(plan.size()));
    ASSERT_EQ(ReadDevice(session, reading), ReadOutcome::kRead);
    EXPECT_EQ(reading.settings.reportedBaudCode[1], 7);
    EXPECT_EQ(reading.settings.ports[2].report, 0);
    EXPECT_EQ(reading.settings.gateway, ::inet_addr("127.3.40.1"));

    // A speed code outside the table is refused, and the plan stops there.
    const PlannedCommand badSpeed{Setting::kSpeed, 1, CMD_SET_PARALLEL_SPEED, 1, 7};
    const PlanRun refused = RunPlan(session, {&badSpeed, 1});
    EXPECT_TRUE(refused.connected);
    EXPECT_EQ(refused.done, 0U);

    const auto lpt1 = Poll(server, "lpt1");
    EXPECT_STREQ(lpt1.editText.data(), "Printing ...");
    ASSERT_EQ(lpt1.itemCount, 5U);
    EXPECT_EQ(Item(lpt1, 0), "File: quarterly report.ps");
    EXPECT_EQ(Item(lpt1, 1), "User: alice");
    EXPECT_EQ(Item(lpt1, 2), "Host: ws-finance");
    EXPECT_EQ(Item(lpt1, 3).size(), std::string("Time: 12:34:56").size()) << Item(lpt1, 3);
    EXPECT_EQ(Item(lpt1, 4), kDeleteItem);

    const auto lpt2 = Poll(server, "lpt2");
    EXPECT_STREQ(lpt2.editText.data(), "Off Line ...");
    EXPECT_EQ(Item(lpt2, 0), "File: labels.prn");
    EXPECT_EQ(Item(lpt2, 1), "User: carol");
    const auto com1 = Poll(server, "com1");
    EXPECT_STREQ(com1.editText.data(), "Paper Out ...");
    EXPECT_EQ(Item(com1, 0), "File: drawing.plt");
    EXPECT_EQ(Item(com1, 2), "Host: ws-design");
    const auto com2 = Poll(server, "com2");
    EXPECT_STREQ(com2.editText.data(), "Ready for jobs");
    EXPECT_EQ(com2.itemCount, 0U);

    // "Delete Print Job" removes the job in hand; the next poll shows the next one.
    EXPECT_TRUE(RemovePrintJob(session, 1));
    const auto next = Poll(server, "lpt1");
    EXPECT_EQ(Item(next, 0), "File: memo.txt");
    EXPECT_TRUE(RemovePrintJob(session, 1));
    EXPECT_STREQ(Poll(server, "lpt1").editText.data(), "Ready for jobs");

    // RESET: the restart is answered.
    EXPECT_EQ(RestartServer(session), RestartOutcome::kRestarting);
}

}  // namespace
