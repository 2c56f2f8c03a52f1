// kiteset: gives a Corvane print server its address by starting kitecast.
#include "kiteset/kiteset_app.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
    // Whatever the dialog's outcome (kitecast started, failed to start, or cancelled),
    // the program ends with status 0 once its dialog closes.
    return platform::ui::RunDialogApplication(argc, argv, [] {
        CKitesetApp app;
        app.InitInstance();
        return 0;
    });
}
