// The shared checks of an assignment, as kitectl tells their outcomes apart: the serial
// number is judged before the address, and the validator's refusal differs from
// inet_addr's.
#include "device/rarp/assignment_check.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/net/inet_address.h"

namespace {

using device::rarp::AssignmentVerdict;

TEST(RarpAssignmentCheck, JudgesTheSerialFirstThenTheAddressTwice) {
    struct Case {
        const char* serial;
        const char* address;
        AssignmentVerdict verdict;
        bool tokenRing;
        const char* assigned;  // dotted, when accepted
    };
    const Case cases[] = {
        {"1234567", "no address", AssignmentVerdict::kBadSerial, false, nullptr},
        {"", "192.0.2.45", AssignmentVerdict::kBadSerial, false, nullptr},
        {"03612345", "192.0.2.255", AssignmentVerdict::kInvalidAddress, true, nullptr},
        {"12345678", "...", AssignmentVerdict::kUnconvertedAddress, false, nullptr},
        {"12345678", "09.0.2.45", AssignmentVerdict::kUnconvertedAddress, false, nullptr},
        {"08112345", "0xC0.0.2.045", AssignmentVerdict::kAccepted, true, "192.0.2.37"},
        {"12345678", "010.0.2.45", AssignmentVerdict::kAccepted, false, "8.0.2.45"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serial) + " " + c.address);
        device::rarp::Assignment checked;
        ASSERT_EQ(device::rarp::CheckAssignment(c.serial, c.address, &checked), c.verdict);
        // checked is read only past the serial stage; the kInvalidAddress case shows tokenRing is
        // set even when the address is refused.
        if (c.verdict == AssignmentVerdict::kBadSerial) continue;
        EXPECT_EQ(checked.tokenRing, c.tokenRing);
        if (c.assigned != nullptr) {
            // inet_addr reads each part in C base notation, so 0xC0 is 192, 045 is 37 and 010 is
            // 8; InetNtoa prints the result in plain dotted decimal.
            EXPECT_STREQ(platform::net::InetNtoa(checked.assignedAddress).c_str(), c.assigned);
        }
    }
}

}  // namespace
