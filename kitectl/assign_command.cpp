// kitectl assign SERIAL ADDRESS [--interface IF]: the RARP reply that kitecast sends,
// after the same checks (device::rarp::CheckAssignment), built by the same packet code and
// broadcast by the same sender to UDP port 1111; --interface sends it out of that
// interface alone.
#include <net/if.h>
#include <netinet/in.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/printable.h"
#include "device/rarp/assignment_check.h"
#include "device/rarp/rarp_reply.h"
#include "device/rarp/rarp_reply_sender.h"
#include "kitectl/change_entries.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "platform/net/inet_address.h"

namespace kitectl {
namespace {

namespace net = platform::net;
namespace rarp = device::rarp;

// Filled by CLI11; interfaceName stays an empty optional without --interface, unlike `--interface
// ""`, which sets an empty string that RunAssign refuses.
struct AssignArgs {
    std::string serial;
    std::string address;
    std::optional<std::string> interfaceName;
};

// Each byte becomes two upper-case hex digits, separated by single spaces: bytes 0x0A, 0xFF give
// "0A FF". The four-char buffer holds the space, two digits and the terminator.
std::string Hex(const rarp::RarpReplyPacket& packet) {
    std::string text;
    for (const std::uint8_t byte : packet.bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", byte);
        text += two;
    }
    return text;
}

std::string SystemText(int error) {
    // An error of zero or below has no errno text, so the plain word "failed" stands in for it.
    return error > 0 ? std::strerror(error) : "failed";
}

// What to do about a broadcast the system has no route for: name the interface of the
// print server's network (those there are, but loopback), or bring the one named up.
std::string UnreachableHint(const AssignArgs& args) {
    // When an interface was named, the hint only asks whether it is up instead of listing
    // interfaces.
    if (args.interfaceName) {
        return " (is " + device::Printable(*args.interfaceName) + " up?)";
    }
    std::vector<std::string> names;
    // If if_nameindex returns null, names stays empty and the hint ends without a list. The loop
    // stops at the entry whose index is 0.
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (const struct if_nameindex* at = list; at->if_index != 0; ++at) {
            if (std::strcmp(at->if_name, "lo") != 0)
                names.push_back(device::Printable(at->if_name));
        }
        ::if_freenameindex(list);
    }
    // Sorted so that the hint's order does not depend on the order in which the system lists
    // interfaces.
    std::sort(names.begin(), names.end());
    std::string text =
        "; this machine has no route for the broadcast: name the interface of the print "
        "server's network with --interface";
    // For names eth0 and wlan0 this appends " (eth0" then ", wlan0", and the return below closes
    // the parenthesis.
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " (" : ", ") + names[i];
    return names.empty() ? text : text + ")";
}

// The check's refusal in kitectl's words; the serial number is judged first.
int RefuseAssignment(Output& out, const AssignArgs& args, rarp::AssignmentVerdict verdict) {
    // Any verdict other than kBadSerial is reported as a bad address.
    if (verdict == rarp::AssignmentVerdict::kBadSerial) {
        return out.Fail(
            kUsage, "usage",
            "invalid serial number '" + device::Printable(args.serial) + "' (eight digits)");
    }
    return out.Fail(kUsage, "usage", "invalid address '" + device::Printable(args.address) + "'");
}

// Why the sender could not be opened, in kitectl's words.
int RefuseOpening(Output& out, const AssignArgs& args, const rarp::RarpReplySender& sender,
                  rarp::RarpReplySender::OpenFault fault) {
    const std::string why = SystemText(sender.Error());
    switch (fault) {
        case rarp::RarpReplySender::OpenFault::kSocket:
            return out.Fail(kSystemError, "system", "cannot make a socket: " + why);
        case rarp::RarpReplySender::OpenFault::kBroadcast:
            return out.Fail(kSystemError, "system", "broadcasting not allowed: " + why);
        case rarp::RarpReplySender::OpenFault::kInterface:
        // kInterface and kNone both fall through to the interface message below; value_or keeps
        // that message buildable when no interface was named.
        case rarp::RarpReplySender::OpenFault::kNone:
            break;
    }
    return out.Fail(
        kSystemError, "system",
        "cannot send out of " + device::Printable(args.interfaceName.value_or("")) + ": " + why);
}

