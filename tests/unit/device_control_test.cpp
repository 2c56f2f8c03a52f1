// The device client's control protocol without windows: the request bytes of every
// command, the reply rules of the exchange, the readings of identity and settings, and
// the device code tables.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device/code_tables.h"
#include "device/control_exchange.h"
#include "device/control_record.h"
#include "device/identity.h"
#include "device/settings.h"
#include "platform/net/inet_address.h"
#include "tests/support/fake_control_server.h"

namespace {

using namespace device;
using platform::net::InetAddr;
using test_support::ControlBytes;
using test_support::FakeControlServer;
using test_support::ReplyPlan;

// The record as hex, with "..." standing for a run of zero bytes up to the next position
// named: "0:00 8:17 01 00 30 ...". Easier to read: the non-zero bytes by offset.
std::string NonZeroBytes(const void* data, std::size_t size) {
    // Builds "offset:HH" items, with the offset in decimal and the byte as two upper-case hex
    // digits. Items are joined by single blanks and zero bytes are skipped. For example, bytes
    // {0x00, 0x17, 0x00, 0x30} give "1:17 3:30", and an all-zero record gives "".
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::string out;
    char item[32];
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) continue;
        std::snprintf(item, sizeof item, "%s%zu:%02X", out.empty() ? "" : " ", i, bytes[i]);
        out += item;
    }
    return out;
}

TEST(ControlRecord, RequestBytesOfEveryCommand) {
    struct Case {
        const char* name;
        std::uint8_t command;
        std::uint32_t param1;
        std::uint32_t param2;
        const char* nonZero;
    };
    const std::uint32_t address = InetAddr("192.168.1.5");
    // The expected bytes lay out each request. The command is at 8, 01 at 9 and 30 at 11.
    // Addresses are in network order at 12, 20 or 28 by command, the port number is at 15 and a
    // flag byte at 19. The baud rate sits big-endian at 18–19: 9600 = 0x2580 gives 18:25 19:80,
    // and 38400 = 0x9600 gives 18:96 with byte 19 zero and omitted.
    const Case cases[] = {
        {"identity", CMD_GET_IDENTITY, 0, 0, "8:17 9:01 11:30"},
        {"settings", CMD_GET_SETTINGS, 0, 0, "8:16 9:01 11:30"},
        {"restart", CMD_RESTART, 0, 0, "8:0F 9:01 11:30"},
        {"address, parameter 2 ignored", CMD_SET_IP_ADDRESS, address, 7,
         "8:01 9:01 11:30 12:C0 13:A8 14:01 15:05"},
        {"subnet mask", CMD_SET_SUBNET_MASK, InetAddr("255.255.255.0"), 9,
         "8:03 9:01 11:30 20:FF 21:FF 22:FF"},
        {"gateway", CMD_SET_GATEWAY, InetAddr("10.1.2.254"), 9,
         "8:05 9:01 11:30 28:0A 29:01 30:02 31:FE"},
        {"report on, COM2", CMD_SET_REPORT, 4, REPORT_ON, "8:1A 9:01 11:30 15:04 19:80"},
        {"report off, LPT1", CMD_SET_REPORT, 1, REPORT_OFF, "8:1A 9:01 11:30 15:01 19:40"},
        {"postscript on, COM1", CMD_SET_POSTSCRIPT, 3, POSTSCRIPT_ON,
         "8:18 9:01 11:30 15:03 19:01"},
        {"postscript off, LPT2", CMD_SET_POSTSCRIPT, 2, POSTSCRIPT_OFF, "8:18 9:01 11:30 15:02"},
        {"baud COM2 9600", CMD_SET_BAUD_RATE, 2, 9600, "8:0A 9:01 11:30 15:02 18:25 19:80"},
        {"baud COM1 38400", CMD_SET_BAUD_RATE, 1, 38400, "8:0A 9:01 11:30 15:01 18:96"},
        {"parallel speed S5", CMD_SET_PARALLEL_SPEED, 1, 4, "8:15 9:01 11:30 15:01 19:04"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any byte BuildRequest leaves untouched would show up as "n:AA" and break the expected
        // string.
        ControlRecord record;
        std::memset(&record, 0xAA, sizeof record);  // every byte must be written
        BuildRequest(record, c.command, c.param1, c.param2);
        EXPECT_EQ(NonZeroBytes(&record, sizeof record), c.nonZero);
    }
}

class ControlExchange : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Listening());
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = InetAddr(server.Address().c_str());
    }

    // Sends `command` on a new connection; returns ExchangeCommand's result.
    int Exchange(std::uint8_t command) {
        // Each call opens a fresh connection with no time limit and reuses the fixture's record. A
        // later exchange therefore overwrites what an earlier one read.
        platform::net::ScopedSocket s = OpenControlConnection(address, TimeLimit::Unbounded());
        EXPECT_TRUE(s.Valid());
        return ExchangeCommand(s.Get(), record, command, 0, 0);
    }

    // Success is judged from the record as well as the result. In ReplyRules the result is 0 in
    // every case, while success varies with the reply's length and status byte.
    bool Succeeded(int result) const { return CommandSucceeded(result, record); }

    // The responder that answers with the first `count` bytes of the device's reply.
    void AnswerWithPrefix(std::size_t count, std::uint8_t status = 0) {
        // Starts from the fake's normal reply to the request, writes the status into byte 9, and
        // only then cuts the reply to count bytes. With count 9 the status byte is cut off, so the
        // record keeps the 1 the request carried there.
        server.SetResponder([this, count, status](const ControlBytes& request) {
            ReplyPlan plan = server.DeviceReply(request);
            plan.bytes[9] = status;
            plan.bytes.resize(count);
            return plan;
        });
    }

    FakeControlServer server;
    sockaddr_in address{};
    ControlRecord record{};
};

