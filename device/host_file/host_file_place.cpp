/*
 * Finds the host file. The current directory is tried first, then one configuration directory,
 * taken from XDG_CONFIG_HOME or else HOME, each used only when it holds an absolute path. The
 * first path where lstat finds anything is chosen, and `looked` keeps every candidate for
 * NoPlaceText to name.
 */
#include "device/host_file/host_file_place.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "device/host_file/host_file.h"

namespace device::host_file {
namespace {

// A variable that holds an absolute path, or nothing.
const char* AbsolutePath(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? value : nullptr;
}

// Anything there at all, a link that leads nowhere included.
bool SomethingAt(const std::string& path) {
    struct stat info {};
    // Any lstat failure other than ENOENT, such as EACCES, counts as something there, so reading
    // it later says what is wrong.
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

Place FindPlace() {
    Place place;
    place.looked.push_back(std::string("./") + kFileName);
    if (const char* config = AbsolutePath("XDG_CONFIG_HOME")) {
        place.looked.push_back(std::string(config) + "/corvane/" + kFileName);
    } else if (const char* home = AbsolutePath("HOME")) {
        place.looked.push_back(std::string(home) + "/.config/corvane/" + kFileName);
    }
    for (const std::string& path : place.looked) {
        if (SomethingAt(path)) {
            place.path = path;
            break;
        }
    }
    return place;
}

std::string NoPlaceText(const Place& place, std::string_view option) {
    std::string text = "no host file: ";
    if (place.looked.size() == 1) {
        text += place.looked.front() + " is not there";
    } else {
        text += "neither";
        for (std::size_t i = 0; i < place.looked.size(); ++i) {
            // With three places this gives " a, b nor c"; with two, " a nor b".
            text += (i == 0 ? " " : i + 1 < place.looked.size() ? ", " : " nor ") + place.looked[i];
        }
        text += " is there";
    }
    return text + "; name one with " + std::string(option) + " FILE";
}

}  // namespace device::host_file
