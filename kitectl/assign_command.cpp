// kitectl assign SERIAL ADDRESS [--interface IF]: kitecast's RARP reply, after kitecast's
// checks (CheckCommandLine), built by kitecast's packet code (BuildRarpReply) and
// broadcast to UDP port 1111; --interface sends it out of that interface alone.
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
#include "kitecast/command_line.h"
#include "kitecast/rarp_reply.h"
#include "kitectl/commands.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"
#include "platform/net/inet_address.h"
#include "platform/net/socket_calls.h"

namespace kitectl {
namespace {

namespace net = platform::net;

constexpr std::uint16_t kRarpPort = 1111;

struct AssignArgs {
    std::string serial;
    std::string address;
    std::optional<std::string> interfaceName;
};

std::string Hex(const RarpReplyPacket& packet) {
    std::string text;
    for (const std::uint8_t byte : packet.bytes) {
        char two[4];
        std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", byte);
        text += two;
    }
    return text;
}

std::string SystemText(int error) {
    return error > 0 ? std::strerror(error) : "failed";
}

// What to do about a broadcast the system has no route for: name the interface of the
// print server's network (those there are, but loopback), or bring the one named up.
std::string UnreachableHint(const AssignArgs& args) {
    if (args.interfaceName) {
        return " (is " + device::Printable(*args.interfaceName) + " up?)";
    }
    std::vector<std::string> names;
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (const struct if_nameindex* at = list; at->if_index != 0; ++at) {
            if (std::strcmp(at->if_name, "lo") != 0)
                names.push_back(device::Printable(at->if_name));
        }
        ::if_freenameindex(list);
    }
    std::sort(names.begin(), names.end());
    std::string text =
        "; this machine has no route for the broadcast: name the interface of the print "
        "server's network with --interface";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? " (" : ", ") + names[i];
    return names.empty() ? text : text + ")";
}

int RunAssign(Output& out, const Common& /*common*/, const AssignArgs& args) {
    const char* words[] = {"kitectl", args.serial.c_str(), args.address.c_str()};
    CommandLine checked;
    switch (CheckCommandLine(3, words, checked)) {
        case CommandLineVerdict::kUsage:
            if (!IsSerialNumber(args.serial.c_str())) {
                return out.Fail(kUsage, "usage",
                                "invalid serial number '" + device::Printable(args.serial) +
                                    "' (eight digits)");
            }
            [[fallthrough]];
        case CommandLineVerdict::kInvalidAddress:
            return out.Fail(kUsage, "usage",
                            "invalid address '" + device::Printable(args.address) + "'");
        case CommandLineVerdict::kAccepted:
            break;
    }
    const std::string address = net::InetNtoa(checked.assignedAddress).c_str();
    out.Document()["serial"] = args.serial;
    out.Document()["address"] = address;
    out.Document()["form"] = checked.tokenRing ? "token-ring" : "ethernet";
    out.Document()["interface"] =
        args.interfaceName ? nlohmann::json(*args.interfaceName) : nlohmann::json(nullptr);
    if (args.interfaceName &&
        (args.interfaceName->empty() || args.interfaceName->size() >= IFNAMSIZ ||
         ::if_nametoindex(args.interfaceName->c_str()) == 0)) {
        return out.Fail(kUsage, "usage",
                        "no network interface '" + device::Printable(*args.interfaceName) + "'");
    }

    net::ScopedSocket s(net::Socket(AF_INET, SOCK_DGRAM, 0));
    if (!s.Valid()) {
        return out.Fail(kSystemError, "system",
                        "cannot make a socket: " + SystemText(net::WSAGetLastError()));
    }
    const int enable = 1;
    if (net::SetSockOpt(s.Get(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable) != 0) {
        return out.Fail(kSystemError, "system",
                        "broadcasting not allowed: " + SystemText(net::WSAGetLastError()));
    }
    if (args.interfaceName &&
        net::SetSockOpt(s.Get(), SOL_SOCKET, SO_BINDTODEVICE, args.interfaceName->c_str(),
                        static_cast<socklen_t>(args.interfaceName->size() + 1)) != 0) {
        return out.Fail(kSystemError, "system",
                        "cannot send out of " + device::Printable(*args.interfaceName) + ": " +
                            SystemText(net::WSAGetLastError()));
    }

    const RarpReplyPacket packet =
        BuildRarpReply(checked.serialNumber, checked.tokenRing, checked.assignedAddress);
    out.Document()["bytes"] = Hex(packet);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(kRarpPort);
    destination.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (net::SendTo(s.Get(), packet.bytes.data(), packet.bytes.size(), 0, destination) !=
        static_cast<int>(packet.bytes.size())) {
        const int error = net::WSAGetLastError();
        std::string text = "the RARP reply could not be sent";
        if (args.interfaceName) text += " out of " + device::Printable(*args.interfaceName);
        text += ": " + SystemText(error);
        if (error == ENETUNREACH || error == EHOSTUNREACH) text += UnreachableHint(args);
        return out.Fail(kSystemError, "system", text);
    }
    out.Text("sent the RARP reply giving " + args.serial + " the address " + address + " (" +
             (checked.tokenRing ? "Token Ring" : "Ethernet") + " form) to 255.255.255.255 port " +
             std::to_string(kRarpPort) +
             (args.interfaceName ? " out of " + device::Printable(*args.interfaceName) : "") +
             "\n");
    return out.Succeed();
}

}  // namespace

Command AddAssign(CLI::App& command) {
    command.description("Give a print server its address (a RARP reply)");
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
