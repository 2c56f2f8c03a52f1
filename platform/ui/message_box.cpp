/*
 * Translates Win32-style MB_ button and icon flags into wxMessageDialog style bits, shows the
 * dialog modally, and maps the button pressed back to an ID code.
 */
#include "platform/ui/message_box.h"

#include <wx/msgdlg.h>

#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {

int MessageBox(Dialog* owner, const char* text, const char* caption, UINT type) {
    long style = 0;
    // Any button group other than yes/no or OK/cancel gives a single OK button.
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
            style |= wxYES_NO;
            break;
        case MB_OKCANCEL:
            style |= wxOK | wxCANCEL;
            break;
        default:
            style |= wxOK;
            break;
    }
    // An icon value not matched here shows no icon.
    switch (type & MB_ICONMASK) {
        case MB_ICONSTOP:
            style |= wxICON_ERROR;
            break;
        case MB_ICONQUESTION:
            style |= wxICON_QUESTION;
            break;
        case MB_ICONEXCLAMATION:
            style |= wxICON_WARNING;
            break;
        case MB_ICONINFORMATION:
            style |= wxICON_INFORMATION;
            break;
        default:
            style |= wxICON_NONE;
            break;
    }
    // A null caption falls back to the application's name.
    const wxString title =
        caption != nullptr ? ToToolkit(caption) : ToToolkit(ApplicationName().c_str());
    wxMessageDialog box(owner, ToToolkit(text), title, style | wxCENTRE);
    switch (box.ShowModal()) {
        case wxID_YES:
            return IDYES;
        case wxID_NO:
            return IDNO;
        case wxID_CANCEL:
            return IDCANCEL;
        // wxID_OK and any unexpected result both return IDOK.
        default:
            return IDOK;
    }
}

}  // namespace platform::ui
