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
//   shot TITLE FILE                    a PNG picture of that window with its frame, and
//                                      of the lists and menus dropped down from it as they
//                                      show on the screen (the pop-up windows that meet it;
//                                      what lies beside them is transparent)
//   pause MILLISECONDS
// Every step waits for the programs to settle afterwards. The path of each picture is
// printed; a step that fails ends the session with status 1.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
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

struct Box {
    int left = 0;
    int top = 0;
    int right = 0;   // one past
    int bottom = 0;  // one past
    [[nodiscard]] bool Meets(const Box& other) const {
        return left <= other.right && other.left <= right && top <= other.bottom &&
               other.top <= bottom;
    }
    void Take(const Box& other) {
        left = std::min(left, other.left);
        top = std::min(top, other.top);
        right = std::max(right, other.right);
        bottom = std::max(bottom, other.bottom);
    }
};

std::optional<Box> BoxOf(Window w) {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    if (!ClientArea(w, &x, &y, &width, &height)) return std::nullopt;
    return Box{x, y, x + width, y + height};
}

// The window's frame, then every pop-up (a viewable override-redirect window: a
// dropped-down list, a menu) that meets it or a pop-up already taken; empty when the
// window's place cannot be told.
std::vector<Box> ShownBoxes(Window w) {
    const std::optional<Box> frame = BoxOf(Frame(w));
    if (!frame) return {};
    std::vector<Box> shown{*frame};
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(g_display, DefaultRootWindow(g_display), &root, &parent, &children, &count) ==
        0) {
        return shown;
    }
    std::vector<Box> popups;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(g_display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable || attributes.override_redirect == False) {
            continue;
        }
        if (const std::optional<Box> popup = BoxOf(children[i])) popups.push_back(*popup);
    }
    if (children != nullptr) XFree(children);
    for (bool grew = true; grew;) {  // a pop-up may open from another (a submenu)
        grew = false;
        for (auto at = popups.begin(); at != popups.end();) {
            const bool meets = std::any_of(shown.begin(), shown.end(),
                                           [&at](const Box& taken) { return taken.Meets(*at); });
            if (meets) {
                shown.push_back(*at);
                at = popups.erase(at);
                grew = true;
            } else {
                ++at;
            }
        }
    }
    return shown;
}

// The picture of `boxes` as the screen shows them, in their bounding box; what lies in
// none of them (the screen's background beside a list that hangs below the window) is
// left transparent.
GdkPixbuf* Picture(const std::vector<Box>& boxes) {
    Box all = boxes.front();
    for (const Box& box : boxes) all.Take(box);
    const Box screen{0, 0, DisplayWidth(g_display, DefaultScreen(g_display)),
                     DisplayHeight(g_display, DefaultScreen(g_display))};
    all.left = std::max(all.left, screen.left);
    all.top = std::max(all.top, screen.top);
    all.right = std::min(all.right, screen.right);
    all.bottom = std::min(all.bottom, screen.bottom);
    if (all.right <= all.left || all.bottom <= all.top) return nullptr;
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), all.left, all.top,
                                                  all.right - all.left, all.bottom - all.top);
    if (shown == nullptr) return nullptr;
    GdkPixbuf* picture = gdk_pixbuf_add_alpha(shown, FALSE, 0, 0, 0);
    g_object_unref(shown);
    if (picture == nullptr) return nullptr;
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = all.top; y < all.bottom; ++y) {
        for (int x = all.left; x < all.right; ++x) {
            const bool covered = std::any_of(boxes.begin(), boxes.end(), [x, y](const Box& box) {
                return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            });
            if (!covered) pixels[(y - all.top) * stride + (x - all.left) * 4 + 3] = 0;
        }
    }
    return picture;
}

bool Shot(const std::string& title, const std::string& file) {
    const Window w = FindWindow(title);
    if (w == 0) return false;
    const std::vector<Box> boxes = ShownBoxes(w);
    if (boxes.empty()) return false;
    GdkPixbuf* picture = Picture(boxes);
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
            ok = Shot(*title, *file);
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
