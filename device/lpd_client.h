// The line printer daemon client (RFC 1179 on TCP 515): the long queue state request
// and the remove-jobs command, one connection each.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "device/session.h"

namespace device {

inline constexpr std::uint16_t kLpdPort = 515;
/// The reply buffer of one queue state request; its caller clears it.
inline constexpr std::size_t kReplyBufferSize = 200;
using ReplyBuffer = std::array<char, kReplyBufferSize>;
/// The most one queue state request receives: one byte less than its buffer.
inline constexpr std::size_t kQueueReceiveMax = kReplyBufferSize - 1;
/// The most the answer to a remove-jobs command is read (and then not looked at).
inline constexpr std::size_t kRemoveAnswerMax = 79;

/// The first byte of a daemon command.
inline constexpr std::uint8_t kLpdLongQueueState = 0x04;
inline constexpr std::uint8_t kLpdRemoveJobs = 0x05;

/// A 6-byte request: the command byte, the four letters of the queue, a line feed.
using LpdRequest = std::array<char, 6>;
LpdRequest MakeLpdRequest(std::uint8_t command, const char* queueName);

/// "lpt1", "lpt2", "com1", "com2" for the port numbers 1 to 4; nullptr for others.
const char* QueueName(int portNumber);

/// Makes the text of a queue state reply from what one receive brought: the last byte
/// received (normally the line feed) is dropped, whatever it is; `received` counts the
/// bytes at the start of `reply`, whose rest is zero.
void EndQueueReply(ReplyBuffer& reply, std::size_t received);

/// Asks for the long queue state of `queueName` (a four-letter queue name): connects to
/// port 515 of the session's address, sends the request in one send, receives once at
/// most 199 bytes and ends the text (EndQueueReply). Each step is bounded by the
/// session's time limit. Returns 0 with the reply text in `reply` (empty when the daemon
/// closed without an answer), or the socket error code of the step that failed.
int QueryQueueState(const Session& session, const char* queueName, ReplyBuffer& reply);

/// Removes the jobs of the port's queue: connects to port 515 of the session's address,
/// sends the remove-jobs request in one send, then receives once (at most 79 bytes) and
/// ignores the answer. True when the command was sent.
bool RemovePrintJob(const Session& session, int portNumber);

}  // namespace device
