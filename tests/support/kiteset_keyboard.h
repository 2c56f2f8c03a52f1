// Drives a running kiteset through its window on the test's display, as a user at the
// keyboard would (through x_input.h).
#pragma once

#include <chrono>
#include <string>

namespace test_support::kiteset_keyboard {

/// The window of kiteset's address dialog ("RARP"), waiting up to `timeout`; "" if none.
std::string WaitForDialog(std::chrono::milliseconds timeout);

/// Types the serial number and the address into the dialog and presses Enter. The focus
/// starts on OK; the tab order is OK, Cancel, serial number, address.
bool Enter(const std::string& dialog, const std::string& serial, const std::string& address);

/// Answers kiteset's message box, a window of its own beside the dialog whose title
/// matches `captionPattern`, with Enter.
bool AnswerMessage(const std::string& dialog, const std::string& captionPattern);

}  // namespace test_support::kiteset_keyboard
