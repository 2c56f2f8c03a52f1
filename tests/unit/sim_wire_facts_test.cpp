// corvane-sim keeps its own wire constants and code tables, written apart from the
// device client's (device/ and its RARP room), so that a wrong one on either side is not
// hidden by sharing it. Here they stand side by side: any difference is a fault of one of them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "device/code_tables.h"
#include "device/control_record.h"
#include "device/lpd_client.h"
#include "device/rarp/assignment_check.h"
#include "device/rarp/rarp_reply.h"
#include "device/rarp/rarp_request.h"
#include "device/rarp/serial_hardware_address.h"
#include "platform/net/packet_socket.h"
#include "sim/control_protocol.h"
#include "sim/device_model.h"
#include "sim/listener_socket.h"
#include "sim/rarp_packet.h"

namespace {

// Each command byte is compared pair by pair, and the record's size and the offset of its port
// flags are taken from the client's struct with sizeof and offsetof, so both sides share one
// layout.
TEST(SimWireFacts, ControlRecordCommandsAndFlagsAreTheClients) {
    const std::pair<std::uint8_t, std::uint8_t> commands[] = {
        {sim::kSetIpAddress, device::CMD_SET_IP_ADDRESS},
        {sim::kSetSubnetMask, device::CMD_SET_SUBNET_MASK},
        {sim::kSetGateway, device::CMD_SET_GATEWAY},
        {sim::kSetBaudRate, device::CMD_SET_BAUD_RATE},
        {sim::kRestart, device::CMD_RESTART},
        {sim::kSetParallelSpeed, device::CMD_SET_PARALLEL_SPEED},
        {sim::kGetSettings, device::CMD_GET_SETTINGS},
        {sim::kGetIdentity, device::CMD_GET_IDENTITY},
        {sim::kSetPostScript, device::CMD_SET_POSTSCRIPT},
        {sim::kSetReport, device::CMD_SET_REPORT},
    };
    // Structured bindings unpack each pair into the simulator's value and the client's.
    for (const auto& [simulated, client] : commands) EXPECT_EQ(simulated, client);
    EXPECT_EQ(sim::kPortFlagNoReport, device::PORT_FLAG_NO_REPORT);
    EXPECT_EQ(sim::kPortFlagPostScript, device::PORT_FLAG_POSTSCRIPT);
    EXPECT_EQ(sim::kReportOn, device::REPORT_ON);
    EXPECT_EQ(sim::kReportOff, device::REPORT_OFF);
    EXPECT_EQ(sim::kPostScriptOn, device::POSTSCRIPT_ON);
    EXPECT_EQ(sim::kPostScriptOff, device::POSTSCRIPT_OFF);
    EXPECT_EQ(sim::kControlRecordSize, sizeof(device::ControlRecord));
    EXPECT_EQ(sim::kPortFlagsOffset, offsetof(device::ControlRecord, abPortFlags));
    EXPECT_EQ(sim::kControlPort, device::CONTROL_PORT);
    EXPECT_EQ(sim::kLpdPort, device::kLpdPort);
}

// Serials 0XY12345 for every digit pair XY: the simulator's presence array, indexed by PortIndex,
// must agree with the client's answer for each port number.
TEST(SimWireFacts, ModelsCodesAndPortNamesAreTheClients) {
    for (char second = '0'; second <= '9'; ++second) {
        for (char third = '0'; third <= '9'; ++third) {
            const std::string serial = std::string("0") + second + third + "12345";
            const auto simulated = sim::PresentPorts(serial);
            const device::PortPresence client = device::PortsOfModel(second, third);
            for (const sim::PortId port : sim::kAllPorts) {
                EXPECT_EQ(simulated[sim::PortIndex(port)],
                          client.Has(static_cast<int>(sim::PortNumber(port))))
                    << serial << " port " << sim::PortNumber(port);
            }
        }
    }
    // Every speed code up to kMaxSpeedCode has a text equal to the client's, and the next code has
    // none.
    for (std::uint8_t code = 0; code <= sim::kMaxSpeedCode; ++code) {
        ASSERT_TRUE(sim::SpeedText(code)) << int{code};
        EXPECT_EQ(*sim::SpeedText(code), device::SpeedText(code));
    }
    EXPECT_FALSE(sim::SpeedText(sim::kMaxSpeedCode + 1));
    // Baud codes 0 to 9 map to the same rates on both sides.
    for (std::uint8_t code = 0; code <= 9; ++code) {
        EXPECT_EQ(sim::RateOfBaudCode(code), device::BaudRateOfCode(code)) << int{code};
    }
    // Port and queue names agree, and PortFromNumber inverts PortNumber for each port.
    for (const sim::PortId port : sim::kAllPorts) {
        const int number = static_cast<int>(sim::PortNumber(port));
        EXPECT_EQ(sim::PortName(port), device::PortName(number));
        EXPECT_EQ(sim::QueueName(port), device::QueueName(number));
        EXPECT_EQ(sim::PortFromNumber(sim::PortNumber(port)), port);
    }
    // Numbers 0 and 5 name no port.
    EXPECT_FALSE(sim::PortFromNumber(0));
    EXPECT_FALSE(sim::PortFromNumber(5));
}

TEST(SimWireFacts, KitecastsRarpReplyReachesTheDeviceOfItsSerial) {
    // All 1000 three-digit prefixes get the same token ring decision from both sides.
    for (int prefix = 0; prefix < 1000; ++prefix) {
        char serial[9];
        std::snprintf(serial, sizeof serial, "%03d12345", prefix);
        EXPECT_EQ(sim::IsTokenRingSerial(serial), device::rarp::IsTokenRingSerial(serial))
            << serial;
    }
    // The client builds a RARP reply for each serial; the simulator must parse it and find its own
    // hardware address, hardware type and the given IP address in it.
    for (const char* serial : {"03212345", "03612345", "08199999", "20000000", "99999999"}) {
        const bool tokenRing = device::rarp::IsTokenRingSerial(serial);
        const device::rarp::RarpReplyPacket packet =
            device::rarp::BuildRarpReply(serial, tokenRing, ::inet_addr("192.0.2.45"));
        const auto reply = sim::ParseRarpReply(packet.bytes);
        ASSERT_TRUE(reply) << serial;
        EXPECT_EQ(reply->target, sim::HardwareAddressOf(serial)) << serial;
        EXPECT_EQ(reply->hardwareType, sim::HardwareTypeOf(serial)) << serial;
        EXPECT_EQ(reply->address, ::inet_addr("192.0.2.45"));
    }
}

// The simulator's RARP request, read by the client's reader: an Ethernet frame of type
// 0x8035 to everyone from the device's hardware address, whose payload is the request in
// the model's form naming the hardware address kitecast's reply reaches.
TEST(SimWireFacts, TheDevicesRarpRequestIsTheOneTheClientReads) {
    for (const char* serial :
         {"03212345", "03612345", "08199999", "05012345", "20000000", "99999999", "00000000"}) {
        SCOPED_TRACE(serial);
        const auto frame = sim::BuildRarpRequestFrame(serial);
        // Bytes 0 to 5 are the broadcast destination, 6 to 11 the source, 12 and 13 the type in
        // network order, and the request starts at byte 14.
        const std::array<std::uint8_t, 6> everyone{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_TRUE(std::equal(everyone.begin(), everyone.end(), frame.begin()));
        const platform::net::HardwareAddress client = device::rarp::HardwareAddressOf(serial);
        EXPECT_TRUE(std::equal(client.begin(), client.end(), frame.begin() + 6));
        EXPECT_EQ((frame[12] << 8) | frame[13], platform::net::kEtherTypeRarp);
        EXPECT_EQ(sim::kRarpEtherType, platform::net::kEtherTypeRarp);
        const auto request = device::rarp::ReadRarpRequest(std::span(frame).subspan(14));
        ASSERT_TRUE(request);
        EXPECT_EQ(request->tokenRing, device::rarp::IsTokenRingSerial(serial));
        EXPECT_EQ(request->hardwareAddress, client);
        // The hardware address both sides derive is the same, and the serial is among
        // those the client finds for it.
        EXPECT_EQ(sim::HardwareAddressOf(serial), client);
        // One hardware address may map to several serials, so the check asks only that this serial
        // is among them.
        const std::vector<std::string> serials = device::rarp::SerialsOf(client);
        EXPECT_NE(std::find(serials.begin(), serials.end(), serial), serials.end());
    }
}

}  // namespace
