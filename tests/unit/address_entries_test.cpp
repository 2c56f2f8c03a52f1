/*
 * Tests the entry checks of address_entries. Check takes a serial number and an address as C
 * strings and returns one verdict: it examines the serial first, then whether an address is
 * present, then the address's form. RefusalText turns each refusing verdict into its message, and
 * BroadcastingText and StartFailedText build their texts from the given arguments.
 */
#include "kiteset/address_entries.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using address_entries::Check;
using address_entries::Verdict;

TEST(AddressEntries, ChecksInOrder) {
    struct Case {
        std::string serial;
        std::string address;
        Verdict verdict;
    };
    // By these cases, a serial passes only at exactly eight digits. Seven or nine digits, a blank,
    // a letter or a high byte in the eighth place all refuse it. The address is judged only after
    // the serial passes, so "" with "" gives the serial verdict. A trailing blank, a last part of
    // 255 or only three parts refuse the address, while a hex part such as 0xC0 is accepted.
    const Case cases[] = {
        {"", "", Verdict::kInvalidSerialNumber},  // the serial number is examined first
        {"1234567", "192.0.2.45", Verdict::kInvalidSerialNumber},
        {"123456789", "192.0.2.45", Verdict::kInvalidSerialNumber},
        {"1234 678", "192.0.2.45", Verdict::kInvalidSerialNumber},
        {"1234a678", "192.0.2.45", Verdict::kInvalidSerialNumber},
        {"1234567\xb9", "192.0.2.45", Verdict::kInvalidSerialNumber},
        {std::string(39, '1'), "192.0.2.45", Verdict::kInvalidSerialNumber},
        {"12345678", "", Verdict::kAddressMissing},
        {"12345678", "192.0.2.45 ", Verdict::kInvalidAddress},
        {"12345678", "192.0.2.255", Verdict::kInvalidAddress},
        {"12345678", "192.0.2", Verdict::kInvalidAddress},
        // kiteset carries the validator with a 20-character octet buffer.
        {"12345678", std::string(19, '0') + ".1.1.1", Verdict::kAccepted},
        {"12345678", std::string(20, '0') + ".1.1.1", Verdict::kInvalidAddress},
        {"12345678", "192.0.2.45", Verdict::kAccepted},
        {"03612345", "0xC0.0.2.45", Verdict::kAccepted},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.serial.c_str(), c.address.c_str()), c.verdict)
            << "[" << c.serial << "] [" << c.address << "]";
    }
}

TEST(AddressEntries, MessageTexts) {
    EXPECT_STREQ(address_entries::RefusalText(Verdict::kInvalidSerialNumber),
                 "Invalid Serial Number !!!");
    EXPECT_STREQ(address_entries::RefusalText(Verdict::kAddressMissing),
                 "IP Address is Missing !!!");
    EXPECT_STREQ(address_entries::RefusalText(Verdict::kInvalidAddress), "Invalid IP Address !!!");
    // kAccepted has no refusal message, so its text is null rather than an empty string.
    EXPECT_EQ(address_entries::RefusalText(Verdict::kAccepted), nullptr);
    // The address goes into the text exactly as typed, hex form included. The failure text keeps
    // two blanks between the colon and the number.
    EXPECT_EQ(address_entries::BroadcastingText("0xC0.0.2.45", "12345678"),
              "Broadcasting IP/RARP address 0xC0.0.2.45 for 12345678");
    EXPECT_EQ(address_entries::StartFailedText(2), "CreateProcess Failed :  2");
}

}  // namespace
