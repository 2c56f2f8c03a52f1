// The host file a fleet command reads: the one --hosts names, else the one found where
// kitebay keeps it (device::host_file::FindPlace), read as kitebay reads it (a regular
// file of at most 16 MiB).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}  // namespace CLI

namespace kitectl {

class Output;

/// The host file's path and names.
struct HostList {
    std::string path;
    std::vector<std::string> names;
};

/// The host file (`hosts`, else its place), its path put into the document as
/// "hosts_file"; none, with the exit status of the failure named (usage), when none is
/// found or it cannot be read.
/// The --hosts FILE option of a fleet command, its words written once, into `hosts`
/// (which must live as long as the command).
void AddHostsOption(CLI::App& command, std::optional<std::string>* hosts);

std::optional<HostList> ReadHostList(Output& out, const std::optional<std::string>& hosts,
                                     int* exitCode);

}  // namespace kitectl
