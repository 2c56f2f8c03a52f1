#include "box_items.h"

#include <wx/ctrlsub.h>

#include <algorithm>
#include <string>
#include <utility>

#include "list_box.h"
#include "text_conversion.h"

namespace platform::ui {

int CompareItems(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto ca = static_cast<unsigned char>(a[i]);
        auto cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

int AddItem(wxItemContainer& box, bool sorted, const char* text) {
    const std::string item = text != nullptr ? text : "";
    const wxString value = ToToolkit(item);
    if (!sorted) return box.Append(value);
    const auto textAt = [&box](unsigned i) { return FromToolkit(box.GetString(i)); };
    return box.Insert(value, SortedPlace(box.GetCount(), textAt, item));
}

unsigned AddItem(ListBoxControl& list, bool sorted, const char* text) {
    std::string item = text != nullptr ? text : "";
    const auto textAt = [&list](unsigned i) -> const std::string& { return list.Text(i); };
    const unsigned at = sorted ? SortedPlace(list.Count(), textAt, item) : list.Count();
    return list.Insert(at, std::move(item));
}

}  // namespace platform::ui
