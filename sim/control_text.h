// The control protocol in words, for the trainer log: what a request asks, with its
// parameters ("set baud rate COM2 38400", "PostScript LPT1 on", "set parallel speed S4
// (code 3)"), and what the answer's status means ("done", "refused: bad parameter").
// Parameters outside their tables are shown as numbers: the request is told as sent.
#pragma once

#include <cstdint>
#include <string>

#include "sim/control_protocol.h"

namespace sim {

/// The command of a whole request and its parameters.
std::string DescribeControlRequest(const RecordBytes& request);

/// "done", or "refused: " and the reason.
std::string ControlStatusText(std::uint8_t status);

}  // namespace sim
