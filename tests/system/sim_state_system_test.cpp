// corvane-sim's state file and its journal: what a change costs with a large state, and
// every acknowledged change found again after SIGKILLs at random moments. Devices are at
// loopback addresses 127.3.173.x to 127.3.175.x.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using sim_test::AddressRequest;
using sim_test::Exchange;
using sim_test::Request;

constexpr std::uint8_t kSetGateway = 5, kGetSettings = 22;

// A device record of model 32 (four ports) at `address` ("-" for none).
std::string DeviceRecord(const std::string& serial, const std::string& address, bool stopped) {
    return "device " + serial + " address=" + address +
           " pending=- mask=255.255.255.0 gateway=- speed=0 baud=6,6 report=1111 "
           "postscript=0000 offline=1111 paper-out=0000 stopped=" +
           (stopped ? "1" : "0") + " next-job=1\n";
}

// `count` jobs in each of the four queues of the device.
std::string FullQueues(const std::string& serial, int count) {
    std::string text;
    for (const char* queue : {"lpt1", "lpt2", "com1", "com2"}) {
        for (int n = 1; n <= count; ++n) {
            text += "job " + serial + " " + queue + " number=" + std::to_string(n) +
                    " size=250000 printed=0 held=0.000 received=1700000000 "
                    "control=cfA" +
                    std::to_string(n) +
                    "ws-accounts-17 host=ws-accounts-17 user=someone.long "
                    "file=quarterly%20report%20with%20a%20long%20name.ps\n";
        }
    }
    return text;
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Bytes the process has written with write(2) and its kind so far (/proc/PID/io).
long long WrittenBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return -1;
}

std::string Gateway(std::uint32_t sequence) {
    return "10.1." + std::to_string(sequence >> 8 & 0xFF) + "." + std::to_string(sequence & 0xFF);
}

// With a state of a few megabytes, a change writes what its device takes, not the file.
TEST(SimStateSystem, AChangeWritesItsDeviceNotTheWholeState) {
    sim_test::TempDir dir;
    std::string state = "corvane-sim-state 1\n" + DeviceRecord("03210000", "127.3.173.2", false);
    for (int i = 1; i <= 100; ++i) {
        const std::string serial = "032" + std::to_string(20000 + i);
        state +=
            DeviceRecord(serial, "127.3.174." + std::to_string(i), true) + FullQueues(serial, 100);
    }
    ASSERT_GT(state.size(), 6U << 20);
    WriteFile(dir.File("state"), state);
    sim_test::SimProcess sim;
    ASSERT_TRUE(sim.Start({"--state", dir.File("state"), "--print-rate", "0", "--quiet"}));
    const long long before = WrittenBytes(sim.Pid());
    ASSERT_GE(before, 0);
    constexpr int kChanges = 20;
    for (std::uint32_t i = 1; i <= kChanges; ++i) {
        const auto reply =
            Exchange("127.3.173.2", AddressRequest(kSetGateway, 28, Gateway(i).c_str()));
        ASSERT_TRUE(reply);
        ASSERT_EQ((*reply)[9], 0);
    }
    const long long written = WrittenBytes(sim.Pid()) - before;
    RecordProperty("bytes_written_per_change", static_cast<int>(written / kChanges));
    EXPECT_LT(written, kChanges * 4096) << "bytes written for " << kChanges << " changes";
}

// Two clients change a device each as fast as they can (one of them has full queues, so
// that its entries are large and the journal is folded often); the simulator is killed
// at a random moment, started again, and must hold every change it acknowledged (or the
// one in flight when it died). The queues survive every fold.
TEST(SimStateSystem, EveryAcknowledgedChangeSurvivesKillsAtRandomMoments) {
    sim_test::TempDir dir;
    const std::string small = "03210001";
    const std::string large = "03210002";
    const std::vector<std::string> addresses = {"127.3.175.2", "127.3.175.3"};
    WriteFile(dir.File("state"),
              "corvane-sim-state 1\n" + DeviceRecord(small, addresses[0], false) +
                  DeviceRecord(large, addresses[1], false) + FullQueues(large, 100));
    const std::vector<std::string> args = {
        "--state", dir.File("state"), "--admin", dir.File("admin"), "--print-rate", "0", "--quiet"};
    std::mt19937 random(std::random_device{}());
    // The last sequence number each client saw acknowledged.
    std::uint32_t acknowledged[2] = {0, 0};
    std::atomic<long> total{0};
    constexpr int kRounds = 8;
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (int round = 0; round <= kRounds && std::chrono::steady_clock::now() < end; ++round) {
        sim_test::SimProcess sim;
        ASSERT_TRUE(sim.Start(args)) << "round " << round;
        // What the restarted simulator holds: the last acknowledged change, or the next.
        for (int d = 0; d < 2; ++d) {
            const auto settings = Exchange(addresses[d], Request(kGetSettings));
            ASSERT_TRUE(settings);
            char text[INET_ADDRSTRLEN] = "";
            ::inet_ntop(AF_INET, settings->data() + 108, text, sizeof text);
            const std::string held = text;
            if (acknowledged[d] == 0) continue;
            EXPECT_TRUE(held == Gateway(acknowledged[d]) || held == Gateway(acknowledged[d] + 1))
                << "round " << round << ", device " << d << ": holds " << held << ", acknowledged "
                << Gateway(acknowledged[d]);
        }
        const std::string list = sim_test::Admin(dir.File("admin"), {"list"}).out;
        EXPECT_NE(list.find(large + " model=32"), std::string::npos) << list;
        EXPECT_NE(list.find(" jobs=400\n"), std::string::npos) << list;
        if (round == kRounds) break;

        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int d = 0; d < 2; ++d) {
            // Each round starts from what the simulator holds now.
            clients.emplace_back([&, d] {
                std::uint32_t next = acknowledged[d] + 2;
                while (!stop && next < 60000) {
                    const auto reply = Exchange(
                        addresses[d], AddressRequest(kSetGateway, 28, Gateway(next).c_str()));
                    if (!reply || (*reply)[9] != 0) return;
                    acknowledged[d] = next++;
                    ++total;
                }
            });
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(50, 500)(random)));
        sim.Kill();
        stop = true;
        for (std::thread& t : clients) t.join();
    }
    RecordProperty("acknowledged", static_cast<int>(total.load()));
    std::cout << total << " acknowledged changes, all found after " << kRounds << " kills\n";
    EXPECT_GT(total, 0);
}

}  // namespace
