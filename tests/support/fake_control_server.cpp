/*
 * Emulates a device's control service over TCP for tests. Open binds a loopback address on port
 * 1111 and starts one thread running Serve, which accepts connections one at a time and hands each
 * to ServeConnection. Each 140-byte request is logged, then answered either by the test's
 * responder or by DeviceReply, which reads and updates state_. state_, refused_, responder_ and
 * requests_ are shared between the test thread and the server thread under mutex_, while
 * connections_ and closeAtOnce_ are atomics. A byte written to the wake pipe makes every poll in
 * the server thread return, which is how the destructor stops it.
 */
#include "tests/support/fake_control_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {
namespace {

constexpr std::uint16_t kControlPort = 1111;

// Shared by the constructor and UnusedLoopbackAddress, so successive calls get different last
// octets.
int g_nextAddress = 1;

// 127.a.b.c: a and b from the process id, c from a counter, so that test processes
// running side by side pick different addresses. The second octet 255 is never listened
// on by a fake.
std::string LoopbackAddress(int n) {
    const int pid = static_cast<int>(::getpid());
    // For pid 12345 and n = 1: (12345/250)%128 = 49 gives 113, 12345%250+1 = 96, and 1%250+2 = 3,
    // so the result is 127.113.96.3. The second octet stays within 64..191 and the last within
    // 2..251.
    return "127." + std::to_string(64 + (pid / 250) % 128) + "." + std::to_string(pid % 250 + 1) +
           "." + std::to_string(n % 250 + 2);
}

std::uint32_t AddressBytes(const std::string& dotted) {
    in_addr a{};
    if (dotted.empty() || ::inet_pton(AF_INET, dotted.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

std::string Dotted(std::uint32_t networkOrder) {
    in_addr a{};
    a.s_addr = networkOrder;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Decodes a big-endian 32-bit field; the bytes 00 00 25 80 give 9600.
std::uint32_t ReadBig(const ControlBytes& r, std::size_t at) {
    return (std::uint32_t{r[at]} << 24) | (std::uint32_t{r[at + 1]} << 16) |
           (std::uint32_t{r[at + 2]} << 8) | r[at + 3];
}

// Copies four bytes unchanged, so an address field already in network order can go straight to
// s_addr and back.
std::uint32_t ReadRaw(const ControlBytes& r, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, &r[at], 4);
    return v;
}

void WriteRaw(ControlBytes& r, std::size_t at, std::uint32_t v) {
    std::memcpy(&r[at], &v, 4);
}

bool SendAll(int s, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; after a
        // partial send, the loop continues from where it stopped.
        const ssize_t sent = ::send(s, data, n, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

}  // namespace

std::string UnusedLoopbackAddress() {
    // A second octet of 255 lies outside the range LoopbackAddress produces, so no fake of this
    // process listens here; the counter keeps repeated calls different.
    return "127.255." + std::to_string(::getpid() % 250 + 1) + "." +
           std::to_string(g_nextAddress++ % 250 + 2);
}

// Tries up to 50 addresses and stops at the first one Open manages to listen on; if all of them
// fail, Listening() stays false.
FakeControlServer::FakeControlServer() {
    // An address in use (by another test process) is skipped.
    for (int attempt = 0; attempt < 50 && listener_ < 0; ++attempt)
        Open(LoopbackAddress(g_nextAddress++));
}

FakeControlServer::FakeControlServer(const std::string& address) {
    Open(address);
}

void FakeControlServer::Open(const std::string& address) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return;
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kControlPort);
    at.sin_addr.s_addr = AddressBytes(address);
    if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, 16) != 0) {
        ::close(s);
        return;
    }
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(s);
        return;
    }
    // listener_ is set only after every step has succeeded, so Listening() and the destructor see
    // a server only when its thread was started.
    listener_ = s;
    address_ = address;
    // The thread keeps this pointer, which is why copying the server is deleted.
    thread_ = std::thread([this] { Serve(); });
}

