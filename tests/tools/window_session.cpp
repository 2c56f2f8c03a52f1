// window-session: drives the windows of another program on an X display as a user would,
// with the mouse and the keyboard (XTest), and takes pictures of them. For demos of the
// windowed programs on a virtual display.
//
//   window-session STEP...
//
// Steps, run in order (a window is named by the beginning of its title):
//   wait TITLE [SECONDS]               until such a window is on the screen (default 20 s)
//   gone TITLE [SECONDS]               until no such window is on the screen
//   click TITLE CX CY X Y              a click at X,Y in dialog units of that window, a
//                                      dialog whose template is CX by CY dialog units
//   key NAME                           presses and releases a key (an X keysym name:
//                                      Return, Escape, Tab, Down, space, ...)
//   shot TITLE FILE [BELOW]            a PNG picture of that window with its frame, and
//                                      BELOW more pixels under it (for a dropped-down list)
//   pause MILLISECONDS
// Every step waits for the programs to settle afterwards. The path of each picture is
// printed; a step that fails ends the session with status 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Display* g_display = nullptr;
constexpr auto kSettle = 400ms;

std::string Title(Window w) {
    char* name = nullptr;
    std::string title;
    if (XFetchName(g_display, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

bool Viewable(Window w) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(g_display, w, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// The first viewable window below `top` (depth first) whose title begins with `prefix`.
Window Find(Window top, const std::string& prefix) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(g_display, top, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = count; i-- > 0 && found == 0;) {  // topmost first
        const std::string title = Title(children[i]);
        if (!title.empty() && title.rfind(prefix, 0) == 0 && Viewable(children[i])) {
            found = children[i];
        } else {
            found = Find(children[i], prefix);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

Window FindWindow(const std::string& prefix) {
    XSync(g_display, False);
    return Find(DefaultRootWindow(g_display), prefix);
}

bool Until(const std::function<bool()>& condition, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

void Settle() {
    XSync(g_display, False);
    std::this_thread::sleep_for(kSettle);
}

// The window's client area on the screen.
bool ClientArea(Window w, int* x, int* y, int* width, int* height) {
    Window root = 0;
    int wx = 0;
    int wy = 0;
    unsigned ww = 0;
    unsigned wh = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (XGetGeometry(g_display, w, &root, &wx, &wy, &ww, &wh, &border, &depth) == 0) return false;
    Window child = 0;
    XTranslateCoordinates(g_display, w, root, 0, 0, x, y, &child);
    *width = static_cast<int>(ww);
    *height = static_cast<int>(wh);
    return true;
}

// The window's frame: its ancestor that is a child of the root (itself without a window
// manager).
Window Frame(Window w) {
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(g_display, w, &root, &parent, &children, &count) == 0) return w;
        if (children != nullptr) XFree(children);
        if (parent == root || parent == 0) return w;
        w = parent;
    }
}

bool Click(const std::string& title, int cx, int cy, int duX, int duY) {
    const Window w = FindWindow(title);
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (w == 0 || cx <= 0 || cy <= 0 || !ClientArea(w, &x, &y, &width, &height)) return false;
    const int px = x + duX * width / cx;
    const int py = y + duY * height / cy;
    XTestFakeMotionEvent(g_display, DefaultScreen(g_display), px, py, CurrentTime);
    XSync(g_display, False);
    std::this_thread::sleep_for(50ms);
    XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
    Settle();
    return true;
}

bool Key(const std::string& name) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = sym != NoSymbol ? XKeysymToKeycode(g_display, sym) : 0;
    if (code == 0) return false;
    XTestFakeKeyEvent(g_display, code, True, CurrentTime);
    XTestFakeKeyEvent(g_display, code, False, CurrentTime);
    Settle();
    return true;
}

bool Shot(const std::string& title, const std::string& file, int below) {
    const Window w = FindWindow(title);
    if (w == 0) return false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (!ClientArea(Frame(w), &x, &y, &width, &height)) return false;
    const int screenHeight = DisplayHeight(g_display, DefaultScreen(g_display));
    height = std::min(height + below, screenHeight - y);
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, width, height);
    if (picture == nullptr) return false;
    const bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr) != FALSE;
    g_object_unref(picture);
    if (saved) std::printf("%s\n", file.c_str());
    return saved;
}

int Usage() {
    std::fprintf(stderr, "usage: window-session STEP... (see the source's head for the steps)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "window-session: no display\n");
        return 2;
    }
    g_display = gdk_x11_get_default_xdisplay();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(g_display, &event, &error, &major, &minor) == 0) {
        std::fprintf(stderr, "window-session: the display has no XTest extension\n");
        return 2;
    }
    const std::vector<std::string> words(argv + 1, argv + argc);
    std::size_t i = 0;
    const auto next = [&]() -> const std::string* {
        return i < words.size() ? &words[i++] : nullptr;
    };
    const auto optionalNumber = [&](double fallback) {
        if (i < words.size() && !words[i].empty() &&
            words[i].find_first_not_of("0123456789.") == std::string::npos) {
            return std::atof(words[i++].c_str());
        }
        return fallback;
    };
    while (i < words.size()) {
        const std::string& step = words[i++];
        bool ok = false;
        if (step == "wait" || step == "gone") {
            const std::string* title = next();
            if (title == nullptr) return Usage();
            const double seconds = optionalNumber(20);
            const bool present = step == "wait";
            ok = Until([&] { return (FindWindow(*title) != 0) == present; }, seconds);
            if (ok) Settle();
        } else if (step == "click") {
            const std::string* title = next();
            int numbers[4] = {};
            for (int& number : numbers) {
                const std::string* value = next();
                if (value == nullptr) return Usage();
                number = std::atoi(value->c_str());
            }
            if (title == nullptr) return Usage();
            ok = Click(*title, numbers[0], numbers[1], numbers[2], numbers[3]);
        } else if (step == "key") {
            const std::string* name = next();
            if (name == nullptr) return Usage();
            ok = Key(*name);
        } else if (step == "shot") {
            const std::string* title = next();
            const std::string* file = next();
            if (title == nullptr || file == nullptr) return Usage();
            ok = Shot(*title, *file, static_cast<int>(optionalNumber(0)));
        } else if (step == "pause") {
            const std::string* ms = next();
            if (ms == nullptr) return Usage();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms->c_str())));
            ok = true;
        } else {
            return Usage();
        }
        if (!ok) {
            std::fprintf(stderr, "window-session: step \"%s\" failed\n", step.c_str());
            return 1;
        }
    }
    return 0;
}
