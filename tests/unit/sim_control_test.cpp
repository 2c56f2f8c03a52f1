/*
 * Builds control records by hand and checks the simulated device's side of the protocol, where
 * each request and reply is a 140-byte record. The tests check where each setting sits in the
 * settings reply, and how each set command either changes a Device or is refused with a status
 * that leaves everything as it was. They also check how ControlHandler cuts a byte stream into
 * records, applies its record and idle deadlines, and commits or rolls back changes through the
 * FakeFleet. The last test checks the one-line text told for each request and status.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sim/control_handler.h"
#include "sim/control_protocol.h"
#include "sim/control_text.h"
#include "sim/device_model.h"
#include "tests/unit/sim_fake_fleet.h"

namespace {

using namespace std::chrono_literals;
using sim::Device;
using sim::RecordBytes;

// Builds a request with the command byte at offset 8, fixed bytes at 9 and 11, and both parameters
// big-endian at 12 and 16. For example, p2 = 38400 (0x9600) gives bytes 16 to 19 = 00 00 96 00.
// Bytes 0 to 7 and all the others stay zero.
RecordBytes Request(std::uint8_t command, std::uint32_t p1 = 0, std::uint32_t p2 = 0) {
    RecordBytes r{};
    r[8] = command;
    r[9] = 1;
    r[11] = 0x30;
    const auto put = [&r](std::size_t at, std::uint32_t v) {
        r[at] = static_cast<std::uint8_t>(v >> 24);
        r[at + 1] = static_cast<std::uint8_t>(v >> 16);
        r[at + 2] = static_cast<std::uint8_t>(v >> 8);
        r[at + 3] = static_cast<std::uint8_t>(v);
    };
    put(12, p1);
    put(16, p2);
    return r;
}

RecordBytes AddressRequest(std::uint8_t command, std::size_t offset, const char* address) {
    RecordBytes r = Request(command);
    const std::uint32_t a = ::inet_addr(address);
    std::memcpy(r.data() + offset, &a, 4);
    return r;
}

Device Sample(const char* serial = "03212345") {
    Device d = sim::MakeDevice(serial);
    d.address = ::inet_addr("127.0.0.2");
    d.subnetMask = ::inet_addr("255.255.255.0");
    d.gateway = ::inet_addr("127.0.0.1");
    return d;
}

std::uint8_t Apply(Device& d, const RecordBytes& r) {
    return sim::ApplyControlRecord(d, r,
                                   [](std::uint32_t a) { return a == ::inet_addr("127.0.0.9"); })
        .status;
}

TEST(SimControl, SettingsReplyCarriesEveryFieldAtItsOffset) {
    Device d = Sample();
    d.speedCode = 3;
    d.baudCode = {8, 1};
    d.port(sim::PortId::kLpt2).report = false;
    d.port(sim::PortId::kCom1).postscript = true;
    d.port(sim::PortId::kCom2).report = false;
    d.port(sim::PortId::kCom2).postscript = true;
    const RecordBytes request = Request(sim::kGetSettings);
    // The reply starts with the serial as eight characters and echoes the command at byte 8. Byte
    // 9, which is 1 in the request, holds the status 0.
    const RecordBytes reply = sim::BuildControlReply(d, request, 0);
    EXPECT_EQ(std::string(reply.begin(), reply.begin() + 8), "03212345");
    EXPECT_EQ(reply[8], sim::kGetSettings);
    EXPECT_EQ(reply[9], 0);
    EXPECT_EQ(reply[65], 3);
    // Bytes 70 to 73 are compared against the per-port report and PostScript settings made above.
    EXPECT_EQ(reply[70], 0x00);
    EXPECT_EQ(reply[71], 0x40);
    EXPECT_EQ(reply[72], 0x01);
    EXPECT_EQ(reply[73], 0x41);
    // From byte 92, the address is at 92 to 95, the mask at 100 to 103 and the gateway at 108 to
    // 111, each followed by four zero bytes. The two baud codes follow at 132 and 133, in baudCode
    // order.
    const std::uint8_t address[] = {127, 0, 0, 2, 0, 0, 0,   0, 255, 255,
                                    255, 0, 0, 0, 0, 0, 127, 0, 0,   1};
    EXPECT_TRUE(std::equal(std::begin(address), std::end(address), reply.begin() + 92));
    EXPECT_EQ(reply[132], 8);
    EXPECT_EQ(reply[133], 1);
}

TEST(SimControl, EachSetCommandChangesItsSetting) {
    Device d = Sample();
    // The port in p1 is numbered per command. For baud rate, 1 and 2 are COM1 and COM2. For
    // PostScript, 2 is LPT2 and 3 is COM1; for Report, 1 is LPT1 and 4 is COM2, as the text test
    // tells them.
    EXPECT_EQ(Apply(d, AddressRequest(sim::kSetIpAddress, 12, "127.0.0.3")), 0);
    EXPECT_EQ(d.pendingAddress, ::inet_addr("127.0.0.3"));
    EXPECT_EQ(d.address, ::inet_addr("127.0.0.2")) << "a new address waits for the restart";
    EXPECT_EQ(Apply(d, AddressRequest(sim::kSetSubnetMask, 20, "255.255.0.0")), 0);
    EXPECT_EQ(d.subnetMask, ::inet_addr("255.255.0.0"));
    EXPECT_EQ(Apply(d, AddressRequest(sim::kSetGateway, 28, "0.0.0.0")), 0);
    EXPECT_EQ(d.gateway, 0U);
    // 38400 on port 2 sets baudCode[1] to 8, and 300 on port 1 sets baudCode[0] to 1, so a rate is
    // stored as its code and not as the rate.
    EXPECT_EQ(Apply(d, Request(sim::kSetBaudRate, 2, 38400)), 0);
    EXPECT_EQ(d.baudCode[1], 8);
    EXPECT_EQ(Apply(d, Request(sim::kSetBaudRate, 1, 300)), 0);
    EXPECT_EQ(d.baudCode[0], 1);
    EXPECT_EQ(Apply(d, Request(sim::kSetParallelSpeed, 1, 4)), 0);
    EXPECT_EQ(d.speedCode, 4);
    EXPECT_EQ(Apply(d, Request(sim::kSetPostScript, 2, 1)), 0);
    EXPECT_TRUE(d.port(sim::PortId::kLpt2).postscript);
    // For Report, p2 is 64 to turn the report off and 128 to turn it on; a value of 1 is refused
    // in the cases below.
    EXPECT_EQ(Apply(d, Request(sim::kSetReport, 4, 64)), 0);
    EXPECT_FALSE(d.port(sim::PortId::kCom2).report);
    EXPECT_EQ(Apply(d, Request(sim::kSetReport, 4, 128)), 0);
    EXPECT_TRUE(d.port(sim::PortId::kCom2).report);
    // Setting the current address again withdraws the pending one.
    EXPECT_EQ(Apply(d, AddressRequest(sim::kSetIpAddress, 12, "127.0.0.2")), 0);
    EXPECT_EQ(d.pendingAddress, 0U);
}

TEST(SimControl, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        const char* serial;
        RecordBytes request;
        std::uint8_t status;
    };
    // Each case starts from a fresh sample with its own serial. The serials 02512345, 03012345 and
    // 03412345 are used where the case name says the model lacks the port.
    const Case cases[] = {
        {"unknown command", "03212345", Request(2), sim::kStatusUnknownCommand},
        {"command 0", "03212345", Request(0), sim::kStatusUnknownCommand},
        {"baud on absent COM1", "02512345", Request(sim::kSetBaudRate, 1, 9600),
         sim::kStatusBadParameter},
        {"baud serial port 3", "03212345", Request(sim::kSetBaudRate, 3, 9600),
         sim::kStatusBadParameter},
        {"baud below table", "03212345", Request(sim::kSetBaudRate, 1, 150),
         sim::kStatusBadParameter},
        {"baud above table", "03212345", Request(sim::kSetBaudRate, 1, 57600),
         sim::kStatusBadParameter},
        {"baud not in table", "03212345", Request(sim::kSetBaudRate, 1, 1000),
         sim::kStatusBadParameter},
        {"speed 5", "03212345", Request(sim::kSetParallelSpeed, 1, 5), sim::kStatusBadParameter},
        {"speed port 2", "03212345", Request(sim::kSetParallelSpeed, 2, 1),
         sim::kStatusBadParameter},
        {"postscript port 0", "03212345", Request(sim::kSetPostScript, 0, 1),
         sim::kStatusBadParameter},
        {"postscript port 5", "03212345", Request(sim::kSetPostScript, 5, 1),
         sim::kStatusBadParameter},
        {"postscript absent LPT2", "03012345", Request(sim::kSetPostScript, 2, 1),
         sim::kStatusBadParameter},
        {"postscript value 2", "03212345", Request(sim::kSetPostScript, 1, 2),
         sim::kStatusBadParameter},
        {"report absent COM2", "03412345", Request(sim::kSetReport, 4, 64),
         sim::kStatusBadParameter},
        {"report value 1", "03212345", Request(sim::kSetReport, 1, 1), sim::kStatusBadParameter},
        {"address 0.0.0.0", "03212345", AddressRequest(sim::kSetIpAddress, 12, "0.0.0.0"),
         sim::kStatusBadParameter},
        {"address broadcast", "03212345", AddressRequest(sim::kSetIpAddress, 12, "255.255.255.255"),
         sim::kStatusBadParameter},
        {"address multicast", "03212345", AddressRequest(sim::kSetIpAddress, 12, "224.0.0.1"),
         sim::kStatusBadParameter},
        {"address of another device", "03212345",
         AddressRequest(sim::kSetIpAddress, 12, "127.0.0.9"), sim::kStatusAddressTaken},
        {"mask with a hole", "03212345", AddressRequest(sim::kSetSubnetMask, 20, "255.0.255.0"),
         sim::kStatusBadParameter},
        {"gateway broadcast", "03212345", AddressRequest(sim::kSetGateway, 28, "255.255.255.255"),
         sim::kStatusBadParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Device d = Sample(c.serial);
        const Device before = d;
        EXPECT_EQ(Apply(d, c.request), c.status);
        // Comparing whole replies built from the device after and from the copy taken before
        // covers every field the reply carries. pendingAddress is checked apart, since a
        // set-address request changes only that field.
        EXPECT_EQ(sim::BuildControlReply(d, c.request, 0),
                  sim::BuildControlReply(before, c.request, 0));
        EXPECT_EQ(d.pendingAddress, before.pendingAddress);
    }
}

TEST(SimControlHandler, AnswersRecordsSplitAndJoinedOnTheStream) {
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(Sample());
    // 1000 ms is the deadline for finishing a started record and 30 s the idle one, as Timeout()
    // shows below.
    sim::ControlHandler handler(fleet, 0, 1000ms, 30s);
    const RecordBytes a = Request(sim::kGetIdentity);
    const RecordBytes b = Request(sim::kSetParallelSpeed, 1, 2);
    std::string bytes(a.begin(), a.end());
    bytes.append(b.begin(), b.end());
    std::string out;
    // 100 bytes are less than one record, so nothing is answered yet. The remaining 180 bytes
    // finish the first record and carry the whole second one, giving two 140-byte replies.
    EXPECT_EQ(handler.Feed(std::string_view(bytes).substr(0, 100), out),
              sim::HandlerStep::kContinue);
    EXPECT_EQ(out.size(), 0U);
    EXPECT_EQ(handler.Timeout(), 1000ms) << "part of a record waits for the record deadline";
    EXPECT_EQ(handler.Feed(std::string_view(bytes).substr(100), out), sim::HandlerStep::kContinue);
    ASSERT_EQ(out.size(), 280U);
    EXPECT_EQ(out.substr(0, 8), "03212345");
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(out[140 + 9], 0);
    // Byte 65 of the second reply is the speed code, already 2, so the reply is built after the
    // change is applied.
    EXPECT_EQ(out[140 + 65], 2);
    EXPECT_EQ(fleet.commits, 1) << "only the change is saved";
    EXPECT_EQ(handler.Timeout(), 30s);
}

TEST(SimControlHandler, ShortRecordIsRefusedAtTheDeadlineOrTheEnd) {
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(Sample());
    const RecordBytes set = Request(sim::kSetParallelSpeed, 1, 2);
    {
        sim::ControlHandler handler(fleet, 0, 1000ms, 30s);
        std::string out;
        // 139 bytes is one short of a record. Expired answers them with a short-record status and
        // applies nothing, and the connection stays open.
        handler.Feed(std::string_view(reinterpret_cast<const char*>(set.data()), 139), out);
        EXPECT_EQ(handler.Expired(out), sim::HandlerStep::kContinue);
        ASSERT_EQ(out.size(), 140U);
        EXPECT_EQ(out[9], sim::kStatusShortRecord);
        EXPECT_EQ(fleet.devices[0].speedCode, 0);
        // The stream goes on with the next whole record.
        const RecordBytes identity = Request(sim::kGetIdentity);
        // The identity record is then answered in full. With no partial record left, the next
        // expiry is the idle one and closes at once.
        handler.Feed(std::string_view(reinterpret_cast<const char*>(identity.data()), 140), out);
        ASSERT_EQ(out.size(), 280U);
        EXPECT_EQ(out[140 + 9], 0);
        EXPECT_EQ(handler.Expired(out), sim::HandlerStep::kCloseNow) << "idle: closed";
    }
    {
        sim::ControlHandler handler(fleet, 0, 1000ms, 30s);
        std::string out;
        handler.Feed(std::string_view(reinterpret_cast<const char*>(set.data()), 9), out);
        // Input that ends after 9 bytes still gets a short-record reply, and that reply is flushed
        // before the close.
        EXPECT_EQ(handler.EndOfInput(out), sim::HandlerStep::kCloseAfterFlush);
        ASSERT_EQ(out.size(), 140U);
        EXPECT_EQ(out[9], sim::kStatusShortRecord);
    }
    EXPECT_EQ(fleet.devices[0].speedCode, 0);
}

TEST(SimControlHandler, RestartEndsTheConnectionAndUnsavedChangesAreRefused) {
    sim_test::FakeFleet fleet;
    fleet.devices.push_back(Sample());
    fleet.devices[0].pendingAddress = ::inet_addr("127.0.0.3");
    sim::ControlHandler handler(fleet, 0, 1000ms, 30s);
    std::string out;
    const RecordBytes restart = Request(sim::kRestart);
    EXPECT_EQ(
        handler.Feed(std::string_view(reinterpret_cast<const char*>(restart.data()), 140), out),
        sim::HandlerStep::kCloseAfterFlush);
    EXPECT_EQ(out[9], 0);
    EXPECT_EQ(fleet.restarts, 1);
    EXPECT_EQ(fleet.commits, 1) << "the new address is saved before the reply";
    EXPECT_EQ(fleet.devices[0].address, ::inet_addr("127.0.0.3"));
    EXPECT_EQ(fleet.devices[0].pendingAddress, 0U);

    // A restart that cannot save its new address is refused and not carried out.
    fleet.failCommits = true;
    fleet.devices[0].pendingAddress = ::inet_addr("127.0.0.4");
    // This is a new handler on the same fleet. With commits failing, FakeFleet puts the device
    // back to its copy from before. So the restart is answered kStatusNotSaved, the connection
    // stays open, no restart is counted, and the address stays 127.0.0.3.
    sim::ControlHandler refused(fleet, 0, 1000ms, 30s);
    out.clear();
    EXPECT_EQ(
        refused.Feed(std::string_view(reinterpret_cast<const char*>(restart.data()), 140), out),
        sim::HandlerStep::kContinue);
    EXPECT_EQ(out[9], sim::kStatusNotSaved);
    EXPECT_EQ(fleet.restarts, 1);
    EXPECT_EQ(fleet.devices[0].address, ::inet_addr("127.0.0.3"));
    fleet.failCommits = false;
    // Reset so that the baud case below fails on its own change and not on a pending address.
    fleet.devices[0].pendingAddress = 0;

    fleet.failCommits = true;
    sim::ControlHandler second(fleet, 0, 1000ms, 30s);
    out.clear();
    const RecordBytes set = Request(sim::kSetBaudRate, 1, 19200);
    second.Feed(std::string_view(reinterpret_cast<const char*>(set.data()), 140), out);
    EXPECT_EQ(out[9], sim::kStatusNotSaved);
    // baudCode[0] is still 6, the code the sample came with, because the failed commit restored
    // the copy taken before 19200 was applied.
    EXPECT_EQ(fleet.devices[0].baudCode[0], 6);
    EXPECT_EQ(static_cast<std::uint8_t>(out[132]), 6) << "the reply shows the setting kept";
}

TEST(SimControlText, RequestsAreToldWithTheirParametersAsSent) {
    struct Case {
        RecordBytes request;
        const char* told;
    };
    const Case cases[] = {
        {AddressRequest(1, 12, "192.0.2.45"), "set address 192.0.2.45"},
        {AddressRequest(3, 20, "255.255.0.0"), "set subnet mask 255.255.0.0"},
        {Request(5), "set gateway 0.0.0.0"},
        {Request(10, 2, 38400), "set baud rate COM2 38400"},
        {Request(10, 3, 9600), "set baud rate serial port 3 9600"},
        {Request(15), "restart"},
        {Request(21, 1, 0), "set parallel speed S3 (code 0)"},
        {Request(21, 1, 4), "set parallel speed S5 (code 4)"},
        {Request(21, 2, 9), "set parallel speed code 9 on LPT2"},
        {Request(22), "read settings"},
        {Request(23), "read identity"},
        {Request(24, 3, 1), "PostScript COM1 on"},
        {Request(24, 9, 2), "PostScript port 9 value 2"},
        {Request(26, 4, 64), "Report COM2 off"},
        {Request(26, 1, 128), "Report LPT1 on"},
        {Request(200), "command 200"},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::DescribeControlRequest(c.request), c.told);
    EXPECT_EQ(sim::ControlStatusText(0), "done");
    EXPECT_EQ(sim::ControlStatusText(5), "refused: address used by another device");
}

}  // namespace
