// The servers of `kitectl fleet`: the names of the host file, read as kitebay reads it,
// each made a target as HOST is (an address checked, a name looked up). The file is read
// only when it is a regular file, and at most kHostFileMax bytes of it.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kitectl {

inline constexpr std::size_t kMebibyte = std::size_t{1024} * 1024;
/// The most a host file may hold: some 500,000 names of 16 characters.
inline constexpr std::size_t kHostFileMax = 8 * kMebibyte;

struct FleetHost {
    std::string name;  ///< as the file has it
    bool usable = false;
    std::string address;  ///< dotted decimal, when it can be asked
    std::string why;      ///< why it cannot be asked, when it cannot
};

struct FleetHosts {
    std::vector<FleetHost> hosts;        ///< in file order
    std::vector<sockaddr_in> addresses;  ///< of the usable hosts, in file order
};

/// Reads the host file at `path`; false, with the reason in `why`, when it cannot be
/// opened, is not a regular file, is larger than kHostFileMax or cannot be read.
bool ReadFleetHosts(const std::string& path, FleetHosts* fleet, std::string* why);

}  // namespace kitectl
