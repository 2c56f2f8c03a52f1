/*
 * The configuration dialog and the About box return at once; the About entry is always appended,
 * with command 16.
 */
#include "pending_dialogs.h"

#include "ui/message_box.h"

void RunServerConfigDialog() {}
void RunAboutBox() {}
void AppendAboutEntry(platform::ui::Dialog& dialog) {
    dialog.GetSystemMenu().AppendSeparator();
    dialog.GetSystemMenu().AppendString(16, "&About kitebay...");
}
bool IsAboutCommand(platform::ui::UINT id) {
    return (id & 0xFFF0U) == 16;
}
