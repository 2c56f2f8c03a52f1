// Where the host file is, for kitectl fleet when none is named: the file kitebay would
// read in the current directory, ./corvane.ini, when there is one; else the one the
// packaged kitebay keeps, corvane.ini in $XDG_CONFIG_HOME/corvane (~/.config/corvane when
// the variable is unset, empty or not an absolute path), where its desktop entry and
// launcher start it (packaging/kitebay-launch.in). kitewatch, a service, looks only in
// its current directory (kFileName) when none is named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace device::host_file {

struct Place {
    std::string path;                 ///< the file to read; empty when none is there
    std::vector<std::string> looked;  ///< every place looked at, in order
};

/// The first of the places above where something is (whatever it is: reading it then
/// says what is wrong with it). HOME and XDG_CONFIG_HOME come from the environment.
Place FindPlace();

/// Why there is nothing to read, naming every place looked at and the option that names
/// a file: "no host file: neither ./corvane.ini nor /home/anna/.config/corvane/corvane.ini
/// is there; name one with --hosts FILE".
std::string NoPlaceText(const Place& place, std::string_view option);

}  // namespace device::host_file
