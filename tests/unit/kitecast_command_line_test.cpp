/*
 * Drives CheckCommandLine with argument vectors that start with a program name. For each it
 * compares the verdict and, for accepted lines, the tokenRing flag and the assigned address shown
 * through InetNtoa. It also captures WriteUsage's text through an in-memory stream and probes the
 * validator's octet length limit. The case order shows the checks run in sequence: serial number
 * first, then the address validator, then inet_addr.
 */
#include "kitecast/command_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/inet_address.h"

namespace {

// One command line and what CheckCommandLine must make of it; tokenRing and assigned are compared
// only when the verdict is kAccepted.
struct Case {
    std::vector<const char*> words;  // after the program name
    CommandLineVerdict verdict;
    bool tokenRing = false;
    const char* assigned = nullptr;  // dotted form of the assigned address when accepted
};

TEST(KitecastCommandLine, ChecksInOrder) {
    // The serial number must be exactly eight ASCII digits, so seven or nine digits, a letter, a
    // sign, a blank or a high byte each give kUsage. Among accepted serials some set tokenRing and
    // some do not; the rows list both kinds.
    const Case cases[] = {
        {{}, CommandLineVerdict::kUsage},
        {{"12345678"}, CommandLineVerdict::kUsage},
        {{"12345678", "192.0.2.45", "x"}, CommandLineVerdict::kUsage},
        {{"1234567", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{"123456789", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{"1234567a", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{"+1234567", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{"1234 678", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{" 1234567", "192.0.2.45"}, CommandLineVerdict::kUsage},
        {{"1234567\xb9", "192.0.2.45"}, CommandLineVerdict::kUsage},
        // The serial number is judged before the address is looked at.
        {{"1234567", "not an address"}, CommandLineVerdict::kUsage},
        {{"12345678", "1.2.3"}, CommandLineVerdict::kInvalidAddress},
        {{"12345678", "255.255.255.255"}, CommandLineVerdict::kInvalidAddress},
        {{"12345678", "192.0.2.45 "}, CommandLineVerdict::kInvalidAddress},
        // Accepted by the validator, refused by inet_addr: the usage text.
        {{"12345678", "..."}, CommandLineVerdict::kUsage},
        {{"12345678", "09.0.2.45"}, CommandLineVerdict::kUsage},
        {{"12345678", "192.0.2.45"}, CommandLineVerdict::kAccepted, false, "192.0.2.45"},
        {{"12345678", "0xC0.0.2.45"}, CommandLineVerdict::kAccepted, false, "192.0.2.45"},
        {{"12345678", "010.0.2.45"}, CommandLineVerdict::kAccepted, false, "8.0.2.45"},
        {{"03612345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"03312345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"06112345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"06512345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"05012345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"08112345", "192.0.2.45"}, CommandLineVerdict::kAccepted, true, "192.0.2.45"},
        {{"03512345", "192.0.2.45"}, CommandLineVerdict::kAccepted, false, "192.0.2.45"},
        {{"36012345", "192.0.2.45"}, CommandLineVerdict::kAccepted, false, "192.0.2.45"},
        {{"81012345", "192.0.2.45"}, CommandLineVerdict::kAccepted, false, "192.0.2.45"},
    };
    for (const Case& c : cases) {
        // argv[0] is the program name and argc counts it, so a case with two words passes argc 3;
        // an empty words vector passes argc 1.
        std::vector<const char*> argv{"kitecast"};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        std::string shown;
        // Brackets around each word make blanks and empty words visible in failure messages.
        for (const char* w : c.words) shown += std::string("[") + w + "]";
        CommandLine line;
        ASSERT_EQ(CheckCommandLine(static_cast<int>(argv.size()), argv.data(), line), c.verdict)
            << shown;
        // A refused line leaves line's fields unchecked, so they are compared only for kAccepted.
        if (c.verdict != CommandLineVerdict::kAccepted) continue;
        EXPECT_EQ(line.tokenRing, c.tokenRing) << shown;
        EXPECT_STREQ(platform::net::InetNtoa(line.assignedAddress).c_str(), c.assigned) << shown;
    }
}

TEST(KitecastCommandLine, UsageTextWordForWord) {
    char* text = nullptr;
    std::size_t size = 0;
    // open_memstream sets text and size only once the stream is flushed or closed. That is why the
    // string is built after fclose and the buffer is freed afterwards.
    std::FILE* stream = ::open_memstream(&text, &size);
    ASSERT_NE(stream, nullptr);
    WriteUsage(stream, "./kitecast");
    std::fclose(stream);
    const std::string usage(text, size);
    std::free(text);
    // Compared byte for byte, including the blank after IP_ADDRESS, the tab after "where" and the
    // two line feeds before NOTE.
    EXPECT_EQ(usage,
              "\nUsage:\t./kitecast SERIAL_NUMBER IP_ADDRESS \n"
              "\nwhere"
              "\tSERIAL_NUMBER is the 8-digit# of Tolvik Print Server\n"
              "\tIP_ADDRESS is the internet address e.g. 192.0.2.45\n\n"
              "NOTE:   The Tolvik Print Server has to be physically on the same\n"
              "        network segment with the server where you run the KITECAST\n");
}

TEST(KitecastCommandLine, CarriesTheValidatorWithItsOwnBuffer) {
    // kitecast's octet buffer holds 15 characters and the terminator: an octet of 16
    // characters is out of range, although inet_addr would read it.
    const std::string fifteen = std::string(15, '0') + ".1.1.1";
    const std::string sixteen = std::string(16, '0') + ".1.1.1";
    for (const auto& [address, verdict] :
         {std::pair{fifteen, CommandLineVerdict::kAccepted},
          std::pair{sixteen, CommandLineVerdict::kInvalidAddress}}) {
        const char* argv[] = {"kitecast", "12345678", address.c_str()};
        CommandLine line;
        EXPECT_EQ(CheckCommandLine(3, argv, line), verdict) << address;
    }
}

}  // namespace
