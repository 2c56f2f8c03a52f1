/*
 * Builds a dialog's system menu as an entry list that starts with Close and only grows by appends,
 * in call order.
 */
#include "platform/ui/system_menu.h"

namespace platform::ui {

SystemMenu::SystemMenu() {
    entries_.push_back({false, SC_CLOSE, "&Close\tAlt+F4"});
}

void SystemMenu::AppendSeparator() {
    entries_.push_back({true, 0, {}});
}

void SystemMenu::AppendString(UINT command, const char* text) {
    entries_.push_back({false, command, text != nullptr ? text : ""});
}

void AppendAboutEntry(SystemMenu& menu, const std::string& text) {
    if (text.empty()) return;
    menu.AppendSeparator();
    menu.AppendString(IDM_ABOUTBOX, text.c_str());
}

bool IsAboutCommand(UINT id) {
    // Masking keeps bits 4 to 15, so the ids 0x10 through 0x1F all match IDM_ABOUTBOX, while 0x20
    // does not.
    return (id & 0xFFF0U) == IDM_ABOUTBOX;
}

}  // namespace platform::ui
