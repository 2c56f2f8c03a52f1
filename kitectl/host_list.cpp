#include "kitectl/host_list.h"

#include <CLI/CLI.hpp>

#include "device/host_file/host_file.h"
#include "device/host_file/host_file_place.h"
#include "device/printable.h"
#include "kitectl/exit_codes.h"
#include "kitectl/output.h"

namespace kitectl {

std::optional<HostList> ReadHostList(Output& out, const std::optional<std::string>& hosts,
                                     int* exitCode) {
    std::string path;
    if (hosts) {
        path = *hosts;
    } else {
        const device::host_file::Place place = device::host_file::FindPlace();
        if (place.path.empty()) {
            *exitCode =
                out.Fail(kUsage, "usage",
                         device::Printable(device::host_file::NoPlaceText(place, "--hosts")));
            return std::nullopt;
        }
        path = place.path;
    }
    std::vector<std::string> names;
    std::string why;
    if (!device::host_file::ReadRegularFile(path, &names, &why)) {
        *exitCode = out.Fail(kUsage, "usage",
                             "cannot read the host file '" + device::Printable(path) + "': " + why);
        return std::nullopt;
    }
    out.Document()["hosts_file"] = path;
    return HostList{path, std::move(names)};
}

void AddHostsOption(CLI::App& command, std::optional<std::string>* hosts) {
    command
        .add_option_function<std::string>(
            "--hosts", [hosts](const std::string& path) { *hosts = path; },
            "Host file (default ./corvane.ini, else kitebay's in ~/.config/corvane)")
        ->type_name("FILE");
}

}  // namespace kitectl
