// For dialog tests: a modal hook that sees every modal window of the program before it
// runs. Message boxes are recorded (caption, text, buttons, icon, owner) and answered at
// once without being shown; the program's own dialogs run for real, unless a test
// answers them, and a test may run a script inside a dialog's modal loop.
#pragma once

#include <wx/modalhook.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "platform/ui/win_types.h"

namespace platform::ui::testing {

/// DoModal's result when a script ended without closing its dialog (RunModal).
inline constexpr int kLeftOpen = -100;
/// What a message box observer returns to let the box show for real.
inline constexpr int kShowForReal = -2;

struct ShownWindow {
    bool messageBox = false;      ///< a message box, else one of the program's dialogs
    std::string caption;          ///< message box caption or dialog title at its start
    std::string text;             ///< message box text
    UINT type = MB_OK;            ///< message box buttons and icon, as MB_ flags
    const void* owner = nullptr;  ///< the owning window (a Dialog*), or nullptr
    int templateId = 0;           ///< a dialog's template resource number
};

class ModalRecorder : public wxModalDialogHook {
  public:
    ModalRecorder();
    ~ModalRecorder() override;
    ModalRecorder(const ModalRecorder&) = delete;
    ModalRecorder& operator=(const ModalRecorder&) = delete;

    /// The answers to the next message boxes, in order (IDOK, IDYES, IDNO, IDCANCEL);
    /// when none is queued, a box is answered IDOK (or IDYES when it has no OK button).
    void QueueAnswer(int answer) { answers_.push_back(answer); }
    /// Answers every dialog of template `templateId` with `result` without running it.
    void AnswerDialogs(int templateId, int result) { dialogAnswers_[templateId] = result; }
    /// Runs `script` inside the modal loop of the next dialog of template `templateId`,
    /// once that loop runs.
    void RunInNextDialog(int templateId, std::function<void(Dialog&)> script);
    /// Drops the scripts still waiting for dialogs of `templateId`.
    void DropScripts(int templateId) { scripts_.erase(templateId); }
    /// Calls `observer` when a message box is shown, before it is answered (for tools
    /// that look at it); return a non-negative answer to answer it, -1 to let the
    /// recorder answer, or kShowForReal to let the box show (the observer must see to its
    /// end, e.g. with AnswerNativeMessageBox from a CallAfter).
    void OnMessageBox(std::function<int(wxDialog&)> observer) {
        boxObserver_ = std::move(observer);
    }

    [[nodiscard]] const std::vector<ShownWindow>& Shown() const { return shown_; }
    /// The message boxes shown so far, in order.
    [[nodiscard]] std::vector<ShownWindow> MessageBoxes() const;
    /// The texts of the message boxes shown so far, in order.
    [[nodiscard]] std::vector<std::string> MessageTexts() const;
    void Clear() { shown_.clear(); }

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

  private:
    std::vector<ShownWindow> shown_;
    std::deque<int> answers_;
    std::map<int, int> dialogAnswers_;
    std::map<int, std::deque<std::function<void(Dialog&)>>> scripts_;
    std::function<int(wxDialog&)> boxObserver_;
};

/// Runs `dialog` modally with `script` inside its modal loop (through `recorder`);
/// when the script leaves the dialog running, it is ended with kLeftOpen. A dialog that
/// ends before its loop runs never runs the script. Returns DoModal's result.
int RunModal(ModalRecorder& recorder, Dialog& dialog, std::function<void()> script);

}  // namespace platform::ui::testing
