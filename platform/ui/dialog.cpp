// Running a dialog: the modal loop, the overridables, the dispatch of commands through the
// message map, the dialog manager's keys, the window, the system menu, message boxes,
// timers and the mouse capture. Building the dialog from its template is in
// dialog_build.cpp, control access by id in dialog_controls.cpp.
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/display.h>
#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <climits>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {
namespace {

// Menu item ids of the system menu stand-in: an offset plus the entry's index.
constexpr int kSystemMenuBase = wxID_HIGHEST + 1000;

// How often and for how long a refused mouse capture is tried again (see TakeCapture).
constexpr int kCaptureRetryMs = 20;
constexpr int kCaptureTries = 150;

// True while this program holds the pointer (the display gave it the grab).
bool ProgramHoldsThePointer() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    return pointer != nullptr && gdk_display_device_is_grabbed(display, pointer) != FALSE;
}

}  // namespace

Dialog::Dialog(const DialogTemplate& dialogTemplate, std::span<const MessageEntry> messageMap,
               Dialog* parent)
    : template_(dialogTemplate),
      messageMap_(messageMap),
      parent_(parent),
      testing_(OpenersHooks(parent)) {}

// Its parent's, else those of the innermost dialog that runs now (the one that opens it),
// found in the toolkit's own list of windows.
std::shared_ptr<Dialog::TestingHooks> Dialog::OpenersHooks(Dialog* parent) {
    if (parent != nullptr) return parent->testing_;
    for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetLast(); node;
         node = node->GetPrevious()) {
        auto* opener = dynamic_cast<Dialog*>(node->GetData());
        if (opener != nullptr && opener->IsRunning()) return opener->testing_;
    }
    return std::make_shared<TestingHooks>();
}

Dialog::~Dialog() {
    if (captureTimer_) captureTimer_->Stop();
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

// ---- Events -------------------------------------------------------------------------

// How the window's events reach the dialog's handlers, bound once its controls exist.
void Dialog::BindEvents() {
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
    // While a window holds the mouse capture the toolkit sends no wxEVT_CHAR_HOOK: it takes
    // the keyboard for captured too. The key then comes as wxEVT_KEY_DOWN to the window
    // with the focus: one of the controls, or the dialog itself when none of them can take
    // the focus (a wait without buttons). The dialog manager's keys are taken there.
    Bind(wxEVT_KEY_DOWN, &Dialog::HandleCapturedKey, this);
    for (wxWindow* control : GetChildren()) {
        control->Bind(wxEVT_KEY_DOWN, &Dialog::HandleCapturedKey, this);
    }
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
    Bind(wxEVT_SHOW, [this](wxShowEvent& e) {
        e.Skip();
        if (e.IsShown() && captureWanted_) {
            CallAfter([this] {
                captureTries_ = 0;
                TakeCapture();
            });
        }
    });
}

void Dialog::HandleButton(wxCommandEvent& event) {
    SendCommand(event.GetId());
}

void Dialog::HandleTimer(wxTimerEvent& event) {
    if (&event.GetTimer() == captureTimer_.get()) {
        TakeCapture();
        return;
    }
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

void Dialog::HandleCapturedKey(wxKeyEvent& event) {
    // Without a capture the key went through HandleCharHook already.
    if (GetCapture() == nullptr) {
        event.Skip();
        return;
    }
    HandleCharHook(event);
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

void Dialog::ShowSystemMenu(bool fromKeyboard) {
    if (!created_) return;
    const auto& entries = systemMenu_.Entries();
    if (testing_->systemMenuChooser) {
        const int index = testing_->systemMenuChooser(systemMenu_);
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
// ---- Message boxes --------------------------------------------------------------------

int Dialog::MessageBox(const char* text, const char* caption, UINT type) {
    return platform::ui::MessageBox(this, text, caption, type);
}

// ---- Timers -------------------------------------------------------------------------

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapseMs) {
    if (!created_) return 0;
    if (testing_->failingTimers > 0) {
        --testing_->failingTimers;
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
    captureTries_ = 0;
    if (created_ && IsShown()) TakeCapture();
}

void Dialog::ReleaseCapture() {
    captureWanted_ = false;
    if (captureTimer_) captureTimer_->Stop();
    if (created_ && HasCapture()) ReleaseMouse();
}

// Takes the mouse for the dialog that wants it and shows. Under a window manager a new
// window comes on the screen a moment after the program showed it, and the display
// refuses the mouse to a window that is not on the screen yet; the toolkit would count
// the capture as taken all the same. So a refused capture is let go and taken again a
// little later, until the display gives it (for three seconds at most).
void Dialog::TakeCapture() {
    if (!captureWanted_ || !IsShown()) return;
    if (!HasCapture()) CaptureMouse();
    if (ProgramHoldsThePointer()) return;
    ReleaseMouse();
    if (captureTries_ >= kCaptureTries) return;
    ++captureTries_;
    if (!captureTimer_) captureTimer_ = std::make_unique<wxTimer>(this);
    captureTimer_->StartOnce(kCaptureRetryMs);
}

}  // namespace platform::ui
