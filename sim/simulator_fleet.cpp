// The fleet of devices: building it from the state file and the command line,
// restarts, addresses taken from RARP replies, and the printing of jobs.
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "sim/device_model.h"
#include "sim/ipv4_text.h"
#include "sim/rarp_packet.h"
#include "sim/simulator.h"
#include "sim/state_file.h"
#include "sim/trainer_log.h"

namespace sim {
namespace {

// Datagrams read in one wake-up of the RARP socket, so that a flood of them cannot
// keep the loop from the other sockets.
constexpr int kRarpDatagramsPerWakeup = 64;
// Larger than any RARP reply (28 bytes); longer datagrams are cut and then ignored.
constexpr std::size_t kRarpDatagramBytes = 512;
// The pauses between a device's RARP requests: doubled after each, up to the longest.
constexpr std::chrono::seconds kFirstAskPause{1};
// The pauses run 1, 2, 4, 8, 16, 32 and 64 s; after that, a device that still has no address asks
// once every 64 s.
constexpr std::chrono::seconds kLongestAskPause{64};

}  // namespace

// True when a device other than the one at `except` has `address` either in use or pending. An
// `except` past the end checks every device. A query for 0 matches any other device that has no
// address, so OnRarp rules out unusable addresses before calling this.
bool Simulator::AddressTaken(std::uint32_t address, std::size_t except) const {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (i != except &&
            (devices_[i].address == address || devices_[i].pendingAddress == address)) {
            return true;
        }
    }
    return false;
}

// Uses bySerial_, which BuildFleet fills with each serial's index in devices_, so the lookup costs
// no scan of the fleet.
std::optional<std::size_t> Simulator::FindDevice(const std::string& serial) const {
    const auto it = bySerial_.find(serial);
    if (it == bySerial_.end()) return std::nullopt;
    return it->second;
}

// Merges devices read from the state file with those given on the command line; the state file's
// copy wins. It then rejects a repeated serial, an address used by two devices, or two serials
// with one hardware address. devices_, bySerial_ and runtime_ are replaced only when every check
// passes, so a failure leaves the simulator as it was.
bool Simulator::BuildFleet() {
    std::vector<Device> fleet;
    if (store_ != nullptr) {
        std::string error;
        JournalRead journal;
        const LoadOutcome loaded = store_->Load(fleet, journal, &error);
        if (loaded == LoadOutcome::kFailed) {
            Complain("state file: " + error);
            return false;
        }
        // A missing state file gives kMissing and an empty fleet, without a log line.
        if (loaded == LoadOutcome::kLoaded) {
            Log("state of " + std::to_string(fleet.size()) + " devices read from " +
                options_.stateFile +
                (journal.entries == 0
                     ? ""
                     : " and " + std::to_string(journal.entries) + " changes from its journal"));
        }
        if (journal.unfinishedBytes > 0) {
            Log("an unfinished last entry of " + store_->JournalPath() +
                " (never acknowledged) was left out");
        }
    }
    // Serial numbers are looked up, not searched: a fleet of thousands is built in
    // time linear in its size.
    std::unordered_map<std::string, std::size_t> bySerial;
    bySerial.reserve(fleet.size() + options_.devices.size());
    fleet.reserve(fleet.size() + options_.devices.size());
    for (std::size_t i = 0; i < fleet.size(); ++i) bySerial.emplace(fleet[i].serial, i);
    // Indices below fromState are devices from the state file; those from fromState on come from
    // the command line.
    const std::size_t fromState = fleet.size();
    for (Device& device : options_.devices) {
        // The index offered is the one the device gets if it is pushed next, so a fresh entry
        // already points at the right slot.
        const auto [it, fresh] = bySerial.emplace(device.serial, fleet.size());
        // For example, a serial in both sources that the state file placed at index 2 (below
        // fromState) keeps the state file's device. The command-line copy is dropped, and a line
        // is logged only if the two addresses differ.
        if (!fresh && it->second < fromState) {
            // The state file holds what the device acknowledged since.
            const Device& kept = fleet[it->second];
            if (kept.address != device.address) {
                Log("device " + device.serial + " keeps address " + FormatIpv4(kept.address) +
                    " from the state file (not " + FormatIpv4(device.address) + ")");
            }
            continue;
        }
        // An index at or past fromState means the same serial came earlier on the command line
        // itself.
        if (!fresh) {
            Complain("serial number " + device.serial + " is given twice");
            return false;
        }
        fleet.push_back(std::move(device));
    }
    // The devices were moved out above; clearing leaves an empty list rather than moved-from
    // entries.
    options_.devices.clear();
    std::map<std::uint32_t, const Device*> addresses;
    std::map<HardwareAddress, const Device*> hardware;
    for (const Device& device : fleet) {
        // Both the address and the pending address count, and 0 means none. A device whose pending
        // address equals its own address meets itself in the map and passes.
        for (const std::uint32_t address : {device.address, device.pendingAddress}) {
            if (address == 0) continue;
            const auto [it, fresh] = addresses.emplace(address, &device);
            if (!fresh && it->second != &device) {
                Complain("devices " + it->second->serial + " and " + device.serial +
                         " both use address " + FormatIpv4(address));
                return false;
            }
        }
        // The hardware address comes from the serial, so two distinct serials can still map to one
        // hardware address; that is refused here.
        const auto [it, fresh] = hardware.emplace(HardwareAddressOf(device.serial), &device);
        if (!fresh) {
            Complain("devices " + it->second->serial + " and " + device.serial +
                     " have the same hardware address " + FormatHardwareAddress(it->first));
            return false;
        }
    }
    // The two maps hold pointers into `fleet` and are discarded before it is moved.
    devices_ = std::move(fleet);
    bySerial_ = std::move(bySerial);
    // runtime_ runs parallel to devices_ by index.
    runtime_.resize(devices_.size());
    return true;
}