int RunAssign(Output& out, const Common& /*common*/, const AssignArgs& args) {
    rarp::Assignment checked;
    const rarp::AssignmentVerdict verdict =
        rarp::CheckAssignment(args.serial.c_str(), args.address.c_str(), &checked);
    if (verdict != rarp::AssignmentVerdict::kAccepted) return RefuseAssignment(out, args, verdict);
    const std::string address = net::InetNtoa(checked.assignedAddress).c_str();
    // The document is filled before the interface and sending steps, so a failure's output still
    // names what was to be assigned.
    out.Document()["serial"] = args.serial;
    out.Document()["address"] = address;
    out.Document()["form"] = checked.tokenRing ? "token-ring" : "ethernet";
    out.Document()["interface"] =
        args.interfaceName ? nlohmann::json(*args.interfaceName) : nlohmann::json(nullptr);
    // The interface is refused before any socket is made: empty, too long for IFNAMSIZ (which
    // counts the terminator), or unknown to the system.
    if (args.interfaceName &&
        (args.interfaceName->empty() || args.interfaceName->size() >= IFNAMSIZ ||
         ::if_nametoindex(args.interfaceName->c_str()) == 0)) {
        return out.Fail(kUsage, "usage",
                        "no network interface '" + device::Printable(*args.interfaceName) + "'");
    }

    rarp::RarpReplySender sender;
    const rarp::RarpReplySender::OpenFault fault =
        sender.Open(args.interfaceName ? args.interfaceName->c_str() : nullptr);
    if (fault != rarp::RarpReplySender::OpenFault::kNone) {
        return RefuseOpening(out, args, sender, fault);
    }

    const rarp::RarpReplyPacket packet =
        rarp::BuildRarpReply(args.serial.c_str(), checked.tokenRing, checked.assignedAddress);
    // The bytes go into the document before sending, so they are shown even when Send fails.
    out.Document()["bytes"] = Hex(packet);
    if (!sender.Send(packet)) {
        // The error is read straight after Send; the routing hint is added only for the two "no
        // route" errors.
        const int error = sender.Error();
        std::string text = "the RARP reply could not be sent";
        if (args.interfaceName) text += " out of " + device::Printable(*args.interfaceName);
        text += ": " + SystemText(error);
        if (error == ENETUNREACH || error == EHOSTUNREACH) text += UnreachableHint(args);
        return out.Fail(kSystemError, "system", text);
    }
    // An entry is written only after the reply was sent.
    RecordAssignment("assign", args.serial, address);
    out.Text("sent the RARP reply giving " + args.serial + " the address " + address + " (" +
             (checked.tokenRing ? "Token Ring" : "Ethernet") + " form) to " +
             net::InetNtoa(htonl(rarp::kRarpReplyAddress)).c_str() + " port " +
             std::to_string(rarp::kRarpReplyPort) +
             (args.interfaceName ? " out of " + device::Printable(*args.interfaceName) : "") +
             "\n");
    return out.Succeed();
}

}  // namespace

Command AddAssign(CLI::App& command) {
    command.description("Give a print server its address (a RARP reply)");
    // The shared pointer keeps the arguments alive after this function returns, for both the
    // --interface callback and RunWith.
    auto args = std::make_shared<AssignArgs>();
    command.add_option("SERIAL", args->serial, "The print server's 8-digit serial")->required();
    command.add_option("ADDRESS", args->address, "The address to give it")->required();
    command
        .add_option_function<std::string>(
            "--interface", [args](const std::string& value) { args->interfaceName = value; },
            "Send out of this interface only")
        ->type_name("IF");
    return RunWith(args, RunAssign);
}

}  // namespace kitectl
