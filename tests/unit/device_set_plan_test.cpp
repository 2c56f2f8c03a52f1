// SET as a plan: which commands the entries give against what was shown, in which order,
// and running a plan against a fake server until the first refusal.
#include <arpa/inet.h>
#include <errno.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/control_record.h"
#include "device/read_device.h"
#include "device/restart.h"
#include "device/set_plan.h"
#include "platform/net/inet_address.h"
#include "tests/support/fake_control_server.h"

namespace {

using namespace device;
using platform::net::InetAddr;

// One planned command as "command p1 p2", addresses dotted.
std::string Describe(const PlannedCommand& c) {
    switch (c.command) {
        case CMD_SET_IP_ADDRESS:
            return std::string("address ") + platform::net::InetNtoa(c.param1).c_str();
        case CMD_SET_GATEWAY:
            return std::string("gateway ") + platform::net::InetNtoa(c.param1).c_str();
        case CMD_SET_SUBNET_MASK:
            return std::string("mask ") + platform::net::InetNtoa(c.param1).c_str();
        case CMD_SET_REPORT:
            return "report " + std::to_string(c.param1) + " " + std::to_string(c.param2);
        case CMD_SET_POSTSCRIPT:
            return "postscript " + std::to_string(c.param1) + " " + std::to_string(c.param2);
        case CMD_SET_PARALLEL_SPEED:
            return "speed " + std::to_string(c.param1) + " " + std::to_string(c.param2);
        case CMD_SET_BAUD_RATE:
            return "baud " + std::to_string(c.param1) + " " + std::to_string(c.param2);
        default:
            return "command " + std::to_string(c.command);
    }
}

std::vector<std::string> Describe(const std::vector<PlannedCommand>& plan) {
    std::vector<std::string> out;
    out.reserve(plan.size());
    for (const PlannedCommand& c : plan) out.push_back(Describe(c));
    return out;
}

// What a four-port server showed, and entries equal to it.
ShownSettings Shown() {
    ShownSettings shown;
    shown.address = InetAddr("192.0.2.10");
    shown.gateway = InetAddr("192.0.2.1");
    shown.subnetMask = InetAddr("255.255.255.0");
    for (int i = 0; i < 4; ++i) shown.report[i] = 1;
    shown.speedCode = 2;
    shown.baudCode[0] = 6;  // 9600
    shown.baudCode[1] = 8;  // 38400
    return shown;
}

SetEntries Same(const ShownSettings& shown) {
    SetEntries e;
    e.address = shown.address;
    e.gateway = shown.gateway;
    e.subnetMask = shown.subnetMask;
    for (int i = 0; i < 4; ++i) {
        e.report[i] = shown.report[i];
        e.postScript[i] = shown.postScript[i];
    }
    e.speedCode = shown.speedCode;
    e.baudRate[0] = 9600;
    e.baudRate[1] = 38400;
    return e;
}

constexpr PortPresence kAllPorts{true, true, true};

TEST(SetPlan, OnlyWhatDiffersInTheFixedOrder) {
    const ShownSettings shown = Shown();
    EXPECT_TRUE(PlanSet(shown, Same(shown), kAllPorts).empty());

    SetEntries all = Same(shown);
    all.address = InetAddr("192.0.2.11");
    all.gateway = InetAddr("192.0.2.254");
    all.subnetMask = InetAddr("255.255.0.0");
    for (int i = 0; i < 4; ++i) {
        all.report[i] = 0;
        all.postScript[i] = 1;
    }
    all.speedCode = 4;
    all.baudRate[0] = 19200;
    all.baudRate[1] = 300;
    EXPECT_EQ(
        Describe(PlanSet(shown, all, kAllPorts)),
        (std::vector<std::string>{"address 192.0.2.11", "gateway 192.0.2.254", "mask 255.255.0.0",
                                  "report 1 64", "postscript 1 1", "speed 1 4",     //
                                  "report 2 64", "postscript 2 1",                  //
                                  "report 3 64", "postscript 3 1", "baud 1 19200",  //
                                  "report 4 64", "postscript 4 1", "baud 2 300"}));
}

TEST(SetPlan, SingleDifferencesAndTheRulesOfComparing) {
    const ShownSettings shown = Shown();
    struct Case {
        const char* name;
        void (*change)(SetEntries&);
        PortPresence ports;
        std::vector<std::string> plan;
    };
    const Case cases[] = {
        {"report back on", [](SetEntries& e) { e.report[1] = 0; }, kAllPorts, {"report 2 64"}},
        {"postscript on COM2",
         [](SetEntries& e) { e.postScript[3] = 1; },
         kAllPorts,
         {"postscript 4 1"}},
        {"an absent port is never looked at",
         [](SetEntries& e) {
             e.report[1] = 0;
             e.postScript[2] = 1;
             e.baudRate[1] = 300;
         },
         PortPresence{},
         {}},
        {"the speed goes with LPT1 even without LPT2",
         [](SetEntries& e) { e.speedCode = 0; },
         PortPresence{},
         {"speed 1 0"}},
        {"a rate not in the table is sent as it is",
         [](SetEntries& e) { e.baudRate[0] = 1234; },
         kAllPorts,
         {"baud 1 1234"}},
        {"the same rate is no change", [](SetEntries& e) { e.baudRate[1] = 38400; }, kAllPorts, {}},
        {"an address is compared by value",
         [](SetEntries& e) { e.address = InetAddr("192.0.2.10"); },
         kAllPorts,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEntries entries = Same(shown);
        c.change(entries);
        EXPECT_EQ(Describe(PlanSet(shown, entries, c.ports)), c.plan);
    }
    // Before any SHOW everything is zero: a baud code 0 has no rate, so any rate entered
    // for a present serial port differs from it.
    SetEntries rates;
    rates.baudRate[0] = 9600;
    rates.baudRate[1] = 9600;
    EXPECT_EQ(Describe(PlanSet(ShownSettings{}, rates, PortPresence{false, true, false})),
              (std::vector<std::string>{"baud 1 9600"}));
}

TEST(SetPlan, TypedAddressesAsSetTakesThem) {
    struct Case {
        const char* text;
        bool taken;
        const char* address;
    };
    const Case cases[] = {
        {"192.0.2.45", true, "192.0.2.45"},
        {"0x7f.0.0.1", true, "127.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"192.0.2.255", false, ""},
        {"192.0.2", false, ""},
        {"", false, ""},
        {"1.2.3.4 ", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t address = 0;
        EXPECT_EQ(ReadSetAddress(c.text, &address), c.taken);
        if (c.taken) {
            EXPECT_EQ(address, InetAddr(c.address));
        }
    }
}

TEST(SetPlan, RunningStopsAtTheFirstRefusal) {
    test_support::FakeControlServer server;
    ASSERT_TRUE(server.Listening());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = InetAddr(server.Address().c_str());
    Session session = Session::At("", address, TimeLimit::Unbounded());

    const std::vector<PlannedCommand> plan = {
        {Setting::kGateway, 0, CMD_SET_GATEWAY, InetAddr("192.0.2.1"), 0},
        {Setting::kPostScript, 1, CMD_SET_POSTSCRIPT, 1, POSTSCRIPT_ON},
        {Setting::kSpeed, 1, CMD_SET_PARALLEL_SPEED, 1, 3},
    };
    server.Refuse(CMD_SET_POSTSCRIPT);
    PlanRun run = RunPlan(session, plan);
    EXPECT_TRUE(run.connected);
    EXPECT_EQ(run.done, 1U);  // plan[1], the PostScript option, was refused
    EXPECT_FALSE(run.Complete(plan.size()));
    EXPECT_EQ(server.Commands(), (std::vector<std::uint8_t>{CMD_SET_GATEWAY, CMD_SET_POSTSCRIPT}));
    EXPECT_EQ(server.Connections(), 1);

    // An empty plan still connects once; nothing is sent.
    server.ClearLog();
    run = RunPlan(session, {});
    EXPECT_TRUE(run.Complete(0));
    EXPECT_TRUE(server.WaitForConnections(1, std::chrono::seconds(2)));
    EXPECT_TRUE(server.Commands().empty());

    address.sin_addr.s_addr = InetAddr(test_support::UnusedLoopbackAddress().c_str());
    session = Session::At("", address, TimeLimit::Unbounded());
    EXPECT_FALSE(RunPlan(session, plan).connected);
}

// A failed command says what came back, whichever exchange sent it (SET's plan, RESET's
// restart, SHOW's identity): the status byte of a reply that refused it, or no status
// when no reply reached that byte (closed, cut short, or no reply in time); and a
// connection that failed, its error.
TEST(SetPlan, AFailedCommandSaysWhatCameBack) {
    using test_support::ControlBytes;
    using test_support::ReplyPlan;
    struct Case {
        const char* what;
        std::function<ReplyPlan(const ControlBytes&)> reply;
        std::optional<std::uint8_t> status;
        std::size_t replyBytes;
        bool error;
    };
    const auto withStatus = [](std::uint8_t status, std::size_t size) {
        return [status, size](const ControlBytes& request) {
            std::vector<std::uint8_t> bytes(request.begin(), request.end());
            bytes[9] = status;
            bytes.resize(size);
            return ReplyPlan{bytes};
        };
    };
    const Case cases[] = {
        {"status 2", withStatus(2, 140), 2, 140, false},
        {"status 1", withStatus(1, 140), 1, 140, false},
        {"status 255, the reply cut after it", withStatus(255, 10), 255, 10, false},
        {"a reply of 9 bytes", withStatus(0, 9), std::nullopt, 9, false},
        {"closed",
         [](const ControlBytes&) {
             return ReplyPlan{{}, {}, true};
         },
         std::nullopt, 0, false},
        {"silent",
         [](const ControlBytes&) {
             return ReplyPlan{{}, std::chrono::seconds(2)};
         },
         std::nullopt, 0, true},
    };
    const auto check = [](const CommandFailure& failure, const Case& c) {
        EXPECT_EQ(failure.status, c.status);
        EXPECT_EQ(failure.replyBytes, c.replyBytes);
        EXPECT_EQ(failure.error != 0, c.error);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::FakeControlServer server;
        ASSERT_TRUE(server.Listening());
        server.SetResponder(c.reply);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = InetAddr(server.Address().c_str());
        Session session = Session::At("", address, TimeLimit::Of(std::chrono::milliseconds(300)));
        const PlannedCommand plan[] = {{Setting::kSpeed, 1, CMD_SET_PARALLEL_SPEED, 1, 3}};
        const PlanRun run = RunPlan(session, plan);
        EXPECT_TRUE(run.connected);
        EXPECT_EQ(run.done, 0U);
        check(run.failure, c);
        CommandFailure failure;
        EXPECT_EQ(RestartServer(session, &failure), RestartOutcome::kRefused);
        check(failure, c);
        DeviceReading reading;
        EXPECT_EQ(ReadDevice(session, reading, &failure), ReadOutcome::kNotIdentified);
        check(failure, c);
    }
    // Nothing listening: the connection's error.
    sockaddr_in nowhere{};
    nowhere.sin_family = AF_INET;
    nowhere.sin_addr.s_addr = InetAddr(test_support::UnusedLoopbackAddress().c_str());
    Session session = Session::At("", nowhere, TimeLimit::Of(std::chrono::milliseconds(300)));
    const PlanRun run = RunPlan(session, {});
    EXPECT_FALSE(run.connected);
    EXPECT_EQ(run.failure.error, ECONNREFUSED);
    CommandFailure failure;
    EXPECT_EQ(RestartServer(session, &failure), RestartOutcome::kNoConnection);
    EXPECT_EQ(failure.error, ECONNREFUSED);
    DeviceReading reading;
    EXPECT_EQ(ReadDevice(session, reading, &failure), ReadOutcome::kNoConnection);
    EXPECT_EQ(failure.error, ECONNREFUSED);
}

}  // namespace
