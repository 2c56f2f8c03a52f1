#include "dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "application.h"
#include "list_box.h"
#include "message_box.h"
#include "resources.h"
#include "template_look.h"
#include "text_conversion.h"

namespace platform::ui {
namespace {

int g_failingTimers = 0;
std::function<int(const SystemMenu&)> g_systemMenuChooser;

// Menu item ids of the system menu stand-in: an offset plus the entry's index.
constexpr int kSystemMenuBase = wxID_HIGHEST + 1000;

long DialogWindowStyle(unsigned styles) {
    long style = 0;
    if ((styles & dialog_style::Caption) != 0) {
        style |= wxCAPTION;
        if ((styles & dialog_style::SystemMenu) != 0) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
        if ((styles & dialog_style::MinimizeBox) != 0) style |= wxMINIMIZE_BOX;
        if ((styles & dialog_style::MaximizeBox) != 0) style |= wxMAXIMIZE_BOX;
    } else {
        // A pop-up without a caption: no decorations; the dialog draws its modal frame.
        style |= wxBORDER_NONE;
    }
    return style;
}

// Case-insensitive order of sorted boxes (ASCII letters fold; other bytes as they are).
int CompareItems(const std::string& a, const std::string& b) {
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

// The index at which a sorted box takes `text`: after every item that is not greater.
unsigned SortedPlace(const wxItemContainerImmutable& box, const std::string& text) {
    const unsigned count = box.GetCount();
    unsigned low = 0;
    unsigned high = count;
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (CompareItems(FromToolkit(box.GetString(middle)), text) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

int AddItem(wxItemContainer& box, bool sorted, const char* text) {
    const std::string item = text != nullptr ? text : "";
    const wxString value = ToToolkit(item);
    if (!sorted) return box.Append(value);
    return box.Insert(value, SortedPlace(box, item));
}

// The index at which a sorted list box takes `text`: after every item not greater.
unsigned SortedListPlace(const ListBoxControl& list, const std::string& text) {
    unsigned low = 0;
    unsigned high = list.Count();
    while (low < high) {
        const unsigned middle = low + (high - low) / 2;
        if (CompareItems(list.Text(middle), text) <= 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

int CopyItem(const wxItemContainerImmutable& box, int index, char* buffer, int size) {
    if (index < 0 || static_cast<unsigned>(index) >= box.GetCount()) return CB_ERR;
    return CopyCut(FromToolkit(box.GetString(static_cast<unsigned>(index))), buffer, size);
}

}  // namespace

Dialog::Dialog(const DialogTemplate& dialogTemplate, std::span<const MessageEntry> messageMap,
               Dialog* parent)
    : template_(dialogTemplate), messageMap_(messageMap), parent_(parent) {}

Dialog::~Dialog() {
    StopAllTimers();
    retiredTimers_.clear();
    if (created_ && HasCapture()) ReleaseMouse();
}

// ---- Running ------------------------------------------------------------------------

int Dialog::DoModal() {
    if (created_ || !CreateFromTemplate()) return -1;
    running_ = true;
    ended_ = false;
    result_ = -1;
    const bool focusFirstTabStop = OnInitDialog();
    if (!ended_) {
        if (focusFirstTabStop) FocusFirstTabStop();
        const int shown = ShowModal();
        // A modal hook may answer the dialog without running it.
        if (!ended_) result_ = shown;
    }
    ended_ = true;
    running_ = false;
    StopAllTimers();
    ReleaseCapture();
    Hide();
    return result_;
}

void Dialog::FocusFirstTabStop() {
    for (const ControlTemplate& c : template_.controls) {
        if ((c.styles & style::TabStop) == 0 || c.id == IDC_STATIC) continue;
        wxWindow* item = Item(c.id);
        if (item != nullptr && item->IsThisEnabled() && (c.styles & style::Hidden) == 0 &&
            item->IsShown()) {
            item->SetFocus();
            return;
        }
    }
}

void Dialog::EndDialog(int result) {
    if (ended_) return;
    ended_ = true;
    result_ = result;
    if (IsModal()) EndModal(result);
}

bool Dialog::OnInitDialog() {
    return true;
}
void Dialog::OnOK() {
    EndDialog(IDOK);
}
void Dialog::OnCancel() {
    EndDialog(IDCANCEL);
}
void Dialog::OnTimer(UINT_PTR /*id*/) {}
void Dialog::OnLButtonDown() {}
void Dialog::OnLButtonUp() {}

void Dialog::OnSysCommand(UINT id, LPARAM /*param*/) {
    if (id == SC_CLOSE) SendCommand(IDCANCEL);
}

void Dialog::OnEnterKey() {
    wxWindow* focus = FindFocus();
    if (focus != nullptr && focus->GetParent() == this &&
        dynamic_cast<wxButton*>(focus) != nullptr) {
        SendCommand(focus->GetId());
        return;
    }
    if (defaultButtonId_ != 0) {
        if (IsDlgItemEnabled(defaultButtonId_)) SendCommand(defaultButtonId_);
        return;
    }
    SendCommand(IDOK);
}

void Dialog::SendCommand(int id) {
    Dispatch(Notification::Clicked, id);
}

void Dialog::SendNotification(Notification code, int id) {
    Dispatch(code, id);
}

void Dialog::Dispatch(Notification code, int id) {
    for (const MessageEntry& entry : messageMap_) {
        if (entry.code == code && entry.id == id) {
            (this->*entry.handler)();
            return;
        }
    }
    if (code != Notification::Clicked) return;
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}

// ---- Building -------------------------------------------------------------------------

bool Dialog::CreateFromTemplate() {
    if (!Create(parent_, wxID_ANY, ToToolkit(template_.caption), wxDefaultPosition, wxDefaultSize,
                DialogWindowStyle(template_.styles))) {
        return false;
    }
    created_ = true;
    MarkAsTemplateDialog(this);
    SetFont(TemplateFont(template_.font));
    SetClientSize(ConvertDialogToPixels(wxSize(template_.cx, template_.cy)));
    for (const ControlTemplate& control : template_.controls) CreateControl(control);

    Bind(wxEVT_BUTTON, &Dialog::HandleButton, this);
    Bind(wxEVT_CHECKBOX, &Dialog::HandleButton, this);
    Bind(wxEVT_COMBOBOX,
         [this](wxCommandEvent& e) { Dispatch(Notification::SelChange, e.GetId()); });
    Bind(wxEVT_LISTBOX,
         [this](wxCommandEvent& e) { Dispatch(Notification::SelChange, e.GetId()); });
    Bind(wxEVT_LISTBOX_DCLICK,
         [this](wxCommandEvent& e) { Dispatch(Notification::DoubleClick, e.GetId()); });
    Bind(wxEVT_TIMER, &Dialog::HandleTimer, this);
    Bind(wxEVT_CHAR_HOOK, &Dialog::HandleCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            OnSysCommand(SC_CLOSE, 0);
        } else {
            EndDialog(IDCANCEL);
        }
    });
    Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
        // The background, a label or a group box: the system menu. Edit fields and lists
        // keep their own menus.
        wxObject* source = e.GetEventObject();
        if (source == this || dynamic_cast<wxStaticText*>(source) != nullptr ||
            dynamic_cast<wxStaticBox*>(source) != nullptr) {
            ShowSystemMenu(e.GetPosition() == wxDefaultPosition);
        } else {
            e.Skip();
        }
    });
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { OnLButtonDown(); });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { OnLButtonUp(); });
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
    // Controls keep their template places: no automatic layout (the toolkit would stretch
    // a lone control over the whole dialog).
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    if ((template_.styles & dialog_style::Caption) == 0 &&
        (template_.styles & dialog_style::ModalFrame) != 0) {
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintModalFrame(); });
    }
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown() && captureWanted_) {
            CallAfter([this] {
                if (captureWanted_ && IsShown() && !HasCapture()) CaptureMouse();
            });
        }
    });
    return true;
}

