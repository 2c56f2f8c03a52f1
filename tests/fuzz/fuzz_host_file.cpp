// Feeds arbitrary bytes as a host file. No name may exceed 127 characters or hold
// white space, and writing the names and reading them back gives the same names.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/host_file/host_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::FILE* stream = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (stream == nullptr) return 0;
    const std::vector<std::string> names = device::host_file::ReadStream(stream);
    std::fclose(stream);
    std::string written;
    for (const std::string& name : names) {
        if (name.empty() || name.size() > device::host_file::kNameMax) std::abort();
        if (name.find_first_of(" \t\n\v\f\r") != std::string::npos) std::abort();
        written += name + "\n";
    }
    if (written.empty()) return 0;
    std::FILE* again = ::fmemopen(written.data(), written.size(), "r");
    if (again == nullptr) return 0;
    const std::vector<std::string> reread = device::host_file::ReadStream(again);
    std::fclose(again);
    if (reread != names) std::abort();
    return 0;
}
