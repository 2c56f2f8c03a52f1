/*
 * A wxModalDialogHook that is registered for its whole lifetime and sees each modal show in Enter.
 * Message boxes are recorded and answered with a toolkit id, so they never show unless the
 * observer asks. The program's Dialogs are recorded and then either answered by template or left
 * to run, with a queued script posted into their loop.
 */
#include "platform/ui/testing/modal_recorder.h"

#include <wx/msgdlg.h>

#include "platform/ui/text_conversion.h"

namespace platform::ui::testing {
namespace {

// Maps toolkit style flags back to MB_ flags. For example, wxYES_NO with wxICON_QUESTION gives
// MB_YESNO | MB_ICONQUESTION, which is 0x24.
UINT TypeOf(long style) {
    UINT type = MB_OK;
    if ((style & wxYES_NO) == wxYES_NO) {
        type = MB_YESNO;
    } else if ((style & wxCANCEL) != 0) {
        type = MB_OKCANCEL;
    }
    // wxICON_NONE wins over any icon bit, and only the first icon in this order is kept.
    if ((style & wxICON_NONE) != 0) return type;
    if ((style & wxICON_ERROR) != 0) return type | MB_ICONSTOP;
    if ((style & wxICON_QUESTION) != 0) return type | MB_ICONQUESTION;
    if ((style & wxICON_WARNING) != 0) return type | MB_ICONEXCLAMATION;
    if ((style & wxICON_INFORMATION) != 0) return type | MB_ICONINFORMATION;
    return type;
}

// Any answer other than IDYES, IDNO or IDCANCEL, IDOK included, becomes wxID_OK.
int ToolkitAnswer(int answer) {
    switch (answer) {
        case IDYES:
            return wxID_YES;
        case IDNO:
            return wxID_NO;
        case IDCANCEL:
            return wxID_CANCEL;
        default:
            return wxID_OK;
    }
}

}  // namespace

ModalRecorder::ModalRecorder() {
    Register();
}

ModalRecorder::~ModalRecorder() {
    Unregister();
}

void ModalRecorder::RunInNextDialog(int templateId, std::function<void(Dialog&)> script) {
    scripts_[templateId].push_back(std::move(script));
}

std::vector<ShownWindow> ModalRecorder::MessageBoxes() const {
    std::vector<ShownWindow> boxes;
    for (const ShownWindow& shown : shown_) {
        if (shown.messageBox) boxes.push_back(shown);
    }
    return boxes;
}

std::vector<std::string> ModalRecorder::MessageTexts() const {
    std::vector<std::string> texts;
    for (const ShownWindow& shown : shown_) {
        if (shown.messageBox) texts.push_back(shown.text);
    }
    return texts;
}

int ModalRecorder::Enter(wxDialog* dialog) {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        ShownWindow shown;
        shown.messageBox = true;
        shown.caption = FromToolkit(box->GetTitle());
        shown.text = FromToolkit(box->GetMessage());
        shown.type = TypeOf(box->GetMessageDialogStyle());
        shown.owner = dynamic_cast<Dialog*>(box->GetParent());
        shown_.push_back(shown);
        if (boxObserver_) {
            const int observed = boxObserver_(*dialog);
            // wxID_NONE tells the hook to let the box show normally.
            if (observed == kShowForReal) return wxID_NONE;
            if (observed >= 0) return ToolkitAnswer(observed);
        }
        int answer = (shown.type & MB_TYPEMASK) == MB_YESNO ? IDYES : IDOK;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.pop_front();
        }
        return ToolkitAnswer(answer);
    }
    auto* ours = dynamic_cast<Dialog*>(dialog);
    if (ours == nullptr) return wxID_NONE;
    ShownWindow shown;
    shown.caption = ours->GetWindowText();
    shown.owner = ours->ParentDialog();
    shown.templateId = ours->Template().resourceId;
    shown_.push_back(shown);
    // A fixed per-template result wins, so a script queued for that template stays unused.
    const auto answer = dialogAnswers_.find(shown.templateId);
    if (answer != dialogAnswers_.end()) return answer->second;
    auto scripts = scripts_.find(shown.templateId);
    if (scripts != scripts_.end() && !scripts->second.empty()) {
        auto script = std::move(scripts->second.front());
        scripts->second.pop_front();
        // CallAfter defers the script until the dialog's modal loop handles events. The moved
        // script runs at most once.
        ours->CallAfter([ours, script = std::move(script)] { script(*ours); });
    }
    return wxID_NONE;
}

void ModalRecorder::Exit(wxDialog* /*dialog*/) {}

int RunModal(ModalRecorder& recorder, Dialog& dialog, std::function<void()> script) {
    recorder.RunInNextDialog(dialog.Template().resourceId, [script = std::move(script)](Dialog& d) {
        script();
        // DoModal then returns -100, so a test can tell when a script left the dialog open.
        if (d.IsRunning()) d.EndDialog(kLeftOpen);
    });
    const int result = dialog.DoModal();
    // Drops the script when the dialog never reached its loop, so it cannot run in a later dialog
    // of the same template.
    recorder.DropScripts(dialog.Template().resourceId);
    return result;
}

}  // namespace platform::ui::testing
