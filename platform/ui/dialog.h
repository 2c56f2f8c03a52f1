// The dialog base of the suite's windowed programs: a dialog built from a template
// (dialog_template.h), with a message map (message_map.h), run modally, whose controls
// are reached by their ids with the meaning the programs' code expects of them.
//
// Life of a dialog, as with the platform's dialog class:
//   * the object is constructed with its template, message map and parent (none: the
//     dialog is owned by the active window of the program, as a top-level dialog);
//   * DoModal builds the window and its controls, runs OnInitDialog (the window exists
//     but is not shown yet), shows the dialog and runs its modal loop until EndDialog,
//     then hides it and returns the result given to EndDialog. EndDialog during
//     OnInitDialog ends the dialog before it is ever shown. Every timer of the dialog
//     is stopped when DoModal returns. A dialog object runs DoModal once.
//
// What the dialog manager did is done here too:
//   * Escape gives the command IDCANCEL; Enter gives the command of the push button that
//     has the focus, else of the default button (style::DefaultButton) when it is
//     enabled, else IDOK (OnEnterKey may be overridden);
//   * the commands IDOK and IDCANCEL without a message map entry run OnOK and OnCancel,
//     which end the dialog with IDOK and IDCANCEL;
//   * the close box, Alt+F4 and the system menu's Close give OnSysCommand(SC_CLOSE),
//     whose default gives the command IDCANCEL;
//   * the system menu: a right click on the dialog's background, Shift+F10 and the menu
//     key open a menu with the standard Close and the entries the program appended with
//     GetSystemMenu(); choosing one calls OnSysCommand with its command id;
//   * F1 asks for the contents page of the program's help book (application.h);
//   * timers (SetTimer/KillTimer) post OnTimer with their id.
//
// Texts: the programs hold texts in char buffers, in UTF-8. A text that is not valid UTF-8
// (bytes from a network peer, say) is shown byte for byte as Latin-1, so every byte
// shows as some character and none is dropped.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ui/dialog_template.h"
#include "platform/ui/message_map.h"
#include "platform/ui/resources.h"
#include "platform/ui/system_menu.h"
#include "platform/ui/win_types.h"

class wxTimer;
class wxTimerEvent;
class wxKeyEvent;
class wxCommandEvent;

namespace platform::ui {

class Dialog : public wxDialog {
  public:
    /// The template and message map must outlive the dialog (they are static tables).
    explicit Dialog(const DialogTemplate& dialogTemplate,
                    std::span<const MessageEntry> messageMap = {}, Dialog* parent = nullptr);
    ~Dialog() override;
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;

    // ---- Running ----------------------------------------------------------------------

    /// Builds, initialises and runs the dialog modally; returns EndDialog's result, or -1
    /// when the window could not be made (or DoModal ran before).
    int DoModal();
    /// Ends the modal run with `result` (at once when called during OnInitDialog).
    void EndDialog(int result);
    /// True from the start of DoModal until EndDialog.
    [[nodiscard]] bool IsRunning() const { return running_ && !ended_; }
    [[nodiscard]] const DialogTemplate& Template() const { return template_; }
    [[nodiscard]] Dialog* ParentDialog() const { return parent_; }

    // ---- Overridables -----------------------------------------------------------------

    /// Runs once the controls exist, before the dialog shows. Return true to let the
    /// first tab stop take the focus: the first control in template order with the tab
    /// stop style that is enabled and visible. Return false when the function gave the
    /// focus itself (or leaves it to the toolkit). The base does nothing and returns true.
    virtual bool OnInitDialog();
    /// The command IDOK (a button with id 1, Enter): the base ends the dialog with IDOK.
    virtual void OnOK();
    /// The command IDCANCEL (Escape): the base ends the dialog with IDCANCEL.
    virtual void OnCancel();
    /// A tick of the timer `id` (SetTimer). The base does nothing.
    virtual void OnTimer(UINT_PTR id);
    /// A system command: the base turns SC_CLOSE into the command IDCANCEL and ignores
    /// everything else.
    virtual void OnSysCommand(UINT id, LPARAM param);
    /// The left mouse button went down or up over the dialog itself (not over a control),
    /// or anywhere while the dialog holds the mouse capture. The base does nothing.
    virtual void OnLButtonDown();
    virtual void OnLButtonUp();
    /// The Enter key (see above for what the base does).
    virtual void OnEnterKey();

