// kitecast: broadcasts one RARP reply to UDP port 1111 that gives the print server
// with the serial number its IPv4 address.
//
// Exit status: 0 the packet was handed to the socket layer; 1 wrong command line or
// refused address; 2 the socket layer or the socket could not be made; 5 broadcasting
// could not be enabled.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "device/rarp/rarp_reply.h"
#include "device/rarp/rarp_reply_sender.h"
#include "kitecast/command_line.h"
#include "platform/net/inet_address.h"
#include "platform/net/socket_calls.h"

namespace net = platform::net;
namespace rarp = device::rarp;

namespace {

[[noreturn]] void PrintUsage(const char* programName) {
    WriteUsage(stdout, programName);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    const char* programName = argc > 0 ? argv[0] : "kitecast";
    CommandLine commandLine;
    switch (CheckCommandLine(argc, argv, commandLine)) {
        case CommandLineVerdict::kUsage:
            PrintUsage(programName);
        case CommandLineVerdict::kInvalidAddress:
            std::printf("%s", kInvalidAddressText);
            return 1;
        case CommandLineVerdict::kAccepted:
            break;
    }
    net::WSADATA wsaData;
    if (net::WSAStartup(net::MakeVersion(1, 1), &wsaData) != 0) {
        std::printf("\nRequested Windows DLL version is not available\n");
        return 2;
    }

    rarp::RarpReplySender sender;
    switch (sender.Open()) {
        case rarp::RarpReplySender::OpenFault::kSocket:
            std::printf("\nCan not create socket connection.\n");
            std::printf("error code: %d", sender.Error());
            return 2;
        case rarp::RarpReplySender::OpenFault::kBroadcast:
        case rarp::RarpReplySender::OpenFault::kInterface:
            std::printf("%s command could not broadcast IP/RARP.\n", programName);
            std::fflush(stdout);
            errno = sender.Error();  // perror tells the setsockopt failure's reason
            std::perror("Error: setsockopt (SO_BROADCAST)");
            return 5;
        case rarp::RarpReplySender::OpenFault::kNone:
            break;
    }

    const rarp::RarpReplyPacket reply = rarp::BuildRarpReply(
        commandLine.serialNumber, commandLine.tokenRing, commandLine.assignedAddress);
    std::printf("\nBroadcasting IP/RARP address %s for %s\n",
                net::InetNtoa(commandLine.assignedAddress).c_str(), commandLine.serialNumber);
    std::fflush(stdout);

    // The outcome of the send is not looked at: the line above is the report.
    sender.Send(reply);

    sender.Close();
    net::WSACleanup();
    return 0;
}
