// The kitebay program on a virtual display of its own, as real processes: one instance
// per display (a second start brings the first one's window forward and ends, also under
// openbox, the window manager the suite installs, and ends the launcher's startup
// notification), the close box ends it with status 0, an instance that was killed does not
// block the next, a host file that is a FIFO does not hold the window back, and the
// restart wait ends by the keyboard. Windows are found, checked
// and typed into through the X server, as a user would see and use them.
// GoogleTest before Xlib, whose macros (None, Status, ...) would break its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_control_server.h"
#include "tests/support/window_manager.h"
#include "tests/support/x_input.h"

// The dialog tests' leak settings (support/sanitizer_options.cpp), linked into this test.
extern "C" const char* __lsan_default_suppressions();  // NOLINT(bugprone-reserved-identifier)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::Eventually;
using test_support::RunOptions;
namespace x_input = test_support::x_input;

constexpr const char* kHostListTitle = "Tolvik Corvane Configuration";

// A connection of the test to the X server of its display.
class XServer {
  public:
    XServer() : display_(XOpenDisplay(nullptr)) {}
    ~XServer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    [[nodiscard]] bool Open() const { return display_ != nullptr; }
    [[nodiscard]] Display* Get() const { return display_; }

    /// The top-level windows that are on the screen, bottom to top.
    std::vector<Window> Stack() const {
        XSync(display_, False);
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        std::vector<Window> shown;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) ==
            0) {
            return shown;
        }
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                shown.push_back(children[i]);
            }
        }
        if (children != nullptr) XFree(children);
        return shown;
    }

    std::string Title(Window window) const {
        char* name = nullptr;
        std::string title;
        if (XFetchName(display_, window, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
        return title;
    }

    /// The windows on the screen titled `title`: the managed ones under a window
    /// manager (which puts each into a frame of its own), else the top-level ones.
    std::vector<Window> Titled(const std::string& title) const {
        std::vector<Window> windows = ClientStack();
        if (windows.empty()) windows = Stack();
        std::vector<Window> found;
        for (Window w : windows) {
            if (Title(w) == title) found.push_back(w);
        }
        return found;
    }

    /// The windows a window manager manages, bottom to top (_NET_CLIENT_LIST_STACKING);
    /// empty without a window manager.
    std::vector<Window> ClientStack() const { return RootWindows("_NET_CLIENT_LIST_STACKING"); }

    /// The managed window on top, or 0.
    Window TopClient() const {
        const std::vector<Window> clients = ClientStack();
        return clients.empty() ? 0 : clients.back();
    }

    /// True while the window manager manages `window` (it is shown).
    bool IsManaged(Window window) const {
        const std::vector<Window> clients = ClientStack();
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    /// The window the window manager has made active (_NET_ACTIVE_WINDOW), or 0.
    Window ActiveWindow() const {
        const std::vector<Window> active = RootWindows("_NET_ACTIVE_WINDOW");
        return active.empty() ? 0 : active[0];
    }

    /// Clicks into `window` at the fractions (fx, fy) of its width and height: at a
    /// control, given its place in dialog units over the dialog's size in them.
    bool ClickInside(Window window, double fx, double fy) const {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
        int x = 0;
        int y = 0;
        Window child = 0;
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_),
                              static_cast<int>(attributes.width * fx),
                              static_cast<int>(attributes.height * fy), &x, &y, &child);
        return x_input::Click(x, y);
    }

    /// True when the keyboard focus is on `window` or inside it.
    bool HasKeyboardFocus(Window window) const {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        // Up the window tree from the focus, a bounded number of steps.
        for (int depth = 0; depth < 16 && focus > PointerRoot; ++depth) {
            if (focus == window) return true;
            Window root = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, focus, &root, &parent, &children, &count) == 0) break;
            if (children != nullptr) XFree(children);
            if (parent == root) break;
            focus = parent;
        }
        return false;
    }

    /// True while some program holds the pointer (a mouse capture): the test's own grab
    /// is refused then.
    bool PointerIsHeld() const {
        const int grabbed =
            XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask,
                         GrabModeAsync, GrabModeAsync, 0, 0, CurrentTime);
        if (grabbed == GrabSuccess) XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        return grabbed == AlreadyGrabbed;
    }

    /// The X server's time now: the time stamp of a property change on a window of ours.
    Time ServerTime() const {
        const Window w =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, w, PropertyChangeMask);
        const Atom stamp = XInternAtom(display_, "CV_TEST_TIME", False);
        const unsigned char byte = 0;
        XChangeProperty(display_, w, stamp, XA_STRING, 8, PropModeReplace, &byte, 1);
        XEvent event{};
        XWindowEvent(display_, w, PropertyChangeMask, &event);
        XDestroyWindow(display_, w);
        XSync(display_, False);
        return event.xproperty.time;
    }

    /// From now on the startup notification messages sent to the screen are collected.
    void WatchStartupMessages() const {
        XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
        XSync(display_, False);
    }

    /// The startup notification messages that arrived since WatchStartupMessages, whole
    /// ("remove: ID=..."): each comes in pieces of 20 bytes up to a terminating zero.
    std::vector<std::string> StartupMessages() {
        const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
        const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type != ClientMessage || event.xclient.format != 8) continue;
            const Atom type = event.xclient.message_type;
            if (type != begin && type != more) continue;
            std::string& partial = partialMessages_[event.xclient.window];
            if (type == begin) partial.clear();
            for (const char c : event.xclient.data.b) {
                if (c == '\0') {
                    startupMessages_.push_back(partial);
                    partial.clear();
                    break;
                }
                partial += c;
            }
        }
        return startupMessages_;
    }

    /// What the close box does: asks the window's program to close it.
    void AskToClose(Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    /// A plain window over the whole screen, on top of everything.
    Window Cover() const {
        const Window w =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1280, 1024, 0, 0, 0);
        XStoreName(display_, w, "cover");
        XMapRaised(display_, w);
        XSync(display_, False);
        return w;
    }

  private:
    std::vector<Window> RootWindows(const char* property) const {
        XSync(display_, False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> windows;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                               XInternAtom(display_, property, False), 0, 4096, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data != nullptr && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            windows.assign(ids, ids + count);
        }
        if (data != nullptr) XFree(data);
        return windows;
    }

    Display* display_;
    std::map<Window, std::string> partialMessages_;
    std::vector<std::string> startupMessages_;
};

class KitebayProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(x_.Open()) << "no display";
        base_ = fs::temp_directory_path() /
                ("cv-kitebay-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(base_ / "first");
        fs::create_directories(base_ / "second");
        std::ofstream(base_ / "first" / "corvane.ini") << "alpha\nbeta\n";
        // In a sanitizer build kitebay gets the same leak settings as the dialog tests:
        // the windowing libraries' lifelong caches are left out, leaks of our code are not.
        std::ofstream(base_ / "lsan.supp") << __lsan_default_suppressions();
    }
    void TearDown() override { fs::remove_all(base_); }

    static std::string Kitebay() { return test_support::BinaryDirectory() + "/kitebay"; }
    RunOptions In(const std::string& dir) const {
        RunOptions options;
        options.workingDirectory = (base_ / dir).string();
        options.environment = {"ASAN_OPTIONS=malloc_context_size=2",
                               "LSAN_OPTIONS=suppressions=" + (base_ / "lsan.supp").string()};
        return options;
    }
    std::string FileIn(const std::string& dir) const {
        std::ifstream in(base_ / dir / "corvane.ini");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    Window WaitForHostList() const {
        Window found = 0;
        Eventually(
            [&] {
                const auto windows = x_.Titled(kHostListTitle);
                if (windows.size() == 1) found = windows[0];
                return found != 0;
            },
            20s);
        return found;
    }

    bool StartOpenbox() { return openbox_.Start((base_ / "openbox").string()); }

    XServer x_;
    fs::path base_;
    test_support::WindowManager openbox_;
};

