#include "kiteset/address_entries.h"

#include <cstdio>
#include <cstring>

#include "common/dotted_address.h"
#include "platform/process/detached_process.h"

namespace address_entries {

Verdict Check(const char* serialNumber, const char* addressText) {
    if (std::strlen(serialNumber) != 8) return Verdict::kInvalidSerialNumber;
    for (int i = 0; i < 8; ++i) {
        // Compared as signed characters: a byte of 128 or more is below '0'.
        const auto c = static_cast<signed char>(serialNumber[i]);
        if (c < '0' || c > '9') return Verdict::kInvalidSerialNumber;
    }
    if (addressText[0] == '\0') return Verdict::kAddressMissing;
    if (CheckDottedAddress(addressText) != 0) return Verdict::kInvalidAddress;
    return Verdict::kAccepted;
}

const char* RefusalText(Verdict verdict) {
    switch (verdict) {
        case Verdict::kInvalidSerialNumber:
            return "Invalid Serial Number !!!";
        case Verdict::kAddressMissing:
            return "IP Address is Missing !!!";
        case Verdict::kInvalidAddress:
            return "Invalid IP Address !!!";
        case Verdict::kAccepted:
            break;
    }
    return nullptr;
}

int StartKitecast(const char* serialNumber, const char* addressText) {
    return platform::process::StartDetached(kKitecastPath, {serialNumber, addressText});
}

std::string BroadcastingText(const char* addressText, const char* serialNumber) {
    return std::string("Broadcasting IP/RARP address ") + addressText + " for " + serialNumber;
}

std::string StartFailedText(int error) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "CreateProcess Failed :  %d", error);
    return text.data();
}

}  // namespace address_entries
