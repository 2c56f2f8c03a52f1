// Reading a whole file of outside input (the state file, a devices file) with a bound
// on its size, so that a wrong path (/dev/zero, a huge log) fails at once instead of
// filling the memory, and a directory is a read error rather than an empty file. Only a
// regular file is read, and opening never waits (a FIFO is refused, not waited on).
#pragma once

#include <cstddef>
#include <string>

namespace sim {

/// Largest state file read or written: 10,000 devices with some jobs each take a few
/// megabytes; a full queue of every port of every such device would not fit, and a
/// change that would make the file larger is refused like any write failure.
inline constexpr std::size_t kMaxStateFileBytes = std::size_t{64} << 20;
/// Largest devices file read: 10,000 devices take about a megabyte.
inline constexpr std::size_t kMaxDevicesFileBytes = std::size_t{16} << 20;

/// How reading a bounded file ended.
enum class FileRead { kRead, kMissing, kFailed };

/// Reads the file at `path` into `text`. kMissing when it does not exist; kFailed with
/// the reason in `error` ("cannot read PATH: Is a directory", "PATH is not a regular
/// file", "PATH is larger than N bytes") when it cannot be read whole within `limit` bytes.
FileRead ReadBoundedFile(const std::string& path, std::size_t limit, std::string& text,
                         std::string* error);

}  // namespace sim