TEST_F(KitebayProgram, SecondStartBringsTheFirstForwardAndEnds) {
    BackgroundProcess first;
    ASSERT_TRUE(first.Start({Kitebay()}, In("first")));
    const Window hostList = WaitForHostList();
    ASSERT_NE(hostList, 0U) << "the host list window did not appear";

    const Window cover = x_.Cover();
    ASSERT_EQ(x_.Stack().back(), cover);

    const auto second = test_support::RunProgram({Kitebay()}, 20s, In("second"));
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_TRUE(Eventually([&] { return x_.Stack().back() == hostList; }, 3s))
        << "the running kitebay's window was not brought to the front";
    EXPECT_EQ(x_.Titled(kHostListTitle).size(), 1U) << "the second start opened a window";
    EXPECT_FALSE(fs::exists(base_ / "second" / "corvane.ini"));

    // The close box ends the first with status 0; its unchanged list is not written.
    XDestroyWindow(x_.Get(), cover);
    x_.AskToClose(hostList);
    const auto end = first.Wait(15s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_EQ(FileIn("first"), "alpha\nbeta\n");
}

// openbox lets a window come forward when its program presents it for the user's
// action; the user has just worked in a covering window and then starts kitebay again,
// from a terminal or from a launcher that gives it a startup notification id.
TEST_F(KitebayProgram, UnderOpenboxASecondStartRaisesTheFirstAboveACoveringWindow) {
    ASSERT_TRUE(StartOpenbox()) << "openbox did not start";
    BackgroundProcess first;
    ASSERT_TRUE(first.Start({Kitebay()}, In("first")));
    const Window hostList = WaitForHostList();
    ASSERT_NE(hostList, 0U) << "the host list window did not appear";
    x_.WatchStartupMessages();

    for (const bool fromLauncher : {false, true}) {
        SCOPED_TRACE(fromLauncher ? "from a launcher" : "from a terminal");
        const Window cover = x_.Cover();
        ASSERT_TRUE(Eventually([&] { return x_.TopClient() == cover; }, 5s));
        ASSERT_TRUE(x_input::Click(640, 512));  // the user works in the covering window
        ASSERT_TRUE(Eventually([&] { return x_.ActiveWindow() == cover; }, 5s));

        RunOptions options = In("second");
        std::string startupId;
        if (fromLauncher) {
            // As a launcher names the start: the time of the click that asked for it.
            startupId = "kitebay-test-" + std::to_string(::getpid()) + "_TIME" +
                        std::to_string(x_.ServerTime());
            options.environment.push_back("DESKTOP_STARTUP_ID=" + startupId);
        }
        const auto second = test_support::RunProgram({Kitebay()}, 20s, options);
        EXPECT_FALSE(second.timedOut);
        EXPECT_EQ(second.exitCode, 0) << second.err;
        EXPECT_TRUE(Eventually([&] { return x_.TopClient() == hostList; }, 3s))
            << "the running kitebay's window stayed below the covering window";
        EXPECT_TRUE(Eventually([&] { return x_.ActiveWindow() == hostList; }, 3s));
        if (fromLauncher) {
            // The launcher's startup notification ends: its busy cursor goes. (The id
            // may come quoted.)
            EXPECT_TRUE(Eventually(
                [&] {
                    for (const std::string& message : x_.StartupMessages()) {
                        if (message == "remove: ID=" + startupId ||
                            message == "remove: ID=\"" + startupId + "\"") {
                            return true;
                        }
                    }
                    return false;
                },
                3s));
        }
        XDestroyWindow(x_.Get(), cover);
        XSync(x_.Get(), False);
    }
    EXPECT_EQ(x_.Titled(kHostListTitle).size(), 1U) << "a second start opened a window";

    x_.AskToClose(hostList);
    const auto end = first.Wait(15s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

// The restart wait of the configuration dialog holds the mouse; with the wait focused and
// active, the keys Escape, Return and keypad Enter typed through the X server end it at
// once, each time with its clean-up: the mouse is let go, and the next wait runs again.
TEST_F(KitebayProgram, UnderOpenboxTheRestartWaitEndsByTheKeyboard) {
    test_support::FakeControlServer server;
    ASSERT_TRUE(server.Listening());
    test_support::DeviceState device = server.State();
    device.address = server.Address();  // after the restart the dialog stays with it
    server.SetState(device);
    ASSERT_TRUE(StartOpenbox()) << "openbox did not start";
    BackgroundProcess kitebay;
    ASSERT_TRUE(kitebay.Start({Kitebay()}, In("first")));
    const Window hostList = WaitForHostList();
    ASSERT_NE(hostList, 0U) << "no host list window:\n" << x_input::Describe();

    // The name and the address typed into their fields of the host list (the template's
    // 217 x 143 dialog units: the fields at 69, 12 and 69, 33, 76 x 13), SHOW by Enter.
    ASSERT_TRUE(x_.ClickInside(hostList, 107.0 / 217, 18.0 / 143));
    ASSERT_TRUE(x_input::Type("printer1"));
    ASSERT_TRUE(x_.ClickInside(hostList, 107.0 / 217, 39.0 / 143));
    ASSERT_TRUE(x_input::Type(server.Address()));
    ASSERT_TRUE(x_input::Keys({"Return"}));
    Window config = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            const Window active = x_.ActiveWindow();
            if (active != 0 && active != hostList && !x_.Title(active).empty()) config = active;
            return config != 0;
        },
        10s))
        << "no configuration dialog:\n"
        << x_input::Describe();

    for (const char* key : {"Escape", "Return", "KP_Enter"}) {
        SCOPED_TRACE(key);
        // RESET (the template's 257 x 189 dialog units: the button at 190, 10, 60 x 14).
        ASSERT_TRUE(x_.ClickInside(config, 220.0 / 257, 17.0 / 189));
        Window wait = 0;
        ASSERT_TRUE(Eventually(
            [&] {
                const Window active = x_.ActiveWindow();
                if (active != 0 && active != config && x_.Title(active).empty()) wait = active;
                return wait != 0;
            },
            10s))
            << "no restart wait";
        EXPECT_TRUE(Eventually([&] { return x_.HasKeyboardFocus(wait); }, 3s));
        EXPECT_TRUE(Eventually([&] { return x_.PointerIsHeld(); }, 3s))
            << "the wait let the mouse go";
        // Still waiting a while later: its time is its own, not a rest of an earlier wait.
        std::this_thread::sleep_for(1500ms);
        ASSERT_TRUE(x_.IsManaged(wait));

        // Ended by the key, well before its 25 seconds.
        ASSERT_TRUE(x_input::Keys({key}));
        EXPECT_TRUE(Eventually([&] { return !x_.IsManaged(wait); }, 5s))
            << "the wait did not end by the key";
        EXPECT_FALSE(x_.PointerIsHeld()) << "the mouse was not let go";
    }
    EXPECT_EQ(server.State().restarts, 3);

    x_.AskToClose(config);
    ASSERT_TRUE(Eventually([&] { return !x_.IsManaged(config); }, 5s));
    x_.AskToClose(hostList);
    const auto end = kitebay.Wait(15s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

TEST_F(KitebayProgram, AKilledInstanceDoesNotKeepTheNextFromStarting) {
    {
        BackgroundProcess killed;
        ASSERT_TRUE(killed.Start({Kitebay()}, In("first")));
        ASSERT_NE(WaitForHostList(), 0U);
        killed.Signal(SIGKILL);
        killed.Wait(10s);
    }
    ASSERT_TRUE(Eventually([&] { return x_.Titled(kHostListTitle).empty(); }, 5s));

    BackgroundProcess next;
    ASSERT_TRUE(next.Start({Kitebay()}, In("second")));
    const Window hostList = WaitForHostList();
    ASSERT_NE(hostList, 0U) << "the next start did not open its window";
    x_.AskToClose(hostList);
    const auto end = next.Wait(15s);
    EXPECT_EQ(end.exitCode, 0) << end.err;
}

// A host file that is not a regular file reads as an empty list: kitebay opens its window
// without waiting for a writer to the FIFO, and leaves the FIFO as it was.
TEST_F(KitebayProgram, AFifoAsHostFileDoesNotHoldTheWindowBack) {
    const fs::path fifo = base_ / "second" / "corvane.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    BackgroundProcess kitebay;
    ASSERT_TRUE(kitebay.Start({Kitebay()}, In("second")));
    const Window hostList = WaitForHostList();
    ASSERT_NE(hostList, 0U) << "the host list window did not appear";
    x_.AskToClose(hostList);
    const auto end = kitebay.Wait(15s);
    EXPECT_FALSE(end.timedOut);
    EXPECT_EQ(end.exitCode, 0) << end.err;
    EXPECT_TRUE(fs::is_fifo(fifo));
}

}  // namespace