TEST_F(ControlExchange, AWholeReplyWithStatusZeroSucceeds) {
    // Every field gets a non-zero value, so each check below compares against what the fake sent,
    // not against a zeroed record.
    test_support::DeviceState device;
    device.serial = "06212345";
    device.address = "192.0.2.77";
    device.speedCode = 3;
    device.baudCodes = {8, 2};
    device.portFlags = {0x40, 0x01, 0, 0x41};
    server.SetState(device);
    EXPECT_TRUE(Succeeded(Exchange(CMD_GET_IDENTITY)));
    EXPECT_EQ(std::string(record.szSerial, 8), "06212345");
    EXPECT_TRUE(Succeeded(Exchange(CMD_GET_SETTINGS)));
    EXPECT_EQ(record.dwIpAddress, InetAddr("192.0.2.77"));
    EXPECT_EQ(record.dwSubnetMask, InetAddr("255.255.255.0"));
    EXPECT_EQ(record.bSpeedCode, 3);
    EXPECT_EQ(record.abBaudCode[0], 8);
    EXPECT_EQ(record.abPortFlags[3], 0x41);
    // The request went out on the control port (the fake listens there), as the record
    // it was built as.
    ASSERT_EQ(server.Requests().size(), 2U);
    // This is the second request, the settings one. Its first 140 bytes carry the same three
    // non-zero bytes as the settings case of RequestBytesOfEveryCommand.
    EXPECT_EQ(NonZeroBytes(server.Requests()[1].data(), 140), "8:16 9:01 11:30");
}

