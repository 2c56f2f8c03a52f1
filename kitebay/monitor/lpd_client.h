// The line printer daemon client of the port queue monitor (RFC 1179 on TCP 515):
// the long queue state request and the remove-jobs command, one connection each.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace lpd_client {

inline constexpr std::uint16_t LPD_PORT = 515;
/// The reply buffer of one queue state request; its caller clears it.
inline constexpr std::size_t kReplyBufferSize = 200;
using ReplyBuffer = std::array<char, kReplyBufferSize>;

/// "lpt1", "lpt2", "com1", "com2" for the port numbers 1 to 4; nullptr for others.
const char* QueueName(int portNumber);

/// Asks for the long queue state of `queueName` (a four-letter queue name): sets the
/// port of `server` to 515, connects, sends 0x04, the name and a line feed in one send,
/// receives once at most 199 bytes and drops the last byte received. Returns 0 with the
/// reply text in `reply` (empty when the daemon closed without an answer), or the
/// socket error code of the step that failed.
int QueryQueueState(sockaddr_in& server, const char* queueName, ReplyBuffer& reply);

/// Removes the jobs of the port's queue: sets the port of `server` to 515, connects,
/// sends 0x05, the queue name and a line feed in one send, then receives once (at most
/// 79 bytes) and ignores the answer. True when the command was sent.
bool RemovePrintJob(sockaddr_in& server, int portNumber);

}  // namespace lpd_client
