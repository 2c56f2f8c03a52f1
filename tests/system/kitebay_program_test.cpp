// The kitebay program on a virtual display of its own, as real processes: one instance
// per display (a second start brings the first one's window forward and ends), the close
// box ends it with status 0, and an instance that was killed does not block the next.
// Windows are found and checked through the X server, as a user would see them.
// GoogleTest before Xlib, whose macros (None, Status, ...) would break its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

// The dialog tests' leak settings (support/sanitizer_options.cpp), linked into this test.
extern "C" const char* __lsan_default_suppressions();  // NOLINT(bugprone-reserved-identifier)

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::RunOptions;

constexpr const char* kHostListTitle = "Tolvik Corvane Configuration";

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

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

    /// The windows on the screen titled `title`.
    std::vector<Window> Titled(const std::string& title) const {
        std::vector<Window> found;
        for (Window w : Stack()) {
            if (Title(w) == title) found.push_back(w);
        }
        return found;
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
    Display* display_;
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

    XServer x_;
    fs::path base_;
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

}  // namespace
