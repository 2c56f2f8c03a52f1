/*
 * Drives a dialog titled RARP through x_input key events. WaitForDialog finds the dialog's window,
 * Enter fills in its serial and address fields and confirms, and AnswerMessage confirms a message
 * box that appears beside it.
 */
#include "tests/support/kiteset_keyboard.h"

#include <thread>
#include <vector>

#include "tests/support/x_input.h"

namespace test_support::kiteset_keyboard {

using namespace std::chrono_literals;

std::string WaitForDialog(std::chrono::milliseconds timeout) {
    const std::vector<std::string> dialogs = x_input::WaitForWindows("^RARP$", 1, timeout);
    // Finding no matching window or several of them both give an empty string.
    return dialogs.size() == 1 ? dialogs[0] : std::string();
}

bool Enter(const std::string& dialog, const std::string& serial, const std::string& address) {
    // The two tabs move focus to the serial field; the chain stops at the first step that fails.
    return x_input::Focus(dialog) && x_input::Keys({"Tab", "Tab"}) && x_input::Type(serial) &&
           x_input::Keys({"Tab"}) && x_input::Type(address) && x_input::Keys({"Return"});
}

bool AnswerMessage(const std::string& dialog, const std::string& captionPattern) {
    std::string box;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (box.empty() && std::chrono::steady_clock::now() < end) {
        // Any matching window other than the dialog counts, with the last one listed winning; the
        // search is retried every 100 ms for up to 10 s.
        for (const std::string& w : x_input::Windows(captionPattern)) {
            if (w != dialog) box = w;
        }
        if (box.empty()) std::this_thread::sleep_for(100ms);
    }
    return !box.empty() && x_input::Focus(box) && x_input::Keys({"Return"});
}

}  // namespace test_support::kiteset_keyboard
