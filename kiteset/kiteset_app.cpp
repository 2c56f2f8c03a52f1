#include "kiteset_app.h"

#include <string>

#include "address_dlg.h"
#include "kiteset_resources.h"
#include "process/program_files.h"
#include "ui/application.h"

bool CKitesetApp::InitInstance() {
    kiteset_resources::RegisterResources();
    // Installed under <prefix>/share, and mirrored under share/ of the build tree.
    const std::string helpBook = platform::process::FindProgramData(kHelpBook);
    if (!helpBook.empty()) platform::ui::SetHelpBook(helpBook);

    CAddressDlg dlg;
    dlg.DoModal();
    return false;
}
