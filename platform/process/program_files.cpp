/*
 * Finds the running program's directory from the /proc/self/exe link and resolves installed data
 * paths against it. Either function gives an empty string on any failure.
 */
#include "platform/process/program_files.h"

#include <filesystem>
#include <system_error>

namespace platform::process {

std::string ProgramDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().string();
}

std::string FindProgramData(const std::string& relative) {
    const std::string directory = ProgramDirectory();
    if (directory.empty() || relative.empty()) return {};
    // Normalising removes the ".." by text alone, so /usr/bin becomes /usr/share without touching
    // the disk.
    const std::filesystem::path candidate =
        (std::filesystem::path(directory) / ".." / "share" / relative).lexically_normal();
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) return {};
    return candidate.string();
}

}  // namespace platform::process
