/*
 * Fixed lookup tables that translate the server's numeric codes into port sets, speed texts and
 * baud rates, and back again. Out-of-table input falls to a fixed default instead of an error.
 */
#include "device/code_tables.h"

#include <algorithm>
#include <array>
#include "device/port_number.h"

namespace device {
namespace {

struct ModelRow {
    char second;
    char third;
    PortPresence ports;
};

// Matched on the exact pair of characters: PortsOfModel('3','4') gives COM1 only, and any unlisted
// pair gives all false, leaving just LPT1.
constexpr std::array<ModelRow, 14> kModels{{
    {'2', '5', {true, false, false}},
    {'3', '0', {false, true, true}},
    {'3', '1', {false, true, true}},
    {'3', '2', {true, true, true}},
    {'3', '4', {false, true, false}},
    {'3', '5', {true, true, true}},
    {'3', '6', {true, false, false}},
    {'3', '8', {true, false, false}},
    {'4', '4', {false, true, false}},
    {'4', '5', {true, false, false}},
    {'4', '9', {true, false, false}},
    {'5', '0', {true, false, false}},
    {'6', '2', {true, true, false}},
    {'6', '5', {true, true, false}},
}};

// Indexed by speed code. SpeedCodeOfText maps each text back to its index, e.g. "S4" to 3, and
// index 0 is also the default text.
constexpr std::array<const char*, 5> kSpeedTexts{"S3", "S1", "S2", "S4", "S5"};
// Index 0 holds "9600", the text BaudText shows for code 0 or codes above 8. It matches index 6,
// the code RememberedBaudCode falls back to.
constexpr std::array<const char*, 9> kBaudTexts{"9600", "300",  "600",   "1200", "2400",
                                                "4800", "9600", "19200", "38400"};
constexpr std::array<std::uint32_t, 9> kBaudRates{0,    300,  600,   1200, 2400,
                                                  4800, 9600, 19200, 38400};

}  // namespace

const char* PortName(int portNumber) {
    static constexpr const char* kNames[] = {"LPT1", "LPT2", "COM1", "COM2"};
    return IsPortNumber(portNumber) ? PortSlot(kNames, portNumber) : nullptr;
}

int PortNumberOf(std::string_view name) {
    // ASCII-only lowering, so the match does not depend on the locale.
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const int port : kPortNumbers) {
        const std::string_view known = PortName(port);
        if (name.size() == known.size() &&
            std::equal(name.begin(), name.end(), known.begin(),
                       [&lower](char a, char b) { return lower(a) == lower(b); })) {
            return port;
        }
    }
    return 0;
}

bool PortPresence::Has(int portNumber) const {
    switch (portNumber) {
        case 1:
            return true;
        case 2:
            return lpt2;
        case 3:
            return com1;
        case 4:
            return com2;
        default:
            return false;
    }
}

PortPresence PortsOfModel(char second, char third) {
    for (const ModelRow& row : kModels) {
        if (row.second == second && row.third == third) return row.ports;
    }
    return {};
}

const char* SpeedText(std::uint8_t code) {
    return code < kSpeedTexts.size() ? kSpeedTexts[code] : kSpeedTexts[0];
}

int RememberedSpeedCode(std::uint8_t code) {
    return code < kSpeedTexts.size() ? code : 0;
}

int SpeedCodeOfText(const char* text) {
    if (text == nullptr || text[0] == '\0') return 0;
    // Only the second character is read: "S5" gives 4, and a one-character text reaches its
    // terminator here and gives 0.
    switch (text[1]) {
        case '1':
            return 1;
        case '2':
            return 2;
        case '4':
            return 3;
        case '5':
            return 4;
        default:
            return 0;
    }
}

const char* BaudText(std::uint8_t code) {
    return code >= 1 && code <= 8 ? kBaudTexts[code] : kBaudTexts[0];
}

int RememberedBaudCode(std::uint8_t code) {
    return code >= 1 && code <= 8 ? code : 6;
}

std::uint32_t BaudRateOfCode(int code) {
    return code >= 1 && code <= 8 ? kBaudRates[code] : 0;
}

std::uint16_t BaudRateOfText(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    std::uint16_t value = 0;  // arithmetic modulo 2^16: the low 16 bits of the number
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = static_cast<std::uint16_t>(value * 10U + static_cast<unsigned>(*p - '0'));
    }
    // A negative number is reduced modulo 2^16 too: "-1" gives 65535 and "70000" gives 4464.
    return negative ? static_cast<std::uint16_t>(0U - value) : value;
}

}  // namespace device
