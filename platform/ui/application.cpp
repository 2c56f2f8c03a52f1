/*
 * Starts and ends the wxWidgets toolkit on GTK for dialog-based programs and keeps the program's
 * name and help viewer. StartUserInterface copies the arguments, names the program, starts the
 * toolkit and installs the template look; EndUserInterface undoes it, and RunDialogApplication
 * runs a program between the two. The help controller lives on the application object and is made
 * on the first contents request.
 */
#include "platform/ui/application.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/init.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/ui/template_look.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {
namespace {

// The toolkit's application object. The programs are dialog-based and have no main
// window or message loop of their own; this object only carries the toolkit's state.
class LayerApp : public wxApp {
  public:
    // No command-line parsing: the programs read their own arguments.
    bool OnInit() override { return true; }
    // The help controller is destroyed before the toolkit's own exit work runs.
    int OnExit() override {
        help.reset();
        return wxApp::OnExit();
    }
    std::unique_ptr<wxHtmlHelpController> help;
    std::string helpBook;
};

LayerApp* App() {
    return static_cast<LayerApp*>(wxTheApp);
}

std::string& Name() {
    static std::string name;
    return name;
}

// Example: /usr/bin/tool.bin gives "tool", while a name whose only dot is its first character,
// such as ".tool", is kept whole. argv[0] is used only when the link cannot be read.
std::string ProgramFileName(const char* argv0) {
    std::array<char, 4096> path{};
    // readlink writes no terminator, so one byte is left over and the length it returns bounds the
    // string.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    std::string full = n > 0 ? std::string(path.data(), static_cast<std::size_t>(n))
                             : std::string(argv0 != nullptr ? argv0 : "");
    const std::size_t slash = full.rfind('/');
    std::string file = slash == std::string::npos ? full : full.substr(slash + 1);
    const std::size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) file.resize(dot);
    return file;
}

// The arguments handed to the toolkit: it keeps pointers into them for the program's
// lifetime, and starts once a program, so they live as long as the program does.
std::vector<std::string> g_arguments;
std::vector<char*> g_argv;
bool g_started = false;

}  // namespace

bool StartUserInterface(int argc, char** argv) {
    // A second call does nothing and reports success.
    if (g_started) return true;
    Name() = ProgramFileName(argc > 0 ? argv[0] : nullptr);
    g_arguments.assign(argv, argv + argc);
    g_argv.clear();
    for (std::string& argument : g_arguments) g_argv.push_back(argument.data());
    g_argv.push_back(nullptr);
    // wxEntryStart takes the count by reference, so it gets a copy.
    int toolkitArgc = argc;

    wxApp::SetInstance(new LayerApp);
    if (!wxEntryStart(toolkitArgc, g_argv.data())) {
        std::fprintf(stderr, "%s: cannot open the display\n", Name().c_str());
        return false;
    }
    wxTheApp->SetAppName(ToToolkit(Name().c_str()));
    // On refusal the toolkit is torn down and g_started stays false, so a later call may try
    // again.
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return false;
    }
    InstallTemplateLook();
    g_started = true;
    return true;
}

void EndUserInterface() {
    if (!g_started) return;
    wxTheApp->OnExit();
    wxEntryCleanup();
    g_started = false;
}

int RunDialogApplication(int argc, char** argv, const std::function<int()>& program) {
    if (!StartUserInterface(argc, argv)) return 1;
    const int status = program();
    EndUserInterface();
    return status;
}

const std::string& ApplicationName() {
    return Name();
}

void SetHelpBook(const std::string& path) {
    if (App() == nullptr) return;
    App()->helpBook = path;
    // Dropping the controller makes the next ShowHelpContents load the new book.
    App()->help.reset();
}

bool ShowHelpContents() {
    LayerApp* app = App();
    if (app == nullptr || app->helpBook.empty()) return false;
    if (!app->help) {
        auto help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE);
        // A book that cannot be read leaves no controller, so each request tries it again.
        if (!help->AddBook(wxFileName(ToToolkit(app->helpBook.c_str())))) return false;
        app->help = std::move(help);
    }
    return app->help->DisplayContents();
}

bool IsHelpViewerOpen() {
    LayerApp* app = App();
    return app != nullptr && app->help && app->help->GetFrame() != nullptr &&
           app->help->GetFrame()->IsShown();
}

void CloseHelpViewer() {
    LayerApp* app = App();
    if (app != nullptr && app->help && app->help->GetFrame() != nullptr)
        app->help->GetFrame()->Close();
}

void ProcessPendingEvents() {
    if (wxTheApp == nullptr) return;
    // At most twenty rounds, so events that keep posting new ones cannot hold the caller forever.
    for (int round = 0; round < 20; ++round) {
        bool any = false;
        while (gtk_events_pending()) {
            gtk_main_iteration_do(FALSE);
            any = true;
        }
        if (wxTheApp->HasPendingEvents()) {
            wxTheApp->ProcessPendingEvents();
            any = true;
        }
        if (!any) break;
    }
}

}  // namespace platform::ui
