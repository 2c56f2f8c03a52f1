// A TCP server for client tests: listens on one address and port, and for each
// connection reads the request (up to `requestSize` bytes, or what arrives before the
// client stops sending for a moment), records it, and answers with what the script
// gives for it. Runs on a thread of its own until destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class ScriptedServer {
public:
    /// What to do with one connection: the answer to send, and whether to close
    /// without sending anything.
    struct Answer {
        std::string bytes;
        bool closeSilently = false;
        bool reset = false;  ///< abort the connection instead (the client sees a reset)
    };
    using Script = std::function<Answer(const std::string& request)>;

    ScriptedServer(std::string address, std::uint16_t port, std::size_t requestSize,
                   Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    /// True when the server listens.
    [[nodiscard]] bool Listening() const { return listenFd_ >= 0; }
    /// The error that kept it from listening.
    [[nodiscard]] const std::string& Error() const { return error_; }
    /// Every request received so far, in order.
    [[nodiscard]] std::vector<std::string> Requests() const;
    /// Waits until `count` requests have been recorded (at most 5 s), then Requests().
    [[nodiscard]] std::vector<std::string> WaitForRequests(std::size_t count) const;

private:
    void Serve();

    std::size_t requestSize_;
    Script script_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

/// A loopback address of its own for a test: 127.<a>.<b>.<c> from a tag and the
/// test process id, so that tests of one binary and of several binaries differ.
std::string UniqueLoopbackAddress(int tag);

}  // namespace test_support