    // ---- Commands, as the dialog manager sends them (tests use these too) -------------

    /// The command of control `id` (a button click, or IDOK/IDCANCEL).
    void SendCommand(int id);
    /// A control notification, routed through the message map.
    void SendNotification(Notification code, int id);
    /// A system command, as if chosen from the system menu.
    void SendSysCommand(UINT id, LPARAM param = 0) { OnSysCommand(id, param); }

    // ---- The window ---------------------------------------------------------------------

    /// Centres the dialog over its owner: the parent, else the program's active window,
    /// else the screen.
    void CenterWindow();
    /// Sets and reads the dialog's title (UTF-8).
    void SetWindowText(const char* text);
    [[nodiscard]] std::string GetWindowText() const;
    /// Makes `icon` the window's icon (the window manager shows it in the title bar, the
    /// task list and for the minimised window; `big` is kept for the platform's shape).
    void SetIcon(Icon icon, bool big);
    /// The system menu stand-in; append the program's entries in OnInitDialog.
    SystemMenu& GetSystemMenu() { return systemMenu_; }
    /// Opens the system menu at the mouse (or at the dialog's corner for the keyboard).
    void ShowSystemMenu(bool fromKeyboard = false);

    /// What a test may put in place of the toolkit: set on a dialog, it holds for that
    /// dialog and for every dialog made while it runs (the reset wait, an About box), which
    /// share it.
    struct TestingHooks {
        /// The next this many SetTimer calls fail and return 0.
        int failingTimers = 0;
        /// Asked instead of the pop-up menu, given the menu, for the index of the chosen
        /// entry (-1 for none); empty: the menu pops up.
        std::function<int(const SystemMenu&)> systemMenuChooser;
    };
    /// For tests: this dialog's hooks.
    TestingHooks& Testing() { return *testing_; }

    // ---- Controls by id -----------------------------------------------------------------

    /// Copies at most maxCount - 1 bytes of the control's text and a terminator into
    /// `buffer`, cutting the text there (never inside a UTF-8 character); returns the
    /// count copied. maxCount < 1 copies nothing; an unknown id gives "".
    int GetDlgItemText(int id, char* buffer, int maxCount) const;
    /// The control's whole text.
    [[nodiscard]] std::string GetDlgItemText(int id) const;
    /// Sets a control's text: an edit field's or combo box's edit field, a label's, a
    /// button's or a group box's title. False for an unknown id.
    bool SetDlgItemText(int id, const char* text);
    /// Ticks (BST_CHECKED) or clears (BST_UNCHECKED) a check box.
    bool CheckDlgButton(int id, UINT check);
    /// BST_CHECKED or BST_UNCHECKED (also for an unknown id).
    [[nodiscard]] UINT IsDlgButtonChecked(int id) const;
    /// Enables or disables one control (group boxes too: only the box itself greys).
    bool EnableDlgItem(int id, bool enable);
    [[nodiscard]] bool IsDlgItemEnabled(int id) const;
    /// Gives the keyboard focus to a control.
    bool SetFocusToDlgItem(int id);
    /// The id of the control with the focus, or 0 when none of this dialog's has it.
    [[nodiscard]] int GetFocusedDlgItem() const;

    // Combo boxes (drop-down: an edit field above a list).
    /// CB_RESETCONTENT: empties the list and the edit field.
    bool ComboResetContent(int id);
    /// CB_ADDSTRING: adds at the end, or at the sorted place in a sorted box (compared as
    /// the platform does, without regard to letter case); the index or CB_ERR.
    int ComboAddString(int id, const char* text);
    /// CB_GETCURSEL: the selected list index or CB_ERR.
    [[nodiscard]] int ComboGetCurSel(int id) const;
    /// CB_SETCURSEL: selects an item (and shows it in the edit field); -1 clears.
    int ComboSetCurSel(int id, int index);
    [[nodiscard]] int ComboGetCount(int id) const;
    /// CB_GETLBTEXT with the buffer's size: copies item `index` cut to size - 1 bytes;
    /// the count copied, or CB_ERR for a bad index or id.
    int ComboGetLBText(int id, int index, char* buffer, int size) const;