// A zero-delay timer defers the restart until the current event is done.
void Simulator::RequestRestart(std::size_t index) {
    // After the current event: the reply of the restart command goes out first.
    loop_.After(std::chrono::milliseconds(0), [this, index] { BeginRestart(index); });
}

// A stopped device or one already restarting is left alone. Otherwise its listeners and
// connections close, and EndRestart runs after restartTime.
void Simulator::BeginRestart(std::size_t index) {
    Runtime& r = runtime_[index];
    if (r.restarting || devices_[index].stopped) return;
    CloseDevice(index);
    const Device& d = devices_[index];
    r.restarting = true;
    Notice(index, "restarting, back in " + std::to_string(options_.restartTime.count()) + " s at " +
                      FormatIpv4(d.address));
    r.restartTimer = loop_.After(options_.restartTime, [this, index] { EndRestart(index); });
}

void Simulator::EndRestart(std::size_t index) {
    Runtime& r = runtime_[index];
    r.restartTimer = 0;
    // OpenDevice returns true without opening anything while `restarting` is set, so the flag must
    // be cleared before the call.
    r.restarting = false;
    std::string error;
    // Read before OpenDevice, which overwrites servedAddress with the current address; an address
    // taken during the restart is then announced as a change.
    const std::uint32_t previous = r.servedAddress;
    if (!OpenDevice(index, &error)) {
        Complain("device " + devices_[index].serial + ": " + error + "; trying again");
        // On failure the device stays restarting and the attempt repeats every restartTime until
        // it opens.
        r.restarting = true;
        r.restartTimer = loop_.After(options_.restartTime, [this, index] { EndRestart(index); });
        return;
    }
    const Device& d = devices_[index];
    HoldAddress(index);
    Notice(index, StateName(index) + " at " + FormatIpv4(d.address));
    if (previous != 0 && previous != d.address && !d.stopped) {
        Notice(index,
               "address changed from " + FormatIpv4(previous) + " to " + FormatIpv4(d.address));
    }
}

// Reads at most kRarpDatagramsPerWakeup replies per wake-up; any recv failure ends the wake-up.
void Simulator::OnRarp() {
    for (int i = 0; i < kRarpDatagramsPerWakeup; ++i) {
        std::uint8_t datagram[kRarpDatagramBytes];
        const ssize_t n = ::recv(rarp_.fd.Get(), datagram, sizeof datagram, 0);
        if (n < 0) return;
        const auto reply = ParseRarpReply(std::span(datagram, static_cast<std::size_t>(n)));
        if (!reply) continue;
        // The reply goes to the first device whose hardware address matches its target. BuildFleet
        // refuses duplicate hardware addresses, so at most one device matches. Each outcome ends
        // with `break`.
        for (std::size_t k = 0; k < devices_.size(); ++k) {
            Device& d = devices_[k];
            if (HardwareAddressOf(d.serial) != reply->target) continue;
            // Only a device still without an address asks for one, and takes it.
            const char* ignored =
                d.address != 0 ? "it has an address"
                : d.stopped    ? "it is stopped"
                : reply->hardwareType != HardwareTypeOf(d.serial)
                    ? "the hardware type is not the device's"
                : !IsUsableDeviceAddress(reply->address) ? "the address is not usable"
                : AddressTaken(reply->address, k)        ? "the address is used by another device"
                                                         : nullptr;
            if (ignored != nullptr) {
                if (options_.verbose) {
                    Tell(k,
                         "RARP reply for " + FormatIpv4(reply->address) + " ignored: " + ignored);
                }
                break;
            }
            // Kept both for Commit and to roll the device back if its listeners cannot open.
            const Device before = d;
            d.address = reply->address;
            // A device with no mask yet gets a /24 mask alongside its new address.
            if (d.subnetMask == 0) d.subnetMask = *ParseIpv4("255.255.255.0");
            if (!Commit(k, before)) break;
            std::string error;
            if (!OpenDevice(k, &error)) {
                Complain("device " + d.serial + ": " + error);
                // The device goes back to having no address, and that state is saved again.
                devices_[k] = before;
                Save(k, &error);
                break;
            }
            Notice(k, "took address " + FormatIpv4(d.address) + " from a RARP reply");
            StopAsking(k);
            // Asking stops before the address is put on the interface.
            HoldAddress(k);
            break;
        }
    }
}

