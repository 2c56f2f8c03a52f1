// Control access by id, with the meaning the programs' code gives it: texts cut at a
// maximum count, check boxes, enabling and focus, combo and list boxes.
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/box_items.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_box.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {
namespace {

// Returns CB_ERR for a negative index or one past the end. Otherwise the item's text is turned
// into UTF-8 and cut to the buffer by CopyCut.
int CopyItem(const wxItemContainerImmutable& box, int index, char* buffer, int size) {
    if (index < 0 || static_cast<unsigned>(index) >= box.GetCount()) return CB_ERR;
    return CopyCut(FromToolkit(box.GetString(static_cast<unsigned>(index))), buffer, size);
}

}  // namespace

// nullptr for unknown ids, static controls and kinds that were not built. Callers then
// dynamic_cast the window, so an id of the wrong kind acts like an unknown one.
wxWindow* Dialog::Item(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second : nullptr;
}

// An edit field and a combo box report their edit text. Every other kind reports its label, which
// covers labels, buttons, check boxes and group boxes.
std::string Dialog::GetDlgItemText(int id) const {
    wxWindow* item = Item(id);
    if (item == nullptr) return {};
    if (auto* text = dynamic_cast<wxTextCtrl*>(item)) return FromToolkit(text->GetValue());
    if (auto* combo = dynamic_cast<wxComboBox*>(item)) return FromToolkit(combo->GetValue());
    return FromToolkit(item->GetLabel());
}

int Dialog::GetDlgItemText(int id, char* buffer, int maxCount) const {
    return CopyCut(GetDlgItemText(id), buffer, maxCount);
}

// ChangeValue, unlike SetValue, raises no wxEVT_TEXT event. Setting a text from code therefore
// sends no Change notification through the message map.
bool Dialog::SetDlgItemText(int id, const char* text) {
    wxWindow* item = Item(id);
    if (item == nullptr) return false;
    const wxString value = ToToolkit(text);
    if (auto* edit = dynamic_cast<wxTextCtrl*>(item)) {
        edit->ChangeValue(value);
    } else if (auto* combo = dynamic_cast<wxComboBox*>(item)) {
        combo->ChangeValue(value);
    } else {
        item->SetLabel(value);
    }
    return true;
}

bool Dialog::CheckDlgButton(int id, UINT check) {
    auto* box = dynamic_cast<wxCheckBox*>(Item(id));
    if (box == nullptr) return false;
    // Any value other than BST_UNCHECKED ticks the box.
    box->SetValue(check != BST_UNCHECKED);
    return true;
}

UINT Dialog::IsDlgButtonChecked(int id) const {
    // An id that is not a check box reads as unchecked.
    auto* box = dynamic_cast<wxCheckBox*>(Item(id));
    return box != nullptr && box->GetValue() ? BST_CHECKED : BST_UNCHECKED;
}

bool Dialog::EnableDlgItem(int id, bool enable) {
    wxWindow* item = Item(id);
    if (item == nullptr) return false;
    // The focus must be checked before Enable(false), because disabling moves the focus away.
    const bool hadFocus = !enable && FindFocus() == item;
    item->Enable(enable);
    // A disabled control loses the toolkit's focus; the dialog keeps it, so that its keys
    // (Escape, Enter, F1, ...) still work, and no other control gains it unasked.
    if (hadFocus) SetFocusIgnoringChildren();
    return true;
}

bool Dialog::IsDlgItemEnabled(int id) const {
    wxWindow* item = Item(id);
    // IsThisEnabled reads the control's own flag, whatever state the dialog itself is in.
    return item != nullptr && item->IsThisEnabled();
}

bool Dialog::SetFocusToDlgItem(int id) {
    wxWindow* item = Item(id);
    if (item == nullptr) return false;
    item->SetFocus();
    return true;
}

int Dialog::GetFocusedDlgItem() const {
    const wxWindow* focus = FindFocus();
    // The controls are walked in id order, and the first match wins.
    for (const auto& [id, window] : items_) {
        if (window == focus) return id;
        // A combo box's edit field may hold the focus for it.
        if (focus != nullptr && focus->GetParent() == window) return id;
    }
    return 0;
}

// The sort style of a combo box or list box, from its template.
bool Dialog::IsSortedList(int id) const {
    // The style is read from the first template control with this id; an id not in the template
    // counts as unsorted.
    for (const ControlTemplate& c : template_.controls) {
        if (c.id == id) return (c.styles & style::Sort) != 0;
    }
    return false;
}

bool Dialog::ComboResetContent(int id) {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return false;
    combo->Clear();
    // Clear empties only the list. The edit field is emptied separately, without a Change
    // notification.
    combo->ChangeValue(wxString());
    return true;
}

int Dialog::ComboAddString(int id, const char* text) {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return CB_ERR;
    return AddItem(*combo, IsSortedList(id), text);
}

int Dialog::ComboGetCurSel(int id) const {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return CB_ERR;
    const int selected = combo->GetSelection();
    return selected == wxNOT_FOUND ? CB_ERR : selected;
}

int Dialog::ComboSetCurSel(int id, int index) {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return CB_ERR;
    // Any index out of range, -1 included, clears the selection and returns CB_ERR.
    if (index < 0 || static_cast<unsigned>(index) >= combo->GetCount()) {
        combo->SetSelection(wxNOT_FOUND);
        return CB_ERR;
    }
    combo->SetSelection(index);
    return index;
}

int Dialog::ComboGetCount(int id) const {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    return combo != nullptr ? static_cast<int>(combo->GetCount()) : CB_ERR;
}

int Dialog::ComboGetLBText(int id, int index, char* buffer, int size) const {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    return combo != nullptr ? CopyItem(*combo, index, buffer, size) : CB_ERR;
}

int Dialog::ListAddString(int id, const char* text) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    return static_cast<int>(AddItem(*list, IsSortedList(id), text));
}

