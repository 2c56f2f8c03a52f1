// The admin commands as the simulator carries them out; their words, and the dispatch
// that finds the command and its device, are the table's (admin_commands.h).
#include "sim/device_model.h"
#include "sim/ipv4_text.h"
#include "sim/simulator.h"
#include "sim/text.h"
#include "sim/trainer_log.h"

namespace sim {
namespace {

// What the trainer log and the console add to a change made through the admin socket.
constexpr std::string_view kByAdmin = " (admin interface)";

std::string PortList(const Device& d) {
    std::string list;
    for (const PortId port : kAllPorts) {
        if (!d.port(port).present) continue;
        if (!list.empty()) list += ',';
        list += QueueName(port);
    }
    return list;
}

std::size_t JobCount(const Device& d) {
    std::size_t n = 0;
    for (const Port& p : d.ports) n += p.queue.size();
    return n;
}

const char* OnOff(bool on) {
    return on ? "on" : "off";
}

}  // namespace

// Resolves an admin queue name to a port of this device. An unknown name and a port that the
// device's model lacks give the same error answer, and the caller returns that answer unchanged.
std::optional<PortId> Simulator::AdminPort(std::size_t index, const std::string& name,
                                           std::string& answer) const {
    const Device& d = devices_[index];
    const auto port = PortFromQueueName(name);
    if (!port || !d.port(*port).present) {
        answer = AdminError("device " + d.serial + " has no port " + name);
        return std::nullopt;
    }
    return port;
}

// Commit gets the copy taken before the change. When it fails, the error is returned and the
// trainer log hears nothing. `reply` comes before "ok\n", so it must be empty or end in a newline
// (as "job 7\n" does).
std::string Simulator::AdminCommit(std::size_t index, const Device& before,
                                   const std::string& reply, const std::string& event) {
    if (!Commit(index, before)) return AdminError("state file not written");
    Tell(index, event);
    return reply + "ok\n";
}

// Writes one line per device in index order, then "ok". The model is the second and third
// characters of the serial: serial "A12B" gives model=12.
std::string Simulator::ListDevices(const AdminWords& /*words*/, std::size_t /*device*/) {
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

// Changes the print rate of the whole simulator, whatever device the dispatch found. The rate is
// not committed to the state file, and the trainer log hears of it, under "*" for a serial, only
// with --verbose.
std::string Simulator::SetPrintRate(const AdminWords& words, std::size_t /*device*/) {
    std::uint32_t rate = 0;
    if (!ParseNumber(words[1], rate)) return AdminError("bytes per second expected");
    options_.printRate = rate;
    if (options_.verbose) {
        WriteTrainerLine("*", "print rate " + words[1] + " bytes a second" + std::string(kByAdmin));
    }
    return "ok\n";
}

std::string Simulator::ShowDevice(const AdminWords& /*words*/, std::size_t index) {
    const Device& d = devices_[index];
    // The parallel speed as kitebay shows it; a code outside the table (which no
    // command takes) as S3, as kitebay shows it too.
    const std::string_view speed = SpeedText(d.speedCode).value_or(*SpeedText(0));
    // Writes the device's own line first, then a line for each present port, each followed by its
    // jobs indented two spaces; com1 and com2 come from baudCode[0] and baudCode[1].
    std::string out =
        d.serial + " state=" + StateName(index) + " address=" + FormatIpv4(d.address) +
        " pending=" + FormatIpv4(d.pendingAddress) + " mask=" + FormatIpv4(d.subnetMask) +
        " gateway=" + FormatIpv4(d.gateway) + " speed=" + std::string(speed) +
        " com1=" + std::to_string(RateOfBaudCode(d.baudCode[0])) +
        " com2=" + std::to_string(RateOfBaudCode(d.baudCode[1])) + "\n";
    for (const PortId id : kAllPorts) {
        const Port& p = d.port(id);
        if (!p.present) continue;
        out += std::string(QueueName(id)) + " report=" + OnOff(p.report) +
               " postscript=" + OnOff(p.postscript) + " offline=" + OnOff(p.offline) +
               " paper-out=" + OnOff(p.paperOut) + " jobs=" + std::to_string(p.queue.size()) + "\n";
        for (const PrintJob& j : p.queue) {
            out += "  job " + std::to_string(j.number) + " file=" + j.file + " user=" + j.user +
                   " host=" + j.host + " size=" + std::to_string(j.size) +
                   " printed=" + std::to_string(j.printed) + "\n";
        }
    }
    return out + "ok\n";
}

std::string Simulator::SetOffline(const AdminWords& words, std::size_t index) {
    return SetPortCondition(words, index, &Port::offline, "off line", "back on line");
}

std::string Simulator::SetPaperOut(const AdminWords& words, std::size_t index) {
    return SetPortCondition(words, index, &Port::paperOut, "out of paper", "paper back");
}

// Checks the port word before the on/off word, so an unknown port is reported first. The `before`
// copy is taken only after both checks pass, so a refused command changes nothing. `condition`
// picks which flag of the port is set.
std::string Simulator::SetPortCondition(const AdminWords& words, std::size_t index,
                                        bool Port::*condition, const char* on, const char* off) {
    std::string answer;
    const auto port = AdminPort(index, words[2], answer);
    if (!port) return answer;
    if (words[3] != "on" && words[3] != "off") return AdminError("on or off expected");
    const Device before = devices_[index];
    const bool set = words[3] == "on";
    devices_[index].port(*port).*condition = set;
    return AdminCommit(index, before, "",
                       words[2] + ": " + (set ? on : off) + std::string(kByAdmin));
}

// Checks for a full queue before parsing SIZE (words[6]). The device is left untouched until both
// checks pass. File, user and host go through CleanText with kMaxJobText as its limit. The job
// takes nextJobNumber, which then advances.
std::string Simulator::AddJob(const AdminWords& words, std::size_t index) {
    std::string answer;
    const auto port = AdminPort(index, words[2], answer);
    if (!port) return answer;
    Device& d = devices_[index];
    if (d.port(*port).QueueFull()) {
        return AdminError("queue " + words[2] + " is full (" + std::to_string(kMaxJobsPerQueue) +
                          " jobs)");
    }
    PrintJob job;
    if (!ParseNumber(words[6], job.size)) return AdminError("SIZE must be a number of bytes");
    const Device before = d;
    job.file = CleanText(words[3], kMaxJobText);
    job.user = CleanText(words[4], kMaxJobText);
    job.host = CleanText(words[5], kMaxJobText);
    job.number = d.nextJobNumber++;
    job.received = Now();
    // The number is kept here because `job` is moved into the queue on the next line and the reply
    // still needs it.
    const std::uint32_t number = job.number;
    d.port(*port).queue.push_back(std::move(job));
    // queue.back() is the job just pushed, so the event names the stored job.
    return AdminCommit(
        index, before, "job " + std::to_string(number) + "\n",
        JobEvent(*port, d.port(*port).queue.back(), "received" + std::string(kByAdmin)));
}

std::string Simulator::ClearQueue(const AdminWords& words, std::size_t index) {
    std::string answer;
    const auto port = AdminPort(index, words[2], answer);
    if (!port) return answer;
    const Device before = devices_[index];
    auto& queue = devices_[index].port(*port).queue;
    // The count is taken before clear(): one job gives "1 job removed", none gives "0 jobs
    // removed".
    const std::size_t jobs = queue.size();
    queue.clear();
    return AdminCommit(index, before, "",
                       words[2] + ": queue cleared, " + std::to_string(jobs) +
                           (jobs == 1 ? " job removed" : " jobs removed") + std::string(kByAdmin));
}

// The runtime state is touched only after the stop is saved.
std::string Simulator::StopDevice(const AdminWords& /*words*/, std::size_t index) {
    const Device before = devices_[index];
    devices_[index].stopped = true;
    if (!Commit(index, before)) return AdminError("state file not written");
    // Saved first: a stop that is refused leaves a restart under way to end as it would.
    Runtime& r = runtime_[index];
    // The restart timer is cancelled, zeroed and `restarting` cleared so that EndRestart does not
    // bring the device back while it is stopped. The device then closes its listeners (or its
    // shared entry) and stops any RARP asking.
    loop_.Cancel(r.restartTimer);
    r.restartTimer = 0;
    r.restarting = false;
    CloseDevice(index);
    StopAsking(index);
    Notice(index, StateName(index) + std::string(kByAdmin));
    return "ok\n";
}

// The cleared stop flag is saved before anything opens. If OpenDevice then fails, the device stays
// unstopped in the state file and the error is answered. OpenDevice and StartAsking each act only
// when the device's state calls for it (an address, or none).
std::string Simulator::StartDevice(const AdminWords& /*words*/, std::size_t index) {
    const Device before = devices_[index];
    devices_[index].stopped = false;
    if (!Commit(index, before)) return AdminError("state file not written");
    std::string error;
    if (!OpenDevice(index, &error)) return AdminError(error);
    Notice(index, StateName(index) + std::string(kByAdmin));
    StartAsking(index);
    return "ok\n";
}

std::string Simulator::UnaddressDevice(const AdminWords& /*words*/, std::size_t index) {
    const Device before = devices_[index];
    std::string error;
    // The RARP socket is opened before anything changes, so a failure leaves the device as it was.
    if (!OpenRarp(&error)) return AdminError(error);
    devices_[index].address = 0;
    // The pending address is cleared too, so a restart under way cannot bring an address back.
    devices_[index].pendingAddress = 0;
    if (!Commit(index, before)) return AdminError("state file not written");
    CloseDevice(index);
    // Brings the address held on the RARP interface into line with the cleared one.
    // `before.address` still names the forgotten address for the notice.
    HoldAddress(index);
    Notice(index, "address " + FormatIpv4(before.address) + " forgotten" + std::string(kByAdmin) +
                      ", waiting for a RARP reply");
    StartAsking(index);
    return "ok\n";
}

}  // namespace sim