void Simulator::StartAsking(std::size_t index) {
    Runtime& r = runtime_[index];
    // Does nothing without a RARP interface, or while a request timer is already set, so repeated
    // calls do not start a second series of requests.
    if (!rarpInterface_.IsOpen() || r.askTimer != 0) return;
    // Zero makes AskAgain choose the first pause of 1 s.
    r.askPause = std::chrono::seconds(0);
    AskAgain(index);
}

void Simulator::AskAgain(std::size_t index) {
    Runtime& r = runtime_[index];
    r.askTimer = 0;
    const Device& d = devices_[index];
    // A device that gained an address or was stopped gets no new timer, which ends the series.
    if (d.address != 0 || d.stopped) return;
    std::string error;
    if (rarpInterface_.Ask(d.serial, &error)) {
        if (options_.verbose) {
            Tell(index, "RARP request sent out of " + rarpInterface_.Name());
        }
    } else {
        Complain("device " + d.serial + ": RARP request not sent out of " + rarpInterface_.Name() +
                 ": " + error);
    }
    // A failed send still sets the next timer. The pause goes 0 → 1 → 2 → … → 32 → 64, then
    // min(128, 64) keeps it at 64.
    r.askPause =
        r.askPause.count() == 0 ? kFirstAskPause : std::min(2 * r.askPause, kLongestAskPause);
    r.askTimer = loop_.After(r.askPause, [this, index] { AskAgain(index); });
}

void Simulator::StopAsking(std::size_t index) {
    Runtime& r = runtime_[index];
    loop_.Cancel(r.askTimer);
    r.askTimer = 0;
}

// Puts the device's current address, with its mask, on the RARP interface, first taking off a
// different address held earlier. It does nothing when no RARP interface is open.
void Simulator::HoldAddress(std::size_t index) {
    if (!rarpInterface_.IsOpen()) return;
    Runtime& r = runtime_[index];
    const Device& d = devices_[index];
    std::string error;
    // The same address is held again with its mask, which may have changed meanwhile.
    if (r.heldAddress != 0 && r.heldAddress != d.address &&
        !rarpInterface_.Release(r.heldAddress, &error)) {
        Complain("device " + d.serial + ": address " + FormatIpv4(r.heldAddress) +
                 " not taken off " + rarpInterface_.Name() + ": " + error);
    }
    // Cleared before Hold, so a failed Hold leaves nothing recorded as held.
    r.heldAddress = 0;
    if (d.address == 0) return;
    if (!rarpInterface_.Hold(d.address, d.subnetMask, &error)) {
        Complain("device " + d.serial + ": address " + FormatIpv4(d.address) + " not put on " +
                 rarpInterface_.Name() + ": " + error);
        return;
    }
    r.heldAddress = d.address;
}

// For each device serving at an address, the first job of each port that has jobs, is online and
// has paper gains the elapsed time and printRate bytes per second. A job finishes once all its
// bytes are printed and it has been held at least minimumPrintTime.
void Simulator::PrintTick() {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    const double minimum = static_cast<double>(options_.minimumPrintTime.count());
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        Device& d = devices_[i];
        if (d.stopped || runtime_[i].restarting || d.address == 0) continue;
        for (const PortId id : kAllPorts) {
            Port& port = d.port(id);
            if (port.queue.empty() || port.offline || port.paperOut) continue;
            PrintJob& job = port.queue.front();
            job.heldSeconds += elapsed;
            // With a rate of 0, jobs gain held time but no bytes, so none ever finishes.
            if (options_.printRate == 0) continue;
            // For example, 0.25 s at 1000 bytes/s gives 250 bytes. At 2 bytes/s it gives 0, which
            // max raises to 1 byte per tick, so every job advances.
            const auto step = static_cast<std::uint64_t>(elapsed * options_.printRate);
            job.printed = std::min(job.size, job.printed + std::max<std::uint64_t>(step, 1));
            if (job.printed >= job.size && job.heldSeconds >= minimum) {
                // Copied before the pop, so before.port(id).queue.front() is still the job that
                // finished, for the message.
                const Device before = d;
                port.queue.pop_front();
                if (Commit(i, before) && options_.verbose) {
                    Tell(i, JobEvent(id, before.port(id).queue.front(), "printed"));
                }
            }
        }
    }
    // Rescheduled every time; lastTick_ makes the next elapsed time include any lateness of the
    // loop.
    loop_.After(kPrintTick, [this] { PrintTick(); });
}

}  // namespace sim
