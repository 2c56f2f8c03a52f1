#include "kiteset/kiteset_app.h"

#include <string>

#include "kiteset/address_dlg.h"
#include "kiteset/resources/kiteset_resources.h"
#include "platform/process/program_files.h"
#include "platform/ui/application.h"

bool CKitesetApp::InitInstance() {
    kiteset_resources::RegisterResources();
    // Installed under <prefix>/share, and mirrored under share/ of the build tree.
    const std::string helpBook = platform::process::FindProgramData(kHelpBook);
    if (!helpBook.empty()) platform::ui::SetHelpBook(helpBook);

    CAddressDlg dlg;
    dlg.DoModal();
    return false;
}