TEST_F(ControlExchange, ReplyRules) {
    struct Case {
        const char* name;
        std::size_t count;
        std::uint8_t status;
        bool done;
    };
    // Success needs a reply long enough to reach byte 9 and a zero there. Nine bytes fail, 10 and
    // 20 succeed, and a whole reply with status 1 or 7 fails, even though the exchange returns 0
    // each time.
    const Case cases[] = {
        {"9 bytes: the status byte keeps the request's 1", 9, 0, false},
        {"10 bytes with status 0", 10, 0, true},
        {"20 bytes with status 0", 20, 0, true},
        {"whole reply refusing", 140, 1, false},
        {"whole reply with another status", 140, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerWithPrefix(c.count, c.status);
        const int result = Exchange(CMD_GET_SETTINGS);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(Succeeded(result), c.done);
    }
    // A settings reply cut after 20 bytes reads zero in every field beyond byte 19.
    test_support::DeviceState device;
    // The address, speed and baud codes are all non-zero here. The zeros expected below can then
    // only come from the bytes the 20-byte reply left out.
    device.address = "192.0.2.9";
    device.speedCode = 4;
    device.baudCodes = {3, 3};
    server.SetState(device);
    AnswerWithPrefix(20);
    ASSERT_TRUE(Succeeded(Exchange(CMD_GET_SETTINGS)));
    EXPECT_EQ(record.dwIpAddress, 0U);
    EXPECT_EQ(record.bSpeedCode, 0);
    EXPECT_EQ(record.abBaudCode[0], 0);
}

TEST_F(ControlExchange, ClosedConnectionFailsThroughTheStatus) {
    server.CloseAtOnce(true);
    const int result = Exchange(CMD_GET_IDENTITY);
    // The receive saw the close (0 bytes): the exchange itself reports 0.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(Succeeded(result));
    // The status byte is left at the value the request set. That is what makes CommandSucceeded
    // fail even though the result is 0.
    EXPECT_EQ(record.bStatus, REQUEST_STATUS);
}

TEST_F(ControlExchange, OversizedReplyFillsOnlyTheRecord) {
    // The fake's usual reply is padded with 0xEE to 4096 bytes. Success and the fake's default
    // serial show that only the record's bytes are taken from it.
    server.SetResponder([this](const ControlBytes& request) {
        ReplyPlan plan = server.DeviceReply(request);
        plan.bytes.resize(4096, 0xEE);
        return plan;
    });
    EXPECT_TRUE(Succeeded(Exchange(CMD_GET_IDENTITY)));
    EXPECT_EQ(std::string(record.szSerial, 8), "03512345");
}

TEST_F(ControlExchange, NoServerMeansNoConnection) {
    // Nothing listens at this loopback address, so no connection forms and the socket comes back
    // invalid.
    address.sin_addr.s_addr = InetAddr(test_support::UnusedLoopbackAddress().c_str());
    EXPECT_FALSE(OpenControlConnection(address, TimeLimit::Unbounded()).Valid());
}

TEST_F(ControlExchange, ALimitEndsTheWaitForASilentServer) {
    // The responder stays silent for 1500 ms, longer than the 300 ms limit given to
    // OpenControlConnection. RunControlCommand must give up with false, and the elapsed-time check
    // bounds how long the call may block.
    server.SetResponder([](const ControlBytes&) {
        ReplyPlan plan;
        plan.delay = std::chrono::milliseconds(1500);  // longer than the limit
        return plan;
    });
    platform::net::ScopedSocket s =
        OpenControlConnection(address, TimeLimit::Of(std::chrono::milliseconds(300)));
    ASSERT_TRUE(s.Valid());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RunControlCommand(s.Get(), record, CMD_GET_IDENTITY, 0, 0));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

TEST(IdentityReply, SerialAndPortsOfTheModel) {
    ControlRecord reply;
    // Every byte but the serial holds 0x7E, so the identity can come only from the serial. The
    // model code is the serial's characters at index 1 and 2: "06212345" gives "62", whose ports
    // are 2 and 3.
    std::memset(&reply, 0x7E, sizeof reply);
    std::memcpy(reply.szSerial, "06212345", 8);
    Identity identity = ReadIdentity(reply);
    EXPECT_EQ(identity.SerialText(), "06212345");
    EXPECT_EQ(identity.ModelCode(), "62");
    EXPECT_EQ(identity.ports, (PortPresence{true, true, false}));
    // Text up to the first zero byte; the model code as it came.
    std::memcpy(reply.szSerial, "12\0\0\0\0\0\0", 8);
    identity = ReadIdentity(reply);
    EXPECT_EQ(identity.SerialText(), "12");
    EXPECT_EQ(identity.ModelCode(), std::string("2\0", 2));
    EXPECT_EQ(identity.ports, PortPresence{});
}

TEST(SettingsReply, DecodedAsShown) {
    ControlRecord reply{};
    reply.dwIpAddress = InetAddr("192.0.2.7");
    reply.dwSubnetMask = InetAddr("255.255.255.0");
    reply.bSpeedCode = 9;
    // As expected here, report is 1 when bit 0x40 is clear and postScript is bit 0x01. So 0x40
    // gives 0 and 0, 0x01 gives 1 and 1, 0xFF gives 0 and 1, and 0x00 gives report 1.
    const std::uint8_t flags[4] = {0x40, 0x01, 0xFF, 0x00};
    std::memcpy(reply.abPortFlags, flags, 4);
    reply.abBaudCode[0] = 0;
    reply.abBaudCode[1] = 7;
    const DeviceSettings settings = ReadSettings(reply);
    EXPECT_EQ(settings.address, InetAddr("192.0.2.7"));
    EXPECT_EQ(settings.gateway, 0U);  // not reported
    EXPECT_EQ(settings.ports[0].report, 0);
    EXPECT_EQ(settings.ports[0].postScript, 0);
    EXPECT_EQ(settings.ports[1].report, 1);
    EXPECT_EQ(settings.ports[1].postScript, 1);
    EXPECT_EQ(settings.ports[2].report, 0);  // only the two bits count
    EXPECT_EQ(settings.ports[2].postScript, 1);
    EXPECT_EQ(settings.ports[3].report, 1);
    // Speed code 9 lies beyond the five known codes. Its text falls back to "S3" and speedCode to
    // 0, while reportedSpeedCode keeps the 9. Baud code 0 likewise shows "9600" with code 6 and a
    // reported 0.
    EXPECT_EQ(settings.reportedSpeedCode, 9);
    EXPECT_STREQ(settings.speedText, "S3");
    EXPECT_EQ(settings.speedCode, 0);
    EXPECT_STREQ(settings.baudText[0], "9600");
    EXPECT_EQ(settings.baudCode[0], 6);
    EXPECT_STREQ(settings.baudText[1], "19200");
    EXPECT_EQ(settings.reportedBaudCode[0], 0);
    EXPECT_EQ(settings.baudCode[1], 7);
}

TEST(DeviceTables, ModelCodes) {
    struct Case {
        const char* serial;
        PortPresence ports;
    };
    // The fields stand for ports 2, 3 and 4, that is LPT2, COM1 and COM2, taken from serial
    // characters 1 and 2. For example, "03612345" gives '3' and '6'. Pairs outside the table, such
    // as "33", "AB", " 2" or "6" followed by a zero byte, give no ports.
    const Case cases[] = {
        {"02512345", {true, false, false}},
        {"03012345", {false, true, true}},
        {"03112345", {false, true, true}},
        {"03212345", {true, true, true}},
        {"03412345", {false, true, false}},
        {"03512345", {true, true, true}},
        {"03612345", {true, false, false}},
        {"03812345", {true, false, false}},
        {"04412345", {false, true, false}},
        {"04512345", {true, false, false}},
        {"04912345", {true, false, false}},
        {"05012345", {true, false, false}},
        {"06212345", {true, true, false}},
        {"06512345", {true, true, false}},
        {"03312345", {}},
        {"0AB12345", {}},
        {"0 212345", {}},
        {"06\x00"
         "12345",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(PortsOfModel(c.serial[1], c.serial[2]), c.ports);
    }
    // Port numbers: LPT1 always, the others by the model, nothing out of range.
    const PortPresence com1Only{false, true, false};
    EXPECT_TRUE(com1Only.Has(1));
    EXPECT_FALSE(com1Only.Has(2));
    EXPECT_TRUE(com1Only.Has(3));
    EXPECT_FALSE(com1Only.Has(4));
    EXPECT_FALSE(com1Only.Has(0));
    EXPECT_FALSE(com1Only.Has(5));
    EXPECT_STREQ(PortName(3), "COM1");
    EXPECT_EQ(PortName(5), nullptr);
}

TEST(DeviceTables, SpeedCodesBothWays) {
    // Codes 0 to 4 show in this order, so code 0 is S3. SpeedCodeOfText looks its second character
    // up in the same order, so "x4" gives 3, and an unknown or too-short text gives 0.
    // Out-of-range codes show as S3 and are remembered as 0.
    const std::vector<std::string> shown = {"S3", "S1", "S2", "S4", "S5"};
    for (std::uint8_t code = 0; code < 5; ++code) {
        EXPECT_EQ(SpeedText(code), shown[code]);
        EXPECT_EQ(RememberedSpeedCode(code), code);
        EXPECT_EQ(SpeedCodeOfText(SpeedText(code)), code);  // the two tables are inverses
    }
    EXPECT_STREQ(SpeedText(9), "S3");
    EXPECT_EQ(RememberedSpeedCode(9), 0);
    EXPECT_STREQ(SpeedText(255), "S3");
    EXPECT_EQ(SpeedCodeOfText("x4"), 3);  // only the second character counts
    EXPECT_EQ(SpeedCodeOfText("S"), 0);
    EXPECT_EQ(SpeedCodeOfText(""), 0);
    EXPECT_EQ(SpeedCodeOfText("S9"), 0);
}

TEST(DeviceTables, BaudCodesBothWays) {
    // Codes 1 to 8 run from 300 to 38400 baud. Any other code shows 9600 and is remembered as 6,
    // yet BaudRateOfCode(0) is 0.
    const std::vector<std::string> shown = {"300",  "600",  "1200",  "2400",
                                            "4800", "9600", "19200", "38400"};
    for (std::uint8_t code = 1; code <= 8; ++code) {
        EXPECT_EQ(BaudText(code), shown[code - 1U]);
        EXPECT_EQ(RememberedBaudCode(code), code);
        EXPECT_EQ(BaudRateOfText(BaudText(code)), BaudRateOfCode(code));
    }
    EXPECT_STREQ(BaudText(0), "9600");
    EXPECT_EQ(RememberedBaudCode(0), 6);
    EXPECT_STREQ(BaudText(9), "9600");
    EXPECT_EQ(RememberedBaudCode(200), 6);
    EXPECT_EQ(BaudRateOfCode(0), 0U);

    struct Case {
        const char* text;
        std::uint16_t rate;
    };
    // BaudRateOfText takes a leading number after blanks and an optional sign, ignores what
    // follows and keeps the low 16 bits. So 70000 gives 4464, -300 gives 65536 − 300 = 65236, and
    // text without a number gives 0.
    const Case cases[] = {
        {"38400", 38400},
        {" 1200 baud", 1200},
        {"+600", 600},
        {"abc", 0},
        {"", 0},
        {"70000", 70000 - 65536},  // low 16 bits
        {"-300", 65236},
        {"99999999999999999999", 65535},  // 10^20 - 1: a multiple of 2^16, less one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(BaudRateOfText(c.text), c.rate);
    }
}

}  // namespace