void Dialog::CreateControl(const ControlTemplate& c) {
    const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
    const int id = c.id == IDC_STATIC ? wxID_ANY : c.id;
    const wxString text = ToToolkit(c.text);
    wxWindow* window = nullptr;
    switch (c.kind) {
        case ControlKind::Label:
            window = new wxStaticText(this, id, text, at, size, wxST_NO_AUTORESIZE);
            break;
        case ControlKind::GroupBox:
            window = new wxStaticBox(this, id, text, at, size);
            break;
        case ControlKind::Edit:
            window = new wxTextCtrl(this, id, wxString(), at, size,
                                    (c.styles & style::Border) != 0 ? 0 : wxBORDER_NONE);
            break;
        case ControlKind::PushButton: {
            auto* button = new wxButton(this, id, text, at, size);
            if ((c.styles & style::DefaultButton) != 0 && defaultButtonId_ == 0) {
                defaultButtonId_ = c.id;
                button->SetDefault();
            }
            window = button;
            break;
        }
        case ControlKind::CheckBox:
            window = new wxCheckBox(this, id, text, at, size);
            break;
        case ControlKind::ComboBox: {
            // The template's height includes the dropped-down list; the closed box takes
            // the height of one line.
            auto* combo = new wxComboBox(this, id, wxString(), at, wxSize(size.x, wxDefaultCoord),
                                         0, nullptr, wxCB_DROPDOWN);
            for (const char* item : c.items) AddItem(*combo, (c.styles & style::Sort) != 0, item);
            window = combo;
            break;
        }
        case ControlKind::ListBox: {
            auto* list = new ListBoxControl(
                this, id, at, size,
                (c.styles & style::Border) != 0 ? wxBORDER_SIMPLE : wxBORDER_NONE);
            const bool sorted = (c.styles & style::Sort) != 0;
            for (const char* item : c.items) {
                const std::string text = item != nullptr ? item : "";
                list->Insert(sorted ? SortedListPlace(*list, text) : list->Count(), text);
            }
            window = list;
            break;
        }
        case ControlKind::Icon: {
            const char* const* xpm = IconResourceData(std::atoi(c.text != nullptr ? c.text : ""));
            window =
                new wxStaticBitmap(this, id, xpm != nullptr ? wxBitmap(xpm) : wxNullBitmap, at);
            break;
        }
    }
    if (window == nullptr) return;
    if ((c.styles & style::Disabled) != 0) window->Disable();
    if ((c.styles & style::Hidden) != 0) window->Hide();
    const bool focusable = c.kind != ControlKind::Label && c.kind != ControlKind::GroupBox &&
                           c.kind != ControlKind::Icon;
    if (focusable && (c.styles & style::TabStop) == 0) window->DisableFocusFromKeyboard();
    if (c.id == IDC_STATIC) return;
    items_.emplace(c.id, window);
    if (focusable) {
        const int controlId = c.id;
        window->Bind(wxEVT_SET_FOCUS, [this, controlId](wxFocusEvent& e) {
            e.Skip();
            Dispatch(Notification::SetFocus, controlId);
        });
        window->Bind(wxEVT_KILL_FOCUS, [this, controlId](wxFocusEvent& e) {
            e.Skip();
            Dispatch(Notification::KillFocus, controlId);
        });
    }
    if (c.kind == ControlKind::Edit || c.kind == ControlKind::ComboBox) {
        const int controlId = c.id;
        window->Bind(wxEVT_TEXT, [this, controlId](wxCommandEvent& e) {
            e.Skip();
            Dispatch(Notification::Change, controlId);
        });
    }
}

