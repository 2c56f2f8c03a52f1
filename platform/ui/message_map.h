// Message maps: a dialog class lists which control notification runs which of its
// handlers, in a table, as message maps did:
//
//     const MessageEntry CMyDlg::kMessageMap[] = {
//         OnBnClicked(1028, &CMyDlg::OnShow),
//         OnCbnSelchange(1006, &CMyDlg::OnSelchangeLpt1),
//     };
//     CMyDlg::CMyDlg() : Dialog(kTemplate, kMessageMap) {}  // after the table
//
// (kMessageMap is a static member declared in the class as `static const MessageEntry
// kMessageMap[];`; the constructor is defined after the table, where its size is known.)
//
// Handlers take nothing and return nothing. The first entry that matches a notification
// runs; a notification without an entry does nothing, except the commands IDOK and
// IDCANCEL, which run the dialog's OnOK and OnCancel (a button with id 1 or 2, Enter and
// Escape give them). Timers, system commands and mouse clicks are virtual functions of
// the dialog instead (OnTimer, OnSysCommand, OnLButtonDown, OnLButtonUp).
#pragma once

#include <type_traits>

namespace platform::ui {

class Dialog;

/// The control notifications that a message map can route.
enum class Notification {
    Clicked,      ///< BN_CLICKED: a push button or check box was clicked (or its command given)
    SelChange,    ///< CBN_SELCHANGE / LBN_SELCHANGE: the user chose another list item
    DoubleClick,  ///< LBN_DBLCLK: a list box item was double-clicked
    SetFocus,     ///< EN_SETFOCUS (and the like): the control gained the keyboard focus
    KillFocus,    ///< EN_KILLFOCUS: the control lost the keyboard focus
    Change,       ///< EN_CHANGE / CBN_EDITCHANGE: the user changed the text of the control
};

using Handler = void (Dialog::*)();

struct MessageEntry {
    Notification code;
    int id;
    Handler handler;
};

template <class D>
constexpr MessageEntry MakeMessageEntry(Notification code, int id, void (D::*handler)()) {
    static_assert(std::is_base_of_v<Dialog, D>, "handlers belong to a dialog class");
    return MessageEntry{code, id, static_cast<Handler>(handler)};
}

template <class D>
constexpr MessageEntry OnBnClicked(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::Clicked, id, handler);
}
template <class D>
constexpr MessageEntry OnCbnSelchange(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::SelChange, id, handler);
}
template <class D>
constexpr MessageEntry OnLbnSelchange(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::SelChange, id, handler);
}
template <class D>
constexpr MessageEntry OnLbnDblclk(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::DoubleClick, id, handler);
}
template <class D>
constexpr MessageEntry OnEnSetfocus(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::SetFocus, id, handler);
}
template <class D>
constexpr MessageEntry OnEnKillfocus(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::KillFocus, id, handler);
}
template <class D>
constexpr MessageEntry OnEnChange(int id, void (D::*handler)()) {
    return MakeMessageEntry(Notification::Change, id, handler);
}

}  // namespace platform::ui
