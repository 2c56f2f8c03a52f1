// A stand-in for a print server's control responder on TCP port 1111 of a loopback address
// of its own, for tests of kitebay's control protocol until corvane-sim takes its place.
//
// By default it behaves as a device: it answers the identity and settings commands from
// its state, applies the set commands to its state, and replies with status 0, or 1 for
// a command the test told it to refuse. A test may instead answer each request with
// bytes of its own choosing (hostile replies), close at once, or stall before replying.
// It works on the wire bytes at their offsets and shares no code with the program.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

using ControlBytes = std::array<std::uint8_t, 140>;

/// A loopback address that no fake of this process uses (nothing listens there).
std::string UnusedLoopbackAddress();

struct DeviceState {
    std::string serial = "03512345";  // model 3,5: every port present
    std::string address = "0.0.0.0";  // dotted; "" for zero
    std::string mask = "255.255.255.0";
    std::string gateway = "0.0.0.0";
    std::uint8_t speedCode = 0;
    std::array<std::uint8_t, 4> portFlags{};  // 0: Report on, PostScript off
    std::array<std::uint8_t, 2> baudCodes{6, 6};
    int restarts = 0;
};

/// What the server does with one request.
struct ReplyPlan {
    std::vector<std::uint8_t> bytes;     ///< sent as one write (may be empty)
    std::chrono::milliseconds delay{0};  ///< waited before sending
    bool closeAfter = false;             ///< close the connection after it
    bool reset = false;  ///< after the bytes, abort the connection (the client sees a reset)
};

class FakeControlServer {
  public:
    using Responder = std::function<ReplyPlan(const ControlBytes& request)>;

    /// Listens on a fresh loopback address, port 1111; Listening() says whether it could.
    FakeControlServer();
    /// Listens on `address`, port 1111.
    explicit FakeControlServer(const std::string& address);
    ~FakeControlServer();
    FakeControlServer(const FakeControlServer&) = delete;
    FakeControlServer& operator=(const FakeControlServer&) = delete;

    [[nodiscard]] bool Listening() const { return listener_ >= 0; }
    [[nodiscard]] const std::string& Address() const { return address_; }

    /// The device's state (lock-free reads are fine between exchanges).
    DeviceState State();
    void SetState(const DeviceState& state);
    /// Refuse (status 1) every request with this command code.
    void Refuse(std::uint8_t command);
    /// Answer every request with `responder` instead of the device's logic.
    void SetResponder(Responder responder);
    /// Close every connection at once (an orderly close; what arrives is dropped).
    void CloseAtOnce(bool on) { closeAtOnce_ = on; }

    /// The requests received so far, in order, and the number of connections accepted.
    std::vector<ControlBytes> Requests();
    [[nodiscard]] std::vector<std::uint8_t> Commands();
    [[nodiscard]] int Connections() const { return connections_; }
    /// Waits until at least `count` connections were accepted; false after `timeout`.
    bool WaitForConnections(int count, std::chrono::milliseconds timeout) const;
    void ClearLog();

    /// The device's reply to `request` (what the default behaviour sends).
    ReplyPlan DeviceReply(const ControlBytes& request);

  private:
    void Open(const std::string& address);
    void Serve();
    void ServeConnection(int connection);

    std::string address_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    DeviceState state_;
    std::set<std::uint8_t> refused_;
    Responder responder_;
    std::vector<ControlBytes> requests_;
    std::atomic<bool> closeAtOnce_{false};
    std::atomic<int> connections_{0};
};

}  // namespace test_support
