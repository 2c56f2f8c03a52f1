/*
 * Wraps xdotool runs, each limited to 10 seconds, to find shown windows by title and to send
 * focus, keys, clicks and typed text. The waiting functions call Windows every 100 ms until their
 * condition holds or the deadline passes.
 */
#include "tests/support/x_input.h"

#include <sstream>
#include <thread>

#include "tests/support/child_process.h"

namespace test_support::x_input {
namespace {

using namespace std::chrono_literals;

RunResult Xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, 10s);
}

// Blank lines are dropped, so empty output, as when no window matches, gives an empty list.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::vector<std::string> Windows(const std::string& pattern) {
    // Exit status 1 means no window matched.
    return Lines(Xdotool({"search", "--onlyvisible", "--name", pattern}).out);
}

std::vector<std::string> WaitForWindows(const std::string& pattern, std::size_t count,
                                        std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The deadline is checked only after a search, so even a zero timeout searches once.
    for (;;) {
        std::vector<std::string> found = Windows(pattern);
        if (found.size() >= count) return found;
        if (std::chrono::steady_clock::now() >= end) return {};
        std::this_thread::sleep_for(100ms);
    }
}

bool WaitForNoWindow(const std::string& pattern, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Windows(pattern).empty()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

bool Focus(const std::string& window) {
    // With --sync, xdotool returns only once the window has the focus, so the keys that follow
    // reach it.
    return Xdotool({"windowfocus", "--sync", window}).exitCode == 0;
}

bool Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"key", "--delay", "50"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    return Xdotool(arguments).exitCode == 0;
}

bool Click(int x, int y) {
    return Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).exitCode == 0;
}

bool Type(const std::string& text) {
    return Xdotool({"type", "--delay", "20", text}).exitCode == 0;
}

// The pattern "." matches every window whose title is not empty, and getwindowname's output ends
// in a newline, which puts each window on a line of its own.
std::string Describe() {
    std::string names;
    for (const std::string& window : Windows(".")) {
        names += window + " " + Xdotool({"getwindowname", window}).out;
    }
    return names;
}

}  // namespace test_support::x_input
