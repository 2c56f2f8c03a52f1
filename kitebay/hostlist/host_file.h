// The host file "corvane.ini": the list of print server host names that kitebay keeps
// between runs, in the current working directory. A text file of names and nothing
// else: no header, comments or sections.
//
// Reading takes every run of characters without white space (blanks, tabs, line ends)
// as one name, in file order; duplicates stay. A name holds at most 127 characters: a
// longer run in the file is cut to its first 127 characters and the rest of the run is
// dropped (it is not taken as a further name), so that a damaged or hand-edited file
// never turns one name into two. A missing or unreadable file reads as no names.
//
// Writing puts one name per line, each followed by a line feed, in the order given.
// The user's list is never lost on the way: the names go to a new file beside the old
// one, which is flushed to disk and then renamed over it, so that a crash, a kill or a
// full disk while writing leaves the previous file whole. The new file keeps the old
// one's permissions; a host file that is a symbolic link is written through it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host_file {

/// The file's name, looked for in the current working directory.
inline constexpr const char* kFileName = "corvane.ini";
/// Longest host name taken from the file.
inline constexpr std::size_t kNameMax = 127;

/// Reads the names of the host file at `path`; no names when it cannot be read.
std::vector<std::string> Read(const std::string& path);

/// Reads the names from an open stream to its end.
std::vector<std::string> ReadStream(std::FILE* stream);

/// Replaces the host file at `path` with the names, one per line. Returns false, with
/// the previous file untouched, when the new one could not be written completely.
bool Write(const std::string& path, const std::vector<std::string>& names);

}  // namespace host_file
