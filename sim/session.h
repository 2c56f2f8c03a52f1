// The protocol side of one connection: bytes in, bytes out, and what the connection
// should do next. Sessions know no sockets; the simulator moves the bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sim {

enum class SessionStep {
    kContinue,         ///< keep reading
    kCloseAfterFlush,  ///< send what is queued, then close
    kCloseNow,         ///< close at once, dropping what is queued
};

class Session {
  public:
    virtual ~Session() = default;
    /// Takes bytes received; appends bytes to send to `out`.
    virtual SessionStep Feed(std::string_view in, std::string& out) = 0;
    /// The peer closed its sending side.
    virtual SessionStep EndOfInput(std::string& out) = 0;
    /// The deadline of Timeout() passed without a byte.
    virtual SessionStep Expired(std::string& out) = 0;
    /// How long the session waits for its next byte from now.
    [[nodiscard]] virtual std::chrono::milliseconds Timeout() const = 0;
    /// True once a whole request has arrived (a record, a command line). Until then the
    /// simulator gives the connection only a short time (the request deadline).
    [[nodiscard]] virtual bool HasRequest() const = 0;
};

}  // namespace sim