FakeControlServer::~FakeControlServer() {
    if (listener_ < 0) return;
    const char stop = 'x';
    // Any byte on the wake pipe makes Serve or ServeConnection return, so join cannot hang on a
    // blocked poll or a reply delay.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &stop, 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

DeviceState FakeControlServer::State() {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it while the server thread goes on changing state_.
    return state_;
}

void FakeControlServer::SetState(const DeviceState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void FakeControlServer::Refuse(std::uint8_t command) {
    std::lock_guard lock(mutex_);
    refused_.insert(command);
}

void FakeControlServer::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

std::vector<ControlBytes> FakeControlServer::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::uint8_t> FakeControlServer::Commands() {
    std::vector<std::uint8_t> commands;
    // Byte 8 of each request is its command code.
    for (const ControlBytes& r : Requests()) commands.push_back(r[8]);
    return commands;
}

bool FakeControlServer::WaitForConnections(int count, std::chrono::milliseconds timeout) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // connections_ is atomic, so this checks it every 2 ms without taking the mutex.
    while (connections_ < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void FakeControlServer::ClearLog() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    connections_ = 0;
}

ReplyPlan FakeControlServer::DeviceReply(const ControlBytes& request) {
    std::lock_guard lock(mutex_);
    // The reply starts as a copy of the request. Byte 9 becomes the status (1 for refused, 0 for
    // done), and only the fields a command returns are overwritten.
    ControlBytes reply = request;
    const std::uint8_t command = request[8];
    const bool refused = refused_.count(command) != 0;
    reply[9] = refused ? 1 : 0;
    if (!refused) {
        switch (command) {
            case 1:
                // The address fields are copied raw because they travel in network byte order, at
                // offsets 12, 20 and 28 for commands 1, 3 and 5.
                state_.address = Dotted(ReadRaw(request, 12));
                break;
            case 3:
                state_.mask = Dotted(ReadRaw(request, 20));
                break;
            case 5:
                state_.gateway = Dotted(ReadRaw(request, 28));
                break;
            case 10: {
                // With port 1 or 2 and a rate found in the table, that port's code is set to the
                // rate's index; for example, port 1 at 9600 sets baudCodes[0] to 6. Any other port
                // or rate leaves the state unchanged, and the status is still 0.
                const std::uint32_t port = ReadBig(request, 12);
                const std::uint32_t rate = ReadBig(request, 16);
                static constexpr std::uint32_t kRates[] = {0,    300,  600,   1200, 2400,
                                                           4800, 9600, 19200, 38400};
                for (std::uint8_t code = 1; code <= 8; ++code) {
                    if (kRates[code] == rate && (port == 1 || port == 2))
                        state_.baudCodes[port - 1] = code;
                }
                break;
            }
            case 15:
                ++state_.restarts;
                break;
            case 21:
                state_.speedCode = static_cast<std::uint8_t>(ReadBig(request, 16));
                break;
            case 22:
                // Reports the state at fixed offsets: speed at 65, the four port flag bytes at
                // 70..73, address, mask and gateway at 92, 100 and 108, and the baud codes at 132
                // and 133.
                reply[65] = state_.speedCode;
                for (std::size_t i = 0; i < 4; ++i) reply[70 + i] = state_.portFlags[i];
                WriteRaw(reply, 92, AddressBytes(state_.address));
                WriteRaw(reply, 100, AddressBytes(state_.mask));
                WriteRaw(reply, 108, AddressBytes(state_.gateway));
                reply[132] = state_.baudCodes[0];
                reply[133] = state_.baudCodes[1];
                break;
            case 23:
                // The serial fills bytes 0..7 over the copied header; it is padded with zeros when
                // shorter than eight characters and cut off at eight.
                for (std::size_t i = 0; i < 8; ++i) {
                    reply[i] =
                        i < state_.serial.size() ? static_cast<std::uint8_t>(state_.serial[i]) : 0;
                }
                break;
            case 24: {
                const std::uint32_t port = ReadBig(request, 12);
                if (port >= 1 && port <= 4) {
                    auto& flags = state_.portFlags[port - 1];
                    // A value of 1 sets bit 0x01 of the port's flags; any other value clears it.
                    flags = static_cast<std::uint8_t>(ReadBig(request, 16) == 1 ? (flags | 0x01)
                                                                                : (flags & ~0x01));
                }
                break;
            }
            case 26: {
                const std::uint32_t port = ReadBig(request, 12);
                if (port >= 1 && port <= 4) {
                    auto& flags = state_.portFlags[port - 1];
                    // The sense is reversed here: a value of 128 clears bit 0x40, and any other
                    // value sets it.
                    flags = static_cast<std::uint8_t>(ReadBig(request, 16) == 128 ? (flags & ~0x40)
                                                                                  : (flags | 0x40));
                }
                break;
            }
            default:
                // An unknown command code gets status 1 even when it was not refused.
                reply[9] = 1;
                break;
        }
    }
    return ReplyPlan{std::vector<std::uint8_t>(reply.begin(), reply.end())};
}

void FakeControlServer::Serve() {
    for (;;) {
        pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake pipe is checked before the listener, so a stop request wins over a pending
        // connection.
        if ((entries[1].revents & POLLIN) != 0) return;
        if ((entries[0].revents & POLLIN) == 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++connections_;
        // Connections are served one at a time on this thread; the next accept waits until this
        // one ends.
        ServeConnection(connection);
        ::close(connection);
    }
}

void FakeControlServer::ServeConnection(int connection) {
    if (closeAtOnce_) {
        // End the connection from this side at once; what the client sends is read and
        // dropped, so that it sees an orderly close (not a reset).
        ::shutdown(connection, SHUT_WR);
        std::uint8_t scratch[256];
        for (;;) {
            pollfd entries[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            // Each wait is bounded by 10 s and by the wake pipe; end of file or an error from recv
            // ends the connection.
            if (::poll(entries, 2, 10000) <= 0 || (entries[1].revents & POLLIN) != 0) return;
            if (::recv(connection, scratch, sizeof scratch, 0) <= 0) return;
        }
    }
    for (;;) {
        // One request: 140 bytes, however they arrive; the client's close ends it.
        ControlBytes request{};
        std::size_t have = 0;
        // A request is exactly 140 bytes, gathered over as many recv calls as needed. If the peer
        // closes or stays silent for 10 s partway through, the partial request is dropped without
        // a reply or a log entry.
        while (have < request.size()) {
            pollfd entries[2] = {{connection, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(entries, 2, 10000) <= 0 || (entries[1].revents & POLLIN) != 0) return;
            const ssize_t n = ::recv(connection, request.data() + have, request.size() - have, 0);
            if (n <= 0) return;
            have += static_cast<std::size_t>(n);
        }
        Responder responder;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // The responder is copied and then called outside the lock, so a responder may itself
            // call DeviceReply or the other locking methods without deadlock.
            responder = responder_;
        }
        const ReplyPlan plan = responder ? responder(request) : DeviceReply(request);
        if (plan.delay.count() > 0) {
            pollfd entry{wake_[0], POLLIN, 0};
            // The delay is a poll on the wake pipe, so destruction cuts it short and ends the
            // connection.
            if (::poll(&entry, 1, static_cast<int>(plan.delay.count())) > 0) return;
        }
        if (!plan.bytes.empty() && !SendAll(connection, plan.bytes.data(), plan.bytes.size()))
            return;
        if (plan.reset) {
            // A linger time of zero makes the close in Serve send a reset rather than an orderly
            // end.
            const linger abort{1, 0};
            ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            return;
        }
        // Otherwise the loop waits for the next request on the same connection.
        if (plan.closeAfter) return;
    }
}

}  // namespace test_support
