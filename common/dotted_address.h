// Dotted IPv4 address validator carried by kitebay, kiteset and kitecast.
//
// CheckDottedAddress judges a zero-terminated text and returns
//   0  the text is an acceptable dotted address
//   1  an octet ended by a dot lies outside 0..255, or a hexadecimal octet holds a
//      character that is not a hexadecimal digit
//   2  a decimal octet holds a character that is neither a digit, a dot nor the
//      start of a "0x"/"0X" prefix
//   3  the octet after the third dot lies outside 0..254
//   4  the text holds a number of dots other than three
// Callers treat every non-zero code alike; the codes stay distinct for tests.
//
// The scan runs left to right. At every position (not only where an octet starts) the
// two characters "0x" or "0X" mark the current octet hexadecimal; they are never part
// of the octet text, and the character right after them is taken as an octet
// character without the separator test. Characters collected before the prefix are
// part of the hexadecimal text ("10x5" is hexadecimal 15). An empty octet reads 0.
//
// Each program carries it with its own octet buffer: kitebay and kiteset compile
// CheckDottedAddress with 20 (CORVANE_OCTET_BUFFER); kitecast's 16 is named where the
// assignment checks it shares with kitectl call the scan (device/rarp/assignment_check.cpp).
// The scan itself is the template below, so that tests can run it with either size.
//
// Choices where the address rules leave room:
//  * In a hexadecimal octet every character that is not a hexadecimal digit is
//    refused with code 1, the code of the other characters a hexadecimal octet may not
//    hold. That covers white space, control characters, punctuation such as '+', '-'
//    or ':' and a '.' right after the prefix. Accepting them would let texts such as
//    "0x 5.1.1.1" or "0x-0.1.1.1" pass that no one means as an address.
//  * Bytes above 0x7F are never digits: in a decimal octet they give code 2, in a
//    hexadecimal octet code 1. Bytes are classified as unsigned values, so no
//    character classification is ever asked about a negative value.
//  * An octet longer than the buffer holds (19 or 15 characters) is never written past
//    the buffer: the extra characters are still checked one by one as above, but the
//    octet counts as out of range when it is converted, so it gives code 1 when a dot
//    ends it and code 3 when it is the last octet. A run of digits that long can only
//    spell 0..255 with many leading zeros, which no one types for an address.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

/// Checks a dotted IPv4 address text; 0 when acceptable, 1 to 4 otherwise.
/// Uses the octet buffer size that this program was built with.
int CheckDottedAddress(const char* text);

namespace dotted_address {

inline bool IsDecimalDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

inline bool IsHexDigit(unsigned char c) {
    return IsDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int DigitValue(unsigned char c) {
    if (IsDecimalDigit(c)) return c - '0';
    if (c >= 'a') return c - 'a' + 10;
    return c - 'A' + 10;
}

/// The characters of one octet as collected so far, at most BufferSize - 1 of them.
template <std::size_t BufferSize>
class OctetText {
    static_assert(BufferSize >= 2, "an octet buffer holds at least one character");

  public:
    void Clear() {
        length_ = 0;
        overflowed_ = false;
        chars_[0] = '\0';
    }

    void Append(char c) {
        if (length_ + 1 >= BufferSize) {
            overflowed_ = true;  // never written past the buffer
            return;
        }
        chars_[length_++] = c;
        chars_[length_] = '\0';
    }

    /// The value the digits spell, read in base 16 or 10; an empty text is 0.
    /// Returns 256 for anything above 255 (including an overflowed octet).
    [[nodiscard]] int Value(bool hexadecimal) const {
        if (overflowed_) return 256;
        const int base = hexadecimal ? 16 : 10;
        int value = 0;
        for (std::size_t i = 0; i < length_; ++i) {
            value = value * base + DigitValue(static_cast<unsigned char>(chars_[i]));
            if (value > 255) return 256;
        }
        return value;
    }

  private:
    std::array<char, BufferSize> chars_{};
    std::size_t length_ = 0;
    bool overflowed_ = false;
};

/// The scan with an octet buffer of BufferSize characters (terminator included).
template <std::size_t BufferSize>
int Check(const char* text) {
    const std::size_t n = std::strlen(text);
    OctetText<BufferSize> octet;
    octet.Clear();
    bool hexadecimal = false;
    int dots = 0;

    std::size_t pos = 0;
    while (pos < n) {
        auto c = static_cast<unsigned char>(text[pos]);
        const bool prefix = c == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X');
        if (prefix) {
            // The character after the prefix skips the separator and decimal tests;
            // when the prefix ends the text it is the terminator and the scan ends.
            hexadecimal = true;
            pos += 2;
            c = static_cast<unsigned char>(text[pos]);
            if (c == '\0') break;
        } else {
            if (c == '.') {
                if (octet.Value(hexadecimal) > 255) return 1;
                octet.Clear();
                hexadecimal = false;
                ++dots;
                ++pos;
                continue;
            }
            if (!hexadecimal && !IsDecimalDigit(c)) return 2;
        }
        // Octet character: only digits of the octet's base get here in a decimal octet.
        if (!IsHexDigit(c)) return 1;
        octet.Append(static_cast<char>(c));
        ++pos;
    }

    if (dots != 3) return 4;
    if (octet.Value(hexadecimal) > 254) return 3;
    return 0;
}

}  // namespace dotted_address
