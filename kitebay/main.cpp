// kitebay: the print server administration program. Runs in the current directory, whose
// "corvane.ini" holds the list of print servers.
#include <string>

#include "kitebay/hostlist/kitebay_app.h"
#include "kitebay/resources/templates.h"
#include "platform/process/program_files.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
    return platform::ui::RunDialogApplication(argc, argv, [] {
        RegisterKitebayResources();
        // Installed under <prefix>/share, and mirrored under share/ of the build tree.
        const std::string helpBook =
            platform::process::FindProgramData("corvane/help/kitebay/kitebay.hhp");
        if (!helpBook.empty()) platform::ui::SetHelpBook(helpBook);
        CKitebayApp app;
        app.InitInstance();
        return 0;
    });
}
