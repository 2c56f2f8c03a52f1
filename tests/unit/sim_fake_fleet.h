// A fleet of devices in memory for the simulator's connection handler tests: commits can
// be made to fail, restarts are recorded.
#pragma once

#include <vector>

#include "sim/fleet_access.h"

namespace sim_test {

class FakeFleet : public sim::FleetAccess {
  public:
    std::vector<sim::Device> devices;
    std::vector<std::uint32_t> takenAddresses;
    bool failCommits = false;
    int commits = 0;
    int restarts = 0;

    sim::Device& DeviceAt(std::size_t index) override { return devices[index]; }
    bool Commit(std::size_t index, const sim::Device& before) override {
        if (failCommits) {
            devices[index] = before;
            return false;
        }
        ++commits;
        return true;
    }
    [[nodiscard]] bool AddressTaken(std::uint32_t address, std::size_t /*except*/) const override {
        for (const std::uint32_t a : takenAddresses) {
            if (a == address) return true;
        }
        return false;
    }
    void RequestRestart(std::size_t /*index*/) override { ++restarts; }
    [[nodiscard]] std::int64_t Now() const override { return 1700000000; }
};

}  // namespace sim_test
