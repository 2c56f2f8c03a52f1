// kitebay: the print server administration program. Runs in the current directory, whose
// "corvane.ini" holds the list of print servers.
#include <unistd.h>

#include <array>
#include <string>

#include "kitebay_app.h"
#include "templates.h"
#include "ui/application.h"

namespace {

// The help book lies in share/kitebay/help beside the program's bin directory, in the
// build tree as in an installation.
std::string HelpBookPath() {
    std::array<char, 4096> path{};
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return {};
    std::string directory(path.data(), static_cast<std::size_t>(n));
    directory.resize(directory.rfind('/') + 1);
    return directory + "../share/kitebay/help/kitebay.hhp";
}

}  // namespace

int main(int argc, char** argv) {
    return platform::ui::RunDialogApplication(argc, argv, [] {
        RegisterKitebayResources();
        platform::ui::SetHelpBook(HelpBookPath());
        theApp.InitInstance();
        return 0;
    });
}
