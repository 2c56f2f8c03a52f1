// One imitated print server: its identity, settings, ports and print queues. This is
// the state that the control protocol reads and writes, the line printer daemon
// serves, and the state file keeps. What only lives while the simulator runs (sockets,
// timers, connections) belongs to the simulator, not here.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>

namespace sim {

/// The four printer ports by their numbers: 1 LPT1, 2 LPT2, 3 COM1, 4 COM2, in the order
/// the control record lists them (the numbers the control commands name them by).
enum class PortId : std::uint8_t { kLpt1 = 1, kLpt2 = 2, kCom1 = 3, kCom2 = 4 };
inline constexpr std::size_t kPortCount = 4;
/// Every port, in number order.
inline constexpr std::array<PortId, kPortCount> kAllPorts{PortId::kLpt1, PortId::kLpt2,
                                                          PortId::kCom1, PortId::kCom2};

/// The port's number, 1 to 4.
constexpr unsigned PortNumber(PortId port) {
    return static_cast<unsigned>(port);
}
/// The port of a number 1 to 4; nothing for any other number.
constexpr std::optional<PortId> PortFromNumber(std::uint32_t number) {
    if (number < 1 || number > kPortCount) return std::nullopt;
    return static_cast<PortId>(number);
}
/// Where a port stands in an array of four (LPT1 first): its number less one. Every
/// array of the four ports is indexed through this.
constexpr std::size_t PortIndex(PortId port) {
    return PortNumber(port) - 1;
}

/// Longest host, user or file name a print job keeps; longer ones are cut.
inline constexpr std::size_t kMaxJobText = 128;

/// One print job held in a port's queue.
struct PrintJob {
    std::uint32_t number = 0;   ///< job number (from the control file name, or assigned)
    std::string controlName;    ///< control file name as received ("cfA123host"), may be empty
    std::string host;           ///< host that sent it (control file line H)
    std::string user;           ///< user who sent it (control file line P)
    std::string file;           ///< file name shown (control file line N, else J, else data file)
    std::uint64_t size = 0;     ///< bytes of data to print
    std::uint64_t printed = 0;  ///< bytes printed so far
    std::int64_t received = 0;  ///< when it arrived, seconds since the epoch
    double heldSeconds = 0;     ///< seconds it has been in hand (printing) so far
};

/// Jobs one port's queue holds at most: more than any class or test sends to one
/// printer at a time, and few enough that a client cannot grow the simulator (and its
/// state file, written whole on every change) without bound. Beyond it a job is
/// refused: by the daemon's refusal byte, an admin error, or a file's error.
inline constexpr std::size_t kMaxJobsPerQueue = 100;

struct Port {
    bool present = false;
    bool report = true;       ///< Report option on (the flag byte then lacks 0x40)
    bool postscript = false;  ///< PostScript option on (flag byte 0x01)
    bool offline = false;
    bool paperOut = false;
    std::deque<PrintJob> queue;  ///< front is the job in hand

    Port() = default;
    Port(const Port&) = default;
    Port& operator=(const Port&) = default;
    // Moves are noexcept so that a vector of devices moves them as it grows instead of
    // copying every queue (std::deque's own move is not noexcept: it may allocate the
    // emptied queue's map; out of memory there ends the program, as it would on the
    // copying path).
    Port(Port&&) noexcept = default;
    Port& operator=(Port&&) noexcept = default;
    ~Port() = default;

    /// True when the queue holds kMaxJobsPerQueue jobs: the next one is refused.
    [[nodiscard]] bool QueueFull() const { return queue.size() >= kMaxJobsPerQueue; }
};

/// Addresses are held in network byte order, as they travel in the control record;
/// 0 means "none".
struct Device {
    std::string serial;                ///< exactly eight digits
    std::uint32_t address = 0;         ///< address served at; 0 while unaddressed
    std::uint32_t pendingAddress = 0;  ///< set by the control protocol, taken at restart
    std::uint32_t subnetMask = 0;
    std::uint32_t gateway = 0;
    std::uint8_t speedCode = 0;                  ///< parallel speed code 0..4
    std::array<std::uint8_t, 2> baudCode{6, 6};  ///< COM1, COM2 baud codes 1..8
    std::array<Port, kPortCount> ports{};        ///< LPT1 to COM2: reach them through port()
    bool stopped = false;                        ///< stopped through the admin interface
    std::uint32_t nextJobNumber = 1;             ///< for jobs whose control file name has no number

    Port& port(PortId id) { return ports[PortIndex(id)]; }
    [[nodiscard]] const Port& port(PortId id) const { return ports[PortIndex(id)]; }
};
static_assert(std::is_nothrow_move_constructible_v<Device>, "a growing fleet moves its devices");

}  // namespace sim