    // List boxes. A list box keeps its texts itself and draws only the rows on the screen:
    // a long list costs little more to fill and no more to show than a short one.
    /// LB_ADDSTRING: at the end, or at the sorted place (see ComboAddString).
    int ListAddString(int id, const char* text);
    /// LB_ADDSTRING for many texts at once: the list ends exactly as if each text had been
    /// added in turn (in a sorted box each at its sorted place, after the items equal to
    /// it; the selected item stays selected), but it is filled in one go, in time that
    /// grows with the count of items and not with its square. Returns the count of items
    /// afterwards, or LB_ERR for an unknown id.
    int ListAddStrings(int id, std::span<const std::string> texts);
    /// ListAddStrings taking the texts over, so that none is copied.
    int ListTakeStrings(int id, std::vector<std::string> texts);
    /// LB_DELETESTRING: the count left, or LB_ERR.
    int ListDeleteString(int id, int index);
    [[nodiscard]] int ListGetCurSel(int id) const;
    /// LB_SETCURSEL: -1 clears the selection; LB_ERR for a bad index.
    int ListSetCurSel(int id, int index);
    [[nodiscard]] int ListGetCount(int id) const;
    /// LB_GETTEXT with the buffer's size, as ComboGetLBText.
    int ListGetText(int id, int index, char* buffer, int size) const;

    // ---- Message boxes ----------------------------------------------------------------

    /// A modal message box owned by this dialog; caption nullptr gives the application's
    /// name. Returns IDOK, IDCANCEL, IDYES or IDNO.
    int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK);

    // ---- Timers -------------------------------------------------------------------------

    /// Starts a timer that calls OnTimer(id) every `elapseMs`. `id` 0 asks for a fresh
    /// non-zero id; a non-zero id that runs already is restarted with the new period.
    /// Returns the timer's id, or 0 when no timer could be made. Timers are stopped when
    /// the dialog ends or is destroyed.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);
    /// Stops the timer `id`; false when none runs with that id (0 included).
    bool KillTimer(UINT_PTR id);
    [[nodiscard]] bool HasTimer(UINT_PTR id) const;
    [[nodiscard]] std::size_t TimerCount() const;

    // ---- Mouse capture ----------------------------------------------------------------

    /// Sends every mouse event to this dialog (taken as soon as the dialog is on the
    /// screen). Keys still reach the dialog: Escape, Enter and the others below work as
    /// without the capture.
    void SetCapture();
    void ReleaseCapture();
    /// True while the dialog holds, or waits to take, the capture.
    [[nodiscard]] bool WantsMouseCapture() const { return captureWanted_; }

  private:
    // The hooks a new dialog shares with the dialog that opens it.
    static std::shared_ptr<TestingHooks> OpenersHooks(Dialog* parent);

    // Running (dialog.cpp).
    void BindEvents();
    void FocusFirstTabStop();
    void Dispatch(Notification code, int id);
    void StopAllTimers();
    void HandleButton(wxCommandEvent& event);
    void HandleTimer(wxTimerEvent& event);
    void HandleCharHook(wxKeyEvent& event);
    void HandleCapturedKey(wxKeyEvent& event);
    void TakeCapture();

    // Building from the template (dialog_build.cpp).
    bool CreateFromTemplate();
    void CreateControl(const ControlTemplate& control);
    // The toolkit's window for a control of the template, at its place and size, with its
    // text or items; nullptr for a kind the layer does not build.
    wxWindow* NewControlWindow(const ControlTemplate& control);
    // A new control's state from its styles; unless IDC_STATIC, its place among the
    // controls found by id, and its notifications (focus, change) dispatched.
    void EnrolControl(const ControlTemplate& control, wxWindow* window);
    void PaintModalFrame();

    // Controls by id (dialog_controls.cpp).
    wxWindow* Item(int id) const;
    bool IsSortedList(int id) const;

    const DialogTemplate& template_;
    std::span<const MessageEntry> messageMap_;
    Dialog* parent_;
    std::shared_ptr<TestingHooks> testing_;
    SystemMenu systemMenu_;

    std::map<int, wxWindow*> items_;  // first control with each id
    int defaultButtonId_ = 0;
    bool created_ = false;
    bool running_ = false;
    bool ended_ = false;
    int result_ = -1;

    std::map<UINT_PTR, std::unique_ptr<wxTimer>> timers_;
    std::vector<std::unique_ptr<wxTimer>> retiredTimers_;  // stopped; freed later
    bool captureWanted_ = false;
    int captureTries_ = 0;
    std::unique_ptr<wxTimer> captureTimer_;  // takes a refused capture again
};

}  // namespace platform::ui