// A raised double frame along the edge of the client area, as a modal frame looks.
void Dialog::PaintModalFrame() {
    wxPaintDC dc(this);
    const wxSize size = GetClientSize();
    const int right = size.x - 1;
    const int bottom = size.y - 1;
    auto edge = [&](int inset, wxSystemColour light, wxSystemColour dark) {
        dc.SetPen(wxPen(wxSystemSettings::GetColour(light)));
        dc.DrawLine(inset, bottom - inset, inset, inset);
        dc.DrawLine(inset, inset, right - inset, inset);
        dc.SetPen(wxPen(wxSystemSettings::GetColour(dark)));
        dc.DrawLine(right - inset, inset, right - inset, bottom - inset);
        dc.DrawLine(right - inset, bottom - inset, inset - 1, bottom - inset);
    };
    edge(0, wxSYS_COLOUR_3DLIGHT, wxSYS_COLOUR_3DDKSHADOW);
    edge(1, wxSYS_COLOUR_3DHIGHLIGHT, wxSYS_COLOUR_3DSHADOW);
}

// ---- Events -------------------------------------------------------------------------

void Dialog::HandleButton(wxCommandEvent& event) {
    SendCommand(event.GetId());
}

void Dialog::HandleTimer(wxTimerEvent& event) {
    const auto id = static_cast<UINT_PTR>(event.GetId());
    if (timers_.count(id) != 0) OnTimer(id);
}

