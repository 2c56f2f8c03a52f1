#include "kitecast/command_line.h"

#include <array>
#include <cstring>
#include <string_view>

#include "common/dotted_address.h"
#include "platform/net/inet_address.h"

bool IsSerialNumber(const char* text) {
    if (std::strlen(text) != 8) return false;
    for (int i = 0; i < 8; ++i) {
        // Compared as signed characters: a byte of 128 or more is below '0'.
        const auto c = static_cast<signed char>(text[i]);
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool IsTokenRingSerial(const char* serialNumber) {
    constexpr std::array<std::string_view, 6> kTokenRingPrefixes = {"036", "033", "061",
                                                                    "065", "050", "081"};
    const std::string_view serial(serialNumber);
    for (const std::string_view prefix : kTokenRingPrefixes) {
        if (serial.substr(0, 3) == prefix) return true;
    }
    return false;
}

CommandLineVerdict CheckCommandLine(int argc, const char* const* argv, CommandLine& out) {
    if (argc != 3) return CommandLineVerdict::kUsage;
    const char* serial = argv[1];
    const char* address = argv[2];
    if (!IsSerialNumber(serial)) return CommandLineVerdict::kUsage;
    out.serialNumber = serial;
    out.addressText = address;
    out.tokenRing = IsTokenRingSerial(serial);
    if (CheckDottedAddress(address) != 0) return CommandLineVerdict::kInvalidAddress;
    out.assignedAddress = platform::net::InetAddr(address);
    if (out.assignedAddress == platform::net::INADDR_NONE_VALUE) return CommandLineVerdict::kUsage;
    return CommandLineVerdict::kAccepted;
}

void WriteUsage(std::FILE* stream, const char* programName) {
    std::fprintf(stream, "\nUsage:\t%s SERIAL_NUMBER IP_ADDRESS \n", programName);
    std::fprintf(stream, "\nwhere");
    std::fprintf(stream, "\tSERIAL_NUMBER is the 8-digit# of Tolvik Print Server\n");
    std::fprintf(stream, "\tIP_ADDRESS is the internet address e.g. 192.0.2.45\n\n");
    std::fprintf(stream, "NOTE:   The Tolvik Print Server has to be physically on the same\n");
    std::fprintf(stream, "        network segment with the server where you run the KITECAST\n");
}
