/*
 * Checks the simulator's files and the data derived from a serial number: present ports, hardware
 * address and hardware type. It also checks the parsing of RARP replies and the state file, which
 * is written and read back, refused with the line at fault, and saved by replacing it whole. The
 * journal is tested with its entries applied over a loaded state, and the devices file with its
 * keys and error messages. Each parser returns false on bad input and fills error with a text the
 * tests compare word for word.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "sim/device_model.h"
#include "sim/devices_file.h"
#include "sim/rarp_packet.h"
#include "sim/state_file.h"
#include "sim/state_journal.h"

namespace {

TEST(SimDeviceModel, PortsAndHardwareAddressFollowTheSerial) {
    using P = std::array<bool, 4>;
    // Five serials give five different port sets, and in each of them the first of the four is
    // present.
    EXPECT_EQ(sim::PresentPorts("03212345"), (P{true, true, true, true}));
    EXPECT_EQ(sim::PresentPorts("06212345"), (P{true, true, true, false}));
    EXPECT_EQ(sim::PresentPorts("04412345"), (P{true, false, true, false}));
    EXPECT_EQ(sim::PresentPorts("02512345"), (P{true, true, false, false}));
    EXPECT_EQ(sim::PresentPorts("03312345"), (P{true, false, false, false}));
    // The hardware address is six bytes derived from the serial; the first two are zero in each
    // case here.
    EXPECT_EQ(sim::HardwareAddressOf("12345678"),
              (sim::HardwareAddress{0x00, 0x00, 0x5C, 0xBC, 0x61, 0x4E}));
    EXPECT_EQ(sim::HardwareAddressOf("03612345"),
              (sim::HardwareAddress{0x00, 0x00, 0x3A, 0x37, 0x1E, 0xB9}));
    EXPECT_EQ(sim::HardwareAddressOf("20000000"),
              (sim::HardwareAddress{0x00, 0x00, 0x5C, 0x31, 0x2D, 0x00}));
    EXPECT_EQ(sim::HardwareTypeOf("08112345"), 6);
    EXPECT_EQ(sim::HardwareTypeOf("03512345"), 1);
}

TEST(SimRarpPacket, OnlyWellFormedRepliesParse) {
    // A 28-byte packet in ARP layout: hardware type 1, protocol 0x0800, lengths 6 and 4, and
    // operation 4, a reply. The sender fields are zero, bytes 18 to 23 hold the target hardware
    // address derived from 12345678, and bytes 24 to 27 hold 192.0.2.45.
    std::array<std::uint8_t, 28> p = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x04, 0, 0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0, 0,
                                      0x5C, 0xBC, 0x61, 0x4E, 0xC0, 0x00, 0x02, 0x2D};
    const auto reply = sim::ParseRarpReply(p);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->hardwareType, 1);
    EXPECT_EQ(reply->target, sim::HardwareAddressOf("12345678"));
    EXPECT_EQ(reply->address, ::inet_addr("192.0.2.45"));
    // ParseRarpReply takes a span, so a 27-byte view of the same packet is enough to check that a
    // short packet is refused.
    EXPECT_FALSE(sim::ParseRarpReply(std::span(p).first(27)));
    auto request = p;
    request[7] = 3;  // a RARP request, not a reply
    EXPECT_FALSE(sim::ParseRarpReply(request));
    auto ipv6 = p;
    ipv6[2] = 0x86;
    EXPECT_FALSE(sim::ParseRarpReply(ipv6));
}

TEST(SimStateFile, RoundTripKeepsEverything) {
    // The device sets fields away from what MakeDevice gives. The job's text has spaces, percent
    // signs and an equals sign, an empty user, non-ASCII UTF-8 bytes and a size above 32 bits, all
    // of which the line format has to carry through unchanged.
    sim::Device d = sim::MakeDevice("03212345");
    d.address = ::inet_addr("127.0.0.2");
    d.pendingAddress = ::inet_addr("127.0.0.3");
    d.subnetMask = ::inet_addr("255.255.0.0");
    d.speedCode = 4;
    d.baudCode = {1, 8};
    d.stopped = true;
    d.nextJobNumber = 77;
    d.port(sim::PortId::kCom1).offline = true;
    d.port(sim::PortId::kCom2).paperOut = true;
    d.port(sim::PortId::kLpt2).report = false;
    d.port(sim::PortId::kLpt1).postscript = true;
    sim::PrintJob job;
    job.number = 12;
    job.file = "my report %20 = 100%.txt";
    job.user = "";
    job.host = "h\xc3\xa9te";
    job.controlName = "cfA012h";
    job.size = 123456789012ULL;
    job.printed = 5;
    job.heldSeconds = 2.5;
    job.received = 1700000000;
    // Two equal jobs in one queue must both come back.
    d.port(sim::PortId::kCom1).queue = {job, job};
    const sim::Device bare = sim::MakeDevice("04412345");

    std::vector<sim::Device> loaded;
    std::string error;
    ASSERT_TRUE(sim::ParseState(sim::SerializeState({d, bare}), loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 2U);
    // Serializing what was parsed must give the same text as serializing the source, which covers
    // every field the format writes; the checks below read some fields directly.
    EXPECT_EQ(sim::SerializeState(loaded), sim::SerializeState({d, bare}));
    const sim::PrintJob& back = loaded[0].port(sim::PortId::kCom1).queue[1];
    EXPECT_EQ(back.file, job.file);
    EXPECT_EQ(back.host, job.host);
    EXPECT_EQ(back.size, job.size);
    EXPECT_TRUE(loaded[0].stopped);
    EXPECT_EQ(loaded[0].pendingAddress, d.pendingAddress);
}

TEST(SimStateFile, BadFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const std::string device =
        "device 03212345 address=- pending=- mask=- gateway=- speed=0 baud=6,6 report=1111 "
        "postscript=0000 offline=0000 paper-out=0000 stopped=0 next-job=1\n";
    const std::string header = "corvane-sim-state 1\n";
    const std::string job =
        "job 03212345 lpt1 number=1 size=1 printed=0 held=0 received=0 control= host= user= "
        "file=x\n";
    const Case cases[] = {
        {"", "empty file"},
        {"something else\n", "line 1: not a corvane-sim state file"},
        {"corvane-sim-state 1\nfoo\n", "line 2: unknown record"},
    };
    for (const Case& c : cases) {
        std::vector<sim::Device> out;
        std::string error;
        EXPECT_FALSE(sim::ParseState(c.text, out, &error));
        EXPECT_EQ(error, c.error);
    }
    std::vector<sim::Device> out;
    std::string error;
    EXPECT_TRUE(sim::ParseState(header + device + job, out, &error)) << error;
    out.clear();
    // A job line is refused unless its device is listed above it.
    EXPECT_FALSE(sim::ParseState(header + job, out, &error));
    EXPECT_EQ(error, "line 2: job of no device or port listed before it");
    out.clear();
    std::string broken = device;
    // baud needs two codes; with only one, the whole device record is refused.
    broken.replace(broken.find("baud=6,6"), 8, "baud=6");
    EXPECT_FALSE(sim::ParseState(header + broken, out, &error));
    EXPECT_EQ(error, "line 2: bad device record");
    // A time in hand that is negative, not a number or beyond any real job is refused
    // rather than written back in a different form.
    for (const char* held : {"-1", "nan", "inf", "2222222222222222155393574158830"}) {
        out.clear();
        std::string bad = job;
        bad.replace(bad.find("held=0"), 6, std::string("held=") + held);
        EXPECT_FALSE(sim::ParseState(header + device + bad, out, &error)) << held;
        EXPECT_EQ(error, "line 3: bad job record") << held;
    }
    out.clear();
    EXPECT_FALSE(sim::ParseState(header + device + device, out, &error));
    EXPECT_EQ(error, "line 3: serial number listed twice");
}

TEST(SimStateFile, SaveReplacesTheFileWhole) {
    // mkdtemp replaces the XXXXXX in place, so dir then holds the path of the created directory.
    char dir[] = "/tmp/corvane-sim-state-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/state";
    std::vector<sim::Device> fleet{sim::MakeDevice("03212345")};
    std::string error;
    ASSERT_TRUE(sim::SaveStateFile(path, fleet, &error)) << error;
    // The second save, now with two devices, must replace the first file, as the load of two
    // devices shows, and it must leave no path.tmp behind.
    fleet.push_back(sim::MakeDevice("04412345"));
    ASSERT_TRUE(sim::SaveStateFile(path, fleet, &error)) << error;
    std::vector<sim::Device> loaded;
    EXPECT_EQ(sim::LoadStateFile(path, loaded, &error), sim::LoadOutcome::kLoaded) << error;
    EXPECT_EQ(loaded.size(), 2U);
    EXPECT_NE(::access((path + ".tmp").c_str(), F_OK), 0) << "nothing left beside it";
    // A missing file gives kMissing rather than an error. A save into a directory that does not
    // exist fails with cannot create in its text.
    EXPECT_EQ(sim::LoadStateFile(path + "-none", loaded, &error), sim::LoadOutcome::kMissing);
    EXPECT_FALSE(sim::SaveStateFile(std::string(dir) + "/no/such/dir/state", fleet, &error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
    ::unlink(path.c_str());
    ::rmdir(dir);
}

// The journal's entries replace their devices in order; reading an entry the state
// already holds changes nothing; an entry without its end line (cut short while written,
// never acknowledged) is left out; one that does not read is refused by its line.
TEST(SimStateJournal, EntriesReplaceTheirDevicesAndAnUnfinishedOneIsLeftOut) {
    // Makes three entries: a with speed 2, then a with speed 3 and a job on LPT2, then the new
    // serial 06212345. Each JournalEntry records the whole device as it is at that moment.
    sim::Device a = sim::MakeDevice("03212345");
    const sim::Device b = sim::MakeDevice("04412345");
    const std::vector<sim::Device> state{a, b};
    a.speedCode = 2;
    const std::string first = sim::JournalEntry(a);
    a.speedCode = 3;
    sim::PrintJob job;
    job.number = 7;
    job.file = "x";
    a.port(sim::PortId::kLpt2).queue.push_back(job);
    const std::string second = sim::JournalEntry(a);
    sim::Device c = sim::MakeDevice("06212345");
    const std::string added = sim::JournalEntry(c);
    const std::string journal = "corvane-sim-journal 1\n" + first + second + added;

    std::vector<sim::Device> fleet = state;
    sim::JournalRead read;
    std::string error;
    ASSERT_TRUE(sim::ApplyJournal(journal, fleet, read, &error)) << error;
    EXPECT_EQ(read.entries, 3U);
    EXPECT_EQ(read.unfinishedBytes, 0U);
    // The later entry for a replaces the earlier one, and c, absent from the state, is appended
    // after b.
    EXPECT_EQ(sim::SerializeState(fleet), sim::SerializeState({a, b, c}));
    // Read again over what it made: the same fleet.
    ASSERT_TRUE(sim::ApplyJournal(journal, fleet, read, &error)) << error;
    EXPECT_EQ(sim::SerializeState(fleet), sim::SerializeState({a, b, c}));

    // Cut anywhere inside its last entry: that entry is left out, the others are kept.
    const std::string whole = "corvane-sim-journal 1\n" + first + second;
    // The last entry is cut after 1 byte, after half, and one byte short of its end.
    // unfinishedBytes reports exactly the bytes cut in, and only the two complete entries are
    // applied.
    for (const std::size_t cut : {std::size_t{1}, added.size() / 2, added.size() - 1}) {
        fleet = state;
        ASSERT_TRUE(sim::ApplyJournal(whole + added.substr(0, cut), fleet, read, &error)) << cut;
        EXPECT_EQ(read.entries, 2U);
        EXPECT_EQ(read.unfinishedBytes, cut);
        EXPECT_EQ(sim::SerializeState(fleet), sim::SerializeState({a, b}));
    }

    struct Case {
        std::string text;
        const char* error;
    };
    std::string badSpeed = first;
    badSpeed.replace(badSpeed.find("speed=2"), 7, "speed=9");
    const Case cases[] = {
        {"corvane-sim-state 1\n" + first, "line 1: not a corvane-sim journal"},
        {"corvane-sim-journal 1\n" + first + badSpeed,
         "line 4: speed 9 is not a parallel speed code 0 to 4"},
        {"corvane-sim-journal 1\n" + first + "end 04412345\n",
         "line 4: an end line that does not end its device's entry"},
        {"corvane-sim-journal 1\n" + first.substr(0, first.find("end ")) + added,
         "line 3: a second device in one entry"},
    };
    for (const Case& bad : cases) {
        fleet = state;
        EXPECT_FALSE(sim::ApplyJournal(bad.text, fleet, read, &error)) << bad.text;
        EXPECT_EQ(error, bad.error);
    }
}

TEST(SimDevicesFile, LinesAndErrors) {
    std::vector<sim::Device> devices;
    std::string error;
    // Lines may carry a comment after #, be blank, separate fields with a tab and end in CR LF. A
    // - stands for no address, which leaves the address 0.
    ASSERT_TRUE(sim::ParseDevicesFile(
        "# fleet\n\n03212345 127.0.0.2 mask=255.0.0.0 gateway=127.0.0.1 speed=3 com2=19200 "
        "postscript=lpt1,com1 no-report=lpt2 offline=com2 job=lpt1:a.txt:alice:ws1:2000  # x\n"
        "06212345\t-\r\n",
        "fleet.conf", devices, &error))
        << error;
    ASSERT_EQ(devices.size(), 2U);
    const sim::Device& d = devices[0];
    EXPECT_EQ(d.address, ::inet_addr("127.0.0.2"));
    EXPECT_EQ(d.subnetMask, ::inet_addr("255.0.0.0"));
    EXPECT_EQ(d.speedCode, 3);
    // com2=19200 is stored as baud code 7 in baudCode[1].
    EXPECT_EQ(d.baudCode[1], 7);
    EXPECT_TRUE(d.port(sim::PortId::kCom1).postscript);
    EXPECT_FALSE(d.port(sim::PortId::kLpt2).report);
    EXPECT_TRUE(d.port(sim::PortId::kCom2).offline);
    ASSERT_EQ(d.port(sim::PortId::kLpt1).queue.size(), 1U);
    EXPECT_EQ(d.port(sim::PortId::kLpt1).queue[0].user, "alice");
    EXPECT_EQ(devices[1].address, 0U);

    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"\n1234567 127.0.0.2\n", "f:2: serial number '1234567' is not 8 digits"},
        {"03212345\n", "f:1: SERIAL ADDRESS expected (\"-\" for none)"},
        {"03212345 127.0.0\n", "f:1: '127.0.0' is not a usable IPv4 address"},
        {"03212345 0.0.0.1\n", "f:1: '0.0.0.1' is not a usable IPv4 address"},
        {"03212345 - speed=5\n", "f:1: speed: a code 0 to 4 is needed"},
        {"02512345 - com1=9600\n", "f:1: model of 02512345 has no port com1"},
        {"03212345 - com1=9601\n", "f:1: com1: rate not in 300..38400 of the baud table"},
        {"03212345 - colour=red\n", "f:1: unknown key 'colour'"},
        {"03212345 - offline=lpt9\n", "f:1: unknown port 'lpt9' (lpt1, lpt2, com1, com2)"},
        {"03212345 - job=lpt1:a:b:c\n", "f:1: job: PORT:FILE:USER:HOST:SIZE is needed"},
        {"03212345 - mask\n", "f:1: KEY=VALUE expected: mask"},
    };
    for (const Case& c : cases) {
        std::vector<sim::Device> out;
        EXPECT_FALSE(sim::ParseDevicesFile(c.text, "f", out, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    // A zero byte does not end an address early.
    const std::string zero("03212345 127.0.0.2\0x\n", 21);
    std::vector<sim::Device> out;
    EXPECT_FALSE(sim::ParseDevicesFile(zero, "f", out, &error));
    EXPECT_EQ(error, std::string("f:1: '127.0.0.2\0x' is not a usable IPv4 address", 47));
}

}  // namespace
