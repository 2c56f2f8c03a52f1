/*
 * Checks kitecast's command line and writes its usage text. CheckCommandLine needs exactly a
 * serial number and an address after the program name and passes both to the shared assignment
 * check. It fills `out` with the two texts and the check's findings whenever the serial number
 * passes.
 */
#include "kitecast/command_line.h"

#include "device/rarp/assignment_check.h"

namespace rarp = device::rarp;

CommandLineVerdict CheckCommandLine(int argc, const char* const* argv, CommandLine& out) {
    if (argc != 3) return CommandLineVerdict::kUsage;
    rarp::Assignment assignment;
    const rarp::AssignmentVerdict verdict = rarp::CheckAssignment(argv[1], argv[2], &assignment);
    // A bad serial number returns before `out` is touched; every later verdict, even a refusing
    // one, leaves `out` filled.
    if (verdict == rarp::AssignmentVerdict::kBadSerial) return CommandLineVerdict::kUsage;
    out.serialNumber = argv[1];
    out.addressText = argv[2];
    out.tokenRing = assignment.tokenRing;
    out.assignedAddress = assignment.assignedAddress;
    // An address that inet_addr could not convert counts as a usage error, unlike one the
    // validator refused.
    switch (verdict) {
        case rarp::AssignmentVerdict::kBadSerial:
        case rarp::AssignmentVerdict::kUnconvertedAddress:
            return CommandLineVerdict::kUsage;
        case rarp::AssignmentVerdict::kInvalidAddress:
            return CommandLineVerdict::kInvalidAddress;
        case rarp::AssignmentVerdict::kAccepted:
            break;
    }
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
