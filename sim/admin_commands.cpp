#include "admin_commands.h"

#include <charconv>

#include "device_model.h"
#include "ipv4_text.h"
#include "lpd_protocol.h"
#include "simulator.h"

namespace sim {
namespace {

constexpr const char* kHelp =
    "list\n"
    "show SERIAL\n"
    "offline SERIAL PORT on|off\n"
    "paper-out SERIAL PORT on|off\n"
    "add-job SERIAL PORT FILE USER HOST SIZE\n"
    "clear SERIAL PORT\n"
    "stop SERIAL\n"
    "start SERIAL\n"
    "unaddress SERIAL\n"
    "print-rate BYTES_PER_SECOND\n";

std::string Error(const std::string& why) {
    return "error: " + why + "\n";
}

std::string PortList(const Device& d) {
    std::string list;
    for (std::size_t i = 0; i < kPortCount; ++i) {
        if (!d.ports[i].present) continue;
        if (!list.empty()) list += ',';
        list += QueueName(static_cast<PortId>(i));
    }
    return list;
}

std::size_t JobCount(const Device& d) {
    std::size_t n = 0;
    for (const Port& p : d.ports) n += p.queue.size();
    return n;
}

template <typename T>
bool Number(const std::string& text, T& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string Simulator::AdminCommand(const std::vector<std::string>& w) {
    const std::string& command = w[0];
    if (command == "help") return std::string(kHelp) + "ok\n";
    if (command == "list" && w.size() == 1) {
        std::string out;
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            const Device& d = devices_[i];
            out += d.serial + " model=" + d.serial.substr(1, 2) + " ports=" + PortList(d) +
                   " state=" + StateName(i) + " address=" + FormatIpv4(d.address) +
                   " pending=" + FormatIpv4(d.pendingAddress) +
                   " hardware=" + FormatHardwareAddress(HardwareAddressOf(d.serial)) +
                   " jobs=" + std::to_string(JobCount(d)) + "\n";
        }
        return out + "ok\n";
    }
    if (command == "print-rate" && w.size() == 2) {
        std::uint32_t rate = 0;
        if (!Number(w[1], rate)) return Error("bytes per second expected");
        options_.printRate = rate;
        return "ok\n";
    }
    if (w.size() < 2) return Error("unknown command or missing arguments (try help)");
    const std::size_t index = FindDevice(w[1]);
    if (index == kNoDevice) return Error("no device " + w[1]);
    Device& d = devices_[index];
    const Device before = d;
    const auto port = [&](const std::string& name, PortId& id) {
        const auto found = PortFromQueueName(name);
        if (!found || !d.port(*found).present) return false;
        id = *found;
        return true;
    };
    const auto commit = [&](const std::string& reply) {
        return Commit(index, before) ? reply + "ok\n" : Error("state file not written");
    };

    if (command == "show" && w.size() == 2) {
        std::string out =
            d.serial + " state=" + StateName(index) + " address=" + FormatIpv4(d.address) +
            " pending=" + FormatIpv4(d.pendingAddress) + " mask=" + FormatIpv4(d.subnetMask) +
            " gateway=" + FormatIpv4(d.gateway) + " speed=" + std::to_string(d.speedCode) +
            " com1=" + std::to_string(RateOfBaudCode(d.baudCode[0])) +
            " com2=" + std::to_string(RateOfBaudCode(d.baudCode[1])) + "\n";
        for (std::size_t i = 0; i < kPortCount; ++i) {
            const Port& p = d.ports[i];
            if (!p.present) continue;
            out += std::string(QueueName(static_cast<PortId>(i))) +
                   " report=" + (p.report ? "on" : "off") +
                   " postscript=" + (p.postscript ? "on" : "off") +
                   " offline=" + (p.offline ? "on" : "off") +
                   " paper-out=" + (p.paperOut ? "on" : "off") +
                   " jobs=" + std::to_string(p.queue.size()) + "\n";
            for (const Job& j : p.queue) {
                out += "  job " + std::to_string(j.number) + " file=" + j.file + " user=" + j.user +
                       " host=" + j.host + " size=" + std::to_string(j.size) +
                       " printed=" + std::to_string(j.printed) + "\n";
            }
        }
        return out + "ok\n";
    }
    if ((command == "offline" || command == "paper-out") && w.size() == 4) {
        PortId id{};
        if (!port(w[2], id)) return Error("device " + d.serial + " has no port " + w[2]);
        if (w[3] != "on" && w[3] != "off") return Error("on or off expected");
        (command == "offline" ? d.port(id).offline : d.port(id).paperOut) = w[3] == "on";
        return commit("");
    }
    if (command == "add-job" && w.size() == 7) {
        PortId id{};
        if (!port(w[2], id)) return Error("device " + d.serial + " has no port " + w[2]);
        if (d.port(id).queue.size() >= kMaxJobsPerQueue) {
            return Error("queue " + w[2] + " is full (" + std::to_string(kMaxJobsPerQueue) +
                         " jobs)");
        }
        Job job;
        if (!Number(w[6], job.size)) return Error("SIZE must be a number of bytes");
        job.file = CleanText(w[3], kMaxJobText);
        job.user = CleanText(w[4], kMaxJobText);
        job.host = CleanText(w[5], kMaxJobText);
        job.number = d.nextJobNumber++;
        job.received = Now();
        const std::uint32_t number = job.number;
        d.port(id).queue.push_back(std::move(job));
        return commit("job " + std::to_string(number) + "\n");
    }
    if (command == "clear" && w.size() == 3) {
        PortId id{};
        if (!port(w[2], id)) return Error("device " + d.serial + " has no port " + w[2]);
        d.port(id).queue.clear();
        return commit("");
    }
    if ((command == "stop" || command == "start" || command == "unaddress") && w.size() == 2) {
        Runtime& r = runtime_[index];
        if (command == "stop") {
            d.stopped = true;
            loop_.Cancel(r.restartTimer);
            r.restartTimer = 0;
            r.restarting = false;
        } else if (command == "start") {
            d.stopped = false;
        } else {
            d.address = 0;
            d.pendingAddress = 0;
            std::string error;
            if (!OpenRarp(&error)) {
                d = before;
                return Error(error);
            }
        }
        if (!Commit(index, before)) return Error("state file not written");
        if (command != "start") CloseDevice(index);
        std::string error;
        if (!OpenDevice(index, &error)) return Error(error);
        Log("device " + d.serial + " " + StateName(index));
        return "ok\n";
    }
    return Error("unknown command or wrong arguments (try help)");
}

}  // namespace sim
