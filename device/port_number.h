// Ports by number, everywhere a port is numbered: 1 LPT1, 2 LPT2, 3 COM1, 4 COM2. What
// is kept for each port (a queue's answer, a port's options, a dialog's controls) lies in
// an array of the four ports, LPT1 first, and what is kept for each serial port in an
// array of the two, COM1 first; the helpers here find a port's element, so that no one
// works out an index by hand.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>

namespace device {

inline constexpr int kPortCount = 4;

/// Every port number in order: `for (const int port : kPortNumbers)`.
inline constexpr std::array<int, kPortCount> kPortNumbers{1, 2, 3, 4};

/// 1 to 4.
constexpr bool IsPortNumber(int number) {
    return number >= 1 && number <= kPortCount;
}

/// 1 LPT1 and 2 LPT2.
constexpr bool IsParallelPort(int portNumber) {
    return portNumber == 1 || portNumber == 2;
}

/// A port's bit in a set of ports: bit n-1 for port n.
constexpr unsigned PortBit(int portNumber) {
    assert(IsPortNumber(portNumber));
    return 1U << (portNumber - 1);
}

/// Every port in a set of ports.
inline constexpr unsigned kAllPorts = (1U << kPortCount) - 1;

/// The element of port `portNumber` (1 to 4) in an array of the four ports.
template <typename FourPorts>
constexpr auto& PortSlot(FourPorts& ports, int portNumber) {
    assert(IsPortNumber(portNumber));
    return ports[static_cast<std::size_t>(portNumber - 1)];
}

/// A serial port's number in the server's own commands: 1 COM1, 2 COM2.
constexpr int SerialNumber(int portNumber) {
    assert(portNumber == 3 || portNumber == 4);
    return portNumber - 2;
}

/// The element of serial port `portNumber` (3 COM1, 4 COM2) in an array of the two.
template <typename TwoSerialPorts>
constexpr auto& SerialSlot(TwoSerialPorts& ports, int portNumber) {
    assert(portNumber == 3 || portNumber == 4);
    return ports[static_cast<std::size_t>(portNumber - 3)];
}

}  // namespace device
