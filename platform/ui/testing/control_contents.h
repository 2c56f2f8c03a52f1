// For tests and tools: the whole contents of a dialog's list controls at once.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/dialog.h"

namespace platform::ui::testing {

/// Every item of combo box `id`, in list order.
std::vector<std::string> ComboItems(const Dialog& dialog, int id);
/// Every item of list box `id`, in list order.
std::vector<std::string> ListItems(const Dialog& dialog, int id);

}  // namespace platform::ui::testing