void Dialog::HandleCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const int modifiers = event.GetModifiers();
    if (key == WXK_ESCAPE && modifiers == wxMOD_NONE) {
        SendCommand(IDCANCEL);
    } else if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && modifiers == wxMOD_NONE) {
        OnEnterKey();
    } else if (key == WXK_F1 && modifiers == wxMOD_NONE) {
        ShowHelpContents();
    } else if ((key == WXK_F10 && modifiers == wxMOD_SHIFT) || key == WXK_MENU ||
               key == WXK_WINDOWS_MENU) {
        ShowSystemMenu(true);
    } else if (key == WXK_F4 && modifiers == wxMOD_ALT) {
        OnSysCommand(SC_CLOSE, 0);
    } else {
        event.Skip();
    }
}

// ---- The window -----------------------------------------------------------------------

void Dialog::CenterWindow() {
    if (!created_) return;
    wxWindow* owner =
        parent_ != nullptr ? static_cast<wxWindow*>(parent_) : GetParentForModalDialog();
    wxRect area;
    if (owner != nullptr && owner != this && owner->IsShown()) {
        area = owner->GetScreenRect();
    } else {
        const int display = wxDisplay::GetFromWindow(this);
        area =
            wxDisplay(display == wxNOT_FOUND ? 0U : static_cast<unsigned>(display)).GetClientArea();
    }
    const wxSize size = GetSize();
    Move(area.x + (area.width - size.x) / 2, area.y + (area.height - size.y) / 2);
}

void Dialog::SetWindowText(const char* text) {
    SetTitle(ToToolkit(text));
}

std::string Dialog::GetWindowText() const {
    return FromToolkit(GetTitle());
}

void Dialog::SetIcon(Icon icon, bool /*big*/) {
    if (icon && created_) wxDialog::SetIcon(wxIcon(icon.xpm));
}

void Dialog::SetSystemMenuChooserForTesting(std::function<int(const SystemMenu&)> chooser) {
    g_systemMenuChooser = std::move(chooser);
}

void Dialog::ShowSystemMenu(bool fromKeyboard) {
    if (!created_) return;
    const auto& entries = systemMenu_.Entries();
    if (g_systemMenuChooser) {
        const int index = g_systemMenuChooser(systemMenu_);
        if (index >= 0 && static_cast<std::size_t>(index) < entries.size() &&
            !entries[static_cast<std::size_t>(index)].separator) {
            OnSysCommand(entries[static_cast<std::size_t>(index)].command, 0);
        }
        return;
    }
    wxMenu menu;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].separator) {
            menu.AppendSeparator();
        } else {
            menu.Append(kSystemMenuBase + static_cast<int>(i), ToToolkit(entries[i].text.c_str()));
        }
    }
    const wxPoint where = fromKeyboard ? wxPoint(0, 0) : wxDefaultPosition;
    const int chosen = GetPopupMenuSelectionFromUser(menu, where);
    if (chosen == wxID_NONE) return;
    const auto index = static_cast<std::size_t>(chosen - kSystemMenuBase);
    if (index < entries.size() && !entries[index].separator) {
        OnSysCommand(entries[index].command, 0);
    }
}

// ---- Controls -------------------------------------------------------------------------

wxWindow* Dialog::Item(int id) const {
    const auto it = items_.find(id);
    return it != items_.end() ? it->second : nullptr;
}

bool Dialog::HasDlgItem(int id) const {
    return Item(id) != nullptr;
}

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
    box->SetValue(check != BST_UNCHECKED);
    return true;
}

UINT Dialog::IsDlgButtonChecked(int id) const {
    auto* box = dynamic_cast<wxCheckBox*>(Item(id));
    return box != nullptr && box->GetValue() ? BST_CHECKED : BST_UNCHECKED;
}

bool Dialog::EnableDlgItem(int id, bool enable) {
    wxWindow* item = Item(id);
    if (item == nullptr) return false;
    const bool hadFocus = !enable && FindFocus() == item;
    item->Enable(enable);
    // A disabled control loses the toolkit's focus; the dialog keeps it, so that its keys
    // (Escape, Enter, F1, ...) still work, and no other control gains it unasked.
    if (hadFocus) SetFocusIgnoringChildren();
    return true;
}

bool Dialog::IsDlgItemEnabled(int id) const {
    wxWindow* item = Item(id);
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
    for (const auto& [id, window] : items_) {
        if (window == focus) return id;
        // A combo box's edit field may hold the focus for it.
        if (focus != nullptr && focus->GetParent() == window) return id;
    }
    return 0;
}

bool Dialog::ComboResetContent(int id) {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return false;
    combo->Clear();
    combo->ChangeValue(wxString());
    return true;
}