int Dialog::ListAddStrings(int id, std::span<const std::string> texts) {
    // The id is checked first, so an unknown id returns before any text is copied.
    if (dynamic_cast<ListBoxControl*>(Item(id)) == nullptr) return LB_ERR;
    return ListTakeStrings(id, std::vector<std::string>(texts.begin(), texts.end()));
}

int Dialog::ListTakeStrings(int id, std::vector<std::string> texts) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    // An empty batch leaves the list as it is, selection included.
    if (texts.empty()) return static_cast<int>(list->Count());
    const unsigned count = list->Count();
    const int selection = list->GetSelection();
    std::vector<std::string> items;
    if (count == 0) {
        items = std::move(texts);
    } else {
        items.reserve(count + texts.size());
        // The existing texts come first and the new ones follow. This is the order in which
        // one-by-one adding would meet them.
        for (unsigned i = 0; i < count; ++i) items.push_back(list->Text(i));
        std::move(texts.begin(), texts.end(), std::back_inserter(items));
    }
    if (!IsSortedList(id)) {
        // Unsorted: the existing items keep their indexes, so the old selection index still names
        // the same item.
        list->Assign(std::move(items), selection);
        return static_cast<int>(list->Count());
    }
    // The items there and the new texts after them, sorted stably: items that compare
    // equal keep this order, which is where adding them one by one would have put them.
    const std::vector<unsigned> order = SortedOrder(items);
    std::vector<std::string> sorted;
    sorted.reserve(items.size());
    int newSelection = -1;
    for (unsigned index : order) {
        // Follows the selected item to its new place. For example, the list [b, d] with d selected
        // (index 1) plus [a, c] gives items [b, d, a, c] and order [2, 0, 3, 1]. Index 1 comes
        // fourth, so newSelection is 3 in [a, b, c, d]. With no selection, nothing matches and the
        // value stays -1.
        if (static_cast<int>(index) == selection) newSelection = static_cast<int>(sorted.size());
        sorted.push_back(std::move(items[index]));
    }
    list->Assign(std::move(sorted), newSelection);
    return static_cast<int>(list->Count());
}

int Dialog::ListDeleteString(int id, int index) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr || index < 0 || static_cast<unsigned>(index) >= list->Count()) {
        return LB_ERR;
    }
    // Returns the count after removal, as LB_DELETESTRING does.
    list->Remove(static_cast<unsigned>(index));
    return static_cast<int>(list->Count());
}

int Dialog::ListGetCurSel(int id) const {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    const int selected = list->GetSelection();
    return selected == wxNOT_FOUND ? LB_ERR : selected;
}

int Dialog::ListSetCurSel(int id, int index) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    // Any negative index clears the selection. -1 returns 0, and other negative values return
    // LB_ERR even though the selection is cleared.
    if (index < 0) {
        list->SetSelection(wxNOT_FOUND);
        return index == -1 ? 0 : LB_ERR;
    }
    // An index past the end leaves the current selection untouched.
    if (static_cast<unsigned>(index) >= list->Count()) return LB_ERR;
    list->SetSelection(index);
    return index;
}

int Dialog::ListGetCount(int id) const {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    return list != nullptr ? static_cast<int>(list->Count()) : LB_ERR;
}

int Dialog::ListGetText(int id, int index, char* buffer, int size) const {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr || index < 0 || static_cast<unsigned>(index) >= list->Count()) {
        return LB_ERR;
    }
    // The list keeps its texts as std::string, so CopyCut works on them with no toolkit
    // conversion.
    return CopyCut(list->Text(static_cast<unsigned>(index)), buffer, size);
}
}  // namespace platform::ui
