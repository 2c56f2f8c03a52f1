// The protocol side of one connection: bytes in, bytes out, and what the connection
// should do next. Handlers know no sockets; the simulator moves the bytes.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace sim {

enum class HandlerStep {
    kContinue,         ///< keep reading
    kCloseAfterFlush,  ///< send what is queued, then close
    kCloseNow,         ///< close at once, dropping what is queued
};

class ConnectionHandler {
  public:
    virtual ~ConnectionHandler() = default;
    /// Takes bytes received; appends bytes to send to `out`.
    virtual HandlerStep Feed(std::string_view in, std::string& out) = 0;
    /// The peer closed its sending side.
    virtual HandlerStep EndOfInput(std::string& out) = 0;
    /// The deadline of Timeout() passed without a byte.
    virtual HandlerStep Expired(std::string& out) = 0;
    /// How long the handler waits for its next byte from now.
    [[nodiscard]] virtual std::chrono::milliseconds Timeout() const = 0;
    /// True once a whole request has arrived (a record, a command line). Until then the
    /// simulator gives the connection only a short time (the request deadline).
    [[nodiscard]] virtual bool HasRequest() const = 0;
    /// True while part of a request has arrived and the rest of it is awaited.
    [[nodiscard]] virtual bool MidRequest() const { return false; }
};

}  // namespace sim
