// Drives the windows of real programs on the test's display (DISPLAY, a private Xvfb)
// through xdotool, as a user's keyboard would. Every call is bounded in time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace test_support::x_input {

/// The ids of the shown windows whose title matches the regular expression `pattern`.
std::vector<std::string> Windows(const std::string& pattern);

/// Waits until at least `count` shown windows match `pattern`; their ids, or an empty
/// list after the timeout.
std::vector<std::string> WaitForWindows(const std::string& pattern, std::size_t count,
                                        std::chrono::milliseconds timeout);

/// Waits until no shown window matches `pattern`.
bool WaitForNoWindow(const std::string& pattern, std::chrono::milliseconds timeout);

/// Gives the keyboard focus to `window` and waits until it has it.
bool Focus(const std::string& window);

/// Presses keys by their X names ("Return", "Tab", "Escape", "F1", ...), in order.
bool Keys(const std::vector<std::string>& keys);

/// Moves the pointer to (x, y) on the screen and clicks the left button there.
bool Click(int x, int y);

/// Types `text` into the window that has the focus.
bool Type(const std::string& text);

/// The titles of all shown windows, one a line (for failure messages).
std::string Describe();

}  // namespace test_support::x_input
