// Text from a server, a file or a command line made safe for a terminal or a status line.
#pragma once

#include <string>
#include <string_view>

namespace device {

/// The text with every character other than printable ASCII replaced by '?'.
std::string Printable(std::string_view text);

}  // namespace device
