// The configuration dialog's texts that are made from a server's values: its title and the
// connect failure message.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kitebay/config/config_messages.h"

namespace {

using device::Identity;
using device::Session;

Identity SerialBytes(const std::string& bytes) {
    Identity identity;
    std::memcpy(identity.serial.data(), bytes.data(), 8);
    return identity;
}

TEST(ConfigTexts, TitleFromTheIdentity) {
    struct Case {
        const char* name;
        std::string serialBytes;  // the eight bytes of the field
        const char* title;
    };
    const Case cases[] = {
        {"eight characters", "03512345", "Corvane host [Serial#: 03512345] Configuration"},
        {"five, then zeros", std::string("12345\0\0\0", 8),
         "Corvane host [Serial#:    12345] Configuration"},
        {"none", std::string(8, '\0'), "Corvane host [Serial#:         ] Configuration"},
        {"a zero inside",
         std::string("12\0"
                     "45678",
                     8),
         "Corvane host [Serial#:       12] Configuration"},
    };
    const Session session = Session::For("host", "192.0.2.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConfigurationTitle(session, SerialBytes(c.serialBytes)), c.title);
    }
    // The name is read within its buffer, whole, terminated or not.
    Session unterminated;
    std::memset(unterminated.serverName, 'n', sizeof unterminated.serverName);
    EXPECT_EQ(
        ConfigurationTitle(unterminated, SerialBytes("03512345")),
        "Corvane " + std::string(Session::kNameBuffer, 'n') + " [Serial#: 03512345] Configuration");
    const std::string longName(126, 'n');
    EXPECT_EQ(ConfigurationTitle(Session::For(longName, ""), SerialBytes("03512345")),
              "Corvane " + longName + " [Serial#: 03512345] Configuration");
}

TEST(ConfigTexts, ConnectFailureNamesTheServerAsTyped) {
    EXPECT_EQ(ConnectFailureMessage(Session::For("printer1", "0x7f.1.2.3")),
              "Can't Connect to printer1 \n\t at 0x7f.1.2.3 !!!");
    // Texts are cut to their buffers: 127 characters of name, 19 of address.
    const Session cut = Session::For(std::string(200, 'a'), std::string(30, '1'));
    EXPECT_EQ(ConnectFailureMessage(cut), "Can't Connect to " + std::string(127, 'a') +
                                              " \n\t at " + std::string(19, '1') + " !!!");
}

}  // namespace