int Dialog::ComboAddString(int id, const char* text) {
    auto* combo = dynamic_cast<wxComboBox*>(Item(id));
    if (combo == nullptr) return CB_ERR;
    const ControlTemplate* described = nullptr;
    for (const ControlTemplate& c : template_.controls) {
        if (c.id == id) {
            described = &c;
            break;
        }
    }
    return AddItem(*combo, described != nullptr && (described->styles & style::Sort) != 0, text);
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

bool Dialog::IsSortedList(int id) const {
    for (const ControlTemplate& c : template_.controls) {
        if (c.id == id) return (c.styles & style::Sort) != 0;
    }
    return false;
}

int Dialog::ListAddString(int id, const char* text) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    const std::string item = text != nullptr ? text : "";
    const unsigned at = IsSortedList(id) ? SortedListPlace(*list, item) : list->Count();
    return static_cast<int>(list->Insert(at, item));
}

int Dialog::ListAddStrings(int id, std::span<const std::string> texts) {
    auto* list = dynamic_cast<ListBoxControl*>(Item(id));
    if (list == nullptr) return LB_ERR;
    if (texts.empty()) return static_cast<int>(list->Count());
    const unsigned count = list->Count();
    const int selection = list->GetSelection();
    std::vector<std::string> items;
    items.reserve(count + texts.size());
    for (unsigned i = 0; i < count; ++i) items.push_back(list->Text(i));
    items.insert(items.end(), texts.begin(), texts.end());
    if (!IsSortedList(id)) {
        list->Assign(std::move(items), selection);
        return static_cast<int>(list->Count());
    }
    // The items there and the new texts after them, sorted stably: items that compare
    // equal keep this order, which is where adding them one by one would have put them.
    std::vector<unsigned> order(items.size());
    for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&items](unsigned a, unsigned b) {
        return CompareItems(items[a], items[b]) < 0;
    });
    std::vector<std::string> sorted;
    sorted.reserve(items.size());
    int newSelection = -1;
    for (unsigned index : order) {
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
    if (index < 0) {
        list->SetSelection(wxNOT_FOUND);
        return index == -1 ? 0 : LB_ERR;
    }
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
    return CopyCut(list->Text(static_cast<unsigned>(index)), buffer, size);
}

// ---- Message boxes --------------------------------------------------------------------

int Dialog::MessageBox(const char* text, const char* caption, UINT type) {
    return platform::ui::MessageBox(this, text, caption, type);
}

// ---- Timers -------------------------------------------------------------------------

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (!created_) return 0;
    if (g_failingTimers > 0) {
        --g_failingTimers;
        return 0;
    }
    if (id > static_cast<UINT_PTR>(INT_MAX)) return 0;
    if (id == 0) {
        id = 1;
        while (timers_.count(id) != 0) ++id;
    }
    auto& timer = timers_[id];
    if (!timer) timer = std::make_unique<wxTimer>(this, static_cast<int>(id));
    if (!timer->Start(static_cast<int>(std::min<UINT>(elapseMs, INT_MAX)))) {
        KillTimer(id);
        return 0;
    }
    return id;
}

bool Dialog::KillTimer(UINT_PTR id) {
    const auto it = timers_.find(id);
    if (id == 0 || it == timers_.end()) return false;
    it->second->Stop();
    // The timer may be the one whose tick is being handled: free it later.
    retiredTimers_.push_back(std::move(it->second));
    timers_.erase(it);
    CallAfter([this] { retiredTimers_.clear(); });
    return true;
}

bool Dialog::HasTimer(UINT_PTR id) const {
    return timers_.count(id) != 0;
}

std::size_t Dialog::TimerCount() const {
    return timers_.size();
}

void Dialog::FailNextTimersForTesting(int count) {
    g_failingTimers = count;
}

void Dialog::StopAllTimers() {
    for (auto& [id, timer] : timers_) {
        timer->Stop();
        retiredTimers_.push_back(std::move(timer));
    }
    timers_.clear();
}

// ---- Mouse capture ----------------------------------------------------------------------

void Dialog::SetCapture() {
    captureWanted_ = true;
    if (created_ && IsShown() && !HasCapture()) CaptureMouse();
}

void Dialog::ReleaseCapture() {
    captureWanted_ = false;
    if (created_ && HasCapture()) ReleaseMouse();
}

}  // namespace platform::ui
