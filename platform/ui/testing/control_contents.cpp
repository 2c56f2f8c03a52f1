/*
 * Reads a combo box or list box one index at a time through the Dialog accessors. Each text is
 * copied into a fixed 1024-byte buffer and collected in index order.
 */
#include "platform/ui/testing/control_contents.h"

#include <array>

namespace platform::ui::testing {
namespace {

constexpr int kItemBuffer = 1024;

}  // namespace

std::vector<std::string> ComboItems(const Dialog& dialog, int id) {
    std::vector<std::string> items;
    for (int i = 0; i < dialog.ComboGetCount(id); ++i) {
        // The buffer is zero-filled each round, so an item that writes nothing reads back as an
        // empty string.
        std::array<char, kItemBuffer> text{};
        dialog.ComboGetLBText(id, i, text.data(), kItemBuffer);
        items.emplace_back(text.data());
    }
    return items;
}

std::vector<std::string> ListItems(const Dialog& dialog, int id) {
    std::vector<std::string> items;
    for (int i = 0; i < dialog.ListGetCount(id); ++i) {
        std::array<char, kItemBuffer> text{};
        dialog.ListGetText(id, i, text.data(), kItemBuffer);
        items.emplace_back(text.data());
    }
    return items;
}

}  // namespace platform::ui::testing
