// The host file "corvane.ini": the list of print server host names that kitebay keeps
// between runs, in the current working directory, and that kitectl fleet and kitewatch
// read (host_file_place.h says where they look when none is named). A text file of
// names and nothing else: no header, comments or sections.
//
// Reading takes every run of characters without white space (blanks, tabs, line ends)
// as one name, in file order; duplicates stay. A name holds at most 127 characters: a
// longer run in the file is cut to its first 127 characters and the rest of the run is
// dropped (it is not taken as a further name), so that a damaged or hand-edited file
// never turns one name into two. A missing or unreadable file reads as no names, and so
// does one that is not a regular file (a FIFO, a device, a directory) or is larger than
// any real site's list (kRegularFileMax): reading neither waits nor grows without bound.
//
// Writing puts one name per line, each followed by a line feed, in the order given.
// The user's list is never lost on the way: the names go to a new file beside the old
// one, which is flushed to disk and then renamed over it, so that a crash, a kill or a
// full disk while writing leaves the previous file whole. The new file keeps the old
// one's permissions and, where the user may give it, its group.
//
// A host file that is a symbolic link is written through it (people keep their list
// elsewhere and link it), but only to a file of the user's own: writing is refused, and
// the file left as it is, when the file the links finally lead to is not a regular file
// owned by the user running the program, or when a link on the way belongs to someone
// else and lies in a directory that is sticky or writable by all (where anybody could
// have planted it).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace device::host_file {

/// The file's name, looked for in the current working directory.
inline constexpr const char* kFileName = "corvane.ini";
/// Longest host name taken from the file.
inline constexpr std::size_t kNameMax = 127;

/// Reads the names of the host file at `path`; no names when ReadRegularFile would not
/// read it.
std::vector<std::string> Read(const std::string& path);

/// Reads the names from an open stream to its end.
std::vector<std::string> ReadStream(std::FILE* stream);

/// Reads the names of a host file's bytes (read by the caller, e.g. from standard input).
std::vector<std::string> ReadText(std::string_view bytes);

/// The most ReadRegularFile reads: about a million names of 16 characters.
inline constexpr std::size_t kRegularFileMax = std::size_t{16} * 1024 * 1024;

/// For the programs that must tell a missing host file from an empty one: reads the names
/// of the file at `path` only when it is a regular file of at most kRegularFileMax bytes.
/// It is opened without waiting (a FIFO would wait for a writer), a larger file is refused
/// before it is read, and the read stops past that size, so a file growing meanwhile
/// cannot grow it. False, with the reason in `reason` ("not a regular file", "larger than
/// 16 MiB" or the system's text), otherwise.
bool ReadRegularFile(const std::string& path, std::vector<std::string>* names, std::string* reason);

enum class WriteResult {
    kWritten,  ///< the names are in the file, durably
    kRefused,  ///< the path leads somewhere it is not safe to write (see above)
    kFailed,   ///< the new file could not be written completely
};

/// Replaces the host file at `path` with the names, one per line. Unless the result is
/// kWritten, the previous file is untouched. `refusedTarget`, when given, receives the
/// file that a refusal concerns.
WriteResult Write(const std::string& path, const std::vector<std::string>& names,
                  std::string* refusedTarget = nullptr);

}  // namespace device::host_file
