#include "tests/support/window_manager.h"

#include <chrono>
#include <csignal>

#include "tests/support/eventually.h"

namespace test_support {
namespace {

using namespace std::chrono_literals;

std::string RootProperty(const std::string& name) {
    return RunProgram({"xprop", "-root", name}, 5s).out;
}

}  // namespace

bool WindowManager::Start(const std::string& home) {
    RunOptions options;
    options.environment = {"XDG_CONFIG_HOME=" + home + "/config",
                           "XDG_CACHE_HOME=" + home + "/cache"};
    if (!process_.Start({"openbox", "--sm-disable"}, options)) return false;
    // It names its check window on the root window early in its start, and manages new
    // windows only a moment later (a window mapped in between stays unmanaged and
    // unmapped). Ready once a window of ours mapped after that is managed; then it goes.
    if (!Eventually(
            [] {
                return RootProperty("_NET_SUPPORTING_WM_CHECK").find("window id") !=
                       std::string::npos;
            },
            10s)) {
        return false;
    }
    const auto managed = [] {
        return RootProperty("_NET_CLIENT_LIST").find("0x") != std::string::npos;
    };
    for (int attempt = 0; attempt < 10; ++attempt) {
        BackgroundProcess probe;
        if (!probe.Start({"xev", "-geometry", "10x10"})) return false;
        if (!Eventually(managed, 1s)) continue;
        probe.Signal(SIGTERM);
        probe.Wait(5s);
        return Eventually([&] { return !managed(); }, 5s);
    }
    return false;
}

}  // namespace test_support
