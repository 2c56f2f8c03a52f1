// window-session's pictures, which the demo shows: a window with the list dropped down
// from it is taken as it shows on the screen, the list (a pop-up window) included whole
// and nothing under it but what is there; a pop-up that does not meet the window is left
// out. Windows made here with Xlib on the test's own virtual display.
// GoogleTest before Xlib, whose macros (None, Bool, ...) would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string>

#include "tests/support/child_process.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;

struct Rgba {
    int r, g, b, a;
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// A plain window of one colour at x,y on the screen, mapped; a pop-up (override-redirect,
// as a dropped-down list is) when `popup`.
Window Make(Display* d, int x, int y, int width, int height, unsigned long pixel, bool popup,
            const char* title) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = popup ? True : False;
    attributes.background_pixel = pixel;
    const Window w = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    if (title != nullptr) XStoreName(d, w, title);
    XMapWindow(d, w);
    return w;
}

Rgba PixelAt(GdkPixbuf* picture, int x, int y) {
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const guchar* p =
        gdk_pixbuf_get_pixels(picture) + y * gdk_pixbuf_get_rowstride(picture) + x * channels;
    return {p[0], p[1], p[2], channels == 4 ? p[3] : 255};
}

TEST(WindowSession, APictureHoldsTheDroppedDownListAsShownAndNothingBelow) {
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr) << "no display";
    const int screen = DefaultScreen(d);
    const unsigned long white = WhitePixel(d, screen);
    XColor red{};
    XAllocNamedColor(d, DefaultColormap(d, screen), "red", &red, &red);
    XColor blue{};
    XAllocNamedColor(d, DefaultColormap(d, screen), "blue", &blue, &blue);
    // The dialog (200 x 100 at 50,50); a list dropped down from it past its bottom edge
    // (to 270); a list inside it; a pop-up far away that is none of its own.
    Make(d, 50, 50, 200, 100, white, false, "Probe dialog");
    Make(d, 60, 120, 120, 150, red.pixel, true, nullptr);
    Make(d, 190, 60, 40, 30, blue.pixel, true, nullptr);
    Make(d, 600, 600, 50, 50, red.pixel, true, nullptr);
    XSync(d, False);

    sim_test::TempDir dir;
    const std::string file = dir.File("probe.png");
    const test_support::RunResult r =
        test_support::RunProgram({test_support::BinaryDirectory() + "/window-session", "wait",
                                  "Probe", "10", "shot", "Probe", file},
                                 30s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, file + "\n");
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), &error);
    ASSERT_NE(picture, nullptr) << (error != nullptr ? error->message : "");
    // The dialog and the list that meets it, no more: from 50,50 to 250,270.
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 200);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 220);
    // The list is there to its last row, over and under the dialog's edge; the list
    // inside shows over the dialog; beside the list, under the dialog, nothing (no band
    // of the screen's background): transparent.
    const Rgba kRed{255, 0, 0, 255};
    EXPECT_EQ(PixelAt(picture, 15, 75), kRed);   // 65,125: over the dialog
    EXPECT_EQ(PixelAt(picture, 15, 219), kRed);  // 65,269: its last row
    EXPECT_EQ(PixelAt(picture, 125, 219), kRed);
    EXPECT_EQ(PixelAt(picture, 150, 20), (Rgba{0, 0, 255, 255}));
    EXPECT_EQ(PixelAt(picture, 190, 10), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(picture, 190, 99), (Rgba{255, 255, 255, 255}));  // the dialog's last row
    EXPECT_EQ(PixelAt(picture, 190, 100).a, 0);                        // below it, beside the list
    EXPECT_EQ(PixelAt(picture, 199, 219).a, 0);
    g_object_unref(picture);

    // With the list taken up again, the dialog alone: no band under it.
    XCloseDisplay(d);
    Display* again = XOpenDisplay(nullptr);
    ASSERT_NE(again, nullptr);
    Make(again, 50, 50, 200, 100, WhitePixel(again, DefaultScreen(again)), false, "Probe alone");
    XSync(again, False);
    const std::string alone = dir.File("alone.png");
    const test_support::RunResult a =
        test_support::RunProgram({test_support::BinaryDirectory() + "/window-session", "wait",
                                  "Probe alone", "10", "shot", "Probe alone", alone},
                                 30s);
    ASSERT_EQ(a.exitCode, 0) << a.err;
    picture = gdk_pixbuf_new_from_file(alone.c_str(), nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(picture), 200);
    EXPECT_EQ(gdk_pixbuf_get_height(picture), 100);
    g_object_unref(picture);
    XCloseDisplay(again);
}

}  // namespace
