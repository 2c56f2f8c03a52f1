// Building a dialog from its template: the window with the template's caption, styles,
// font and size in dialog units, and each control in template order, which is the tab
// order.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>

#include "platform/ui/box_items.h"
#include "platform/ui/dialog.h"
#include "platform/ui/list_box.h"
#include "platform/ui/resources.h"
#include "platform/ui/template_look.h"
#include "platform/ui/text_conversion.h"

namespace platform::ui {
namespace {

// Turns the template's dialog styles into toolkit window styles. The system menu, close, minimise
// and maximise boxes are added only inside the Caption branch, so a caption-less dialog gets none
// of them. For example, dialog_style::Standard gives wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX.
// ModalFrame maps to no toolkit style; CreateFromTemplate draws it for a caption-less dialog.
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

}  // namespace

bool Dialog::CreateFromTemplate() {
    if (!Create(parent_, wxID_ANY, ToToolkit(template_.caption), wxDefaultPosition, wxDefaultSize,
                DialogWindowStyle(template_.styles))) {
        return false;
    }
    // Set only after Create succeeded. A false return leaves the object without a window, which
    // DoModal reports as -1.
    created_ = true;
    MarkAsTemplateDialog(this);
    // The font goes on before the size is converted: dialog units are measured from the window's
    // font, so converting first would size the dialog and every control by the default font.
    SetFont(TemplateFont(template_.font));
    SetClientSize(ConvertDialogToPixels(wxSize(template_.cx, template_.cy)));
    // Creation order is the template order, and that order is also the keyboard tab order.
    for (const ControlTemplate& control : template_.controls) CreateControl(control);
    BindEvents();
    // Controls keep their template places: no automatic layout (the toolkit would stretch
    // a lone control over the whole dialog).
    Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    // The frame is drawn only for a dialog with ModalFrame and no caption; with a caption,
    // ModalFrame adds nothing here.
    if ((template_.styles & dialog_style::Caption) == 0 &&
        (template_.styles & dialog_style::ModalFrame) != 0) {
        Bind(wxEVT_PAINT, [this](wxPaintEvent&) { PaintModalFrame(); });
    }
    return true;
}

// The dialog owns its controls (the toolkit destroys a window's children with it).
void Dialog::CreateControl(const ControlTemplate& c) {
    // A kind that NewControlWindow does not build gives nullptr and is never enrolled, so its id
    // finds nothing later.
    wxWindow* window = NewControlWindow(c);
    if (window != nullptr) EnrolControl(c, window);
}  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)

wxWindow* Dialog::NewControlWindow(const ControlTemplate& c) {
    const wxPoint at = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
    // Static controls get a toolkit-chosen id, so many of them never share one. EnrolControl keeps
    // none of them for lookup.
    const int id = c.id == IDC_STATIC ? wxID_ANY : c.id;
    const wxString text = ToToolkit(c.text);
    switch (c.kind) {
        case ControlKind::Label:
            return new wxStaticText(this, id, text, at, size, wxST_NO_AUTORESIZE);
        case ControlKind::GroupBox:
            return new wxStaticBox(this, id, text, at, size);
        case ControlKind::Edit:
            // An edit field starts empty; the template's text is not used for it.
            return new wxTextCtrl(this, id, wxString(), at, size,
                                  (c.styles & style::Border) != 0 ? 0 : wxBORDER_NONE);
        case ControlKind::PushButton: {
            auto* button = new wxButton(this, id, text, at, size);
            // Only the first DefaultButton in template order becomes the default button; any later
            // one is a plain button.
            if ((c.styles & style::DefaultButton) != 0 && defaultButtonId_ == 0) {
                defaultButtonId_ = c.id;
                button->SetDefault();
            }
            return button;
        }
        case ControlKind::CheckBox:
            return new wxCheckBox(this, id, text, at, size);
        case ControlKind::ComboBox: {
            // The template's height includes the dropped-down list; the closed box takes
            // the height of one line.
            auto* combo = new wxComboBox(this, id, wxString(), at, wxSize(size.x, wxDefaultCoord),
                                         0, nullptr, wxCB_DROPDOWN);
            // Each item goes through AddItem in template order, so a sorted box places each one as
            // it arrives.
            for (const char* item : c.items) AddItem(*combo, (c.styles & style::Sort) != 0, item);
            return combo;
        }
        case ControlKind::ListBox: {
            auto* list = new ListBoxControl(
                this, id, at, size,
                (c.styles & style::Border) != 0 ? wxBORDER_SIMPLE : wxBORDER_NONE);
            for (const char* item : c.items) AddItem(*list, (c.styles & style::Sort) != 0, item);
            return list;
        }
        case ControlKind::Icon: {
            // The icon's text is a resource number; a null text reads as 0. An unknown number
            // gives an empty bitmap, and the template's size is not passed on.
            const char* const* xpm = IconResourceData(std::atoi(c.text != nullptr ? c.text : ""));
            return new wxStaticBitmap(this, id, xpm != nullptr ? wxBitmap(xpm) : wxNullBitmap, at);
        }
    }
    // Reached only for a kind value outside the enumerators handled above.
    return nullptr;
}

// Disabled and Hidden apply to every control, statics included. A focusable control without
// TabStop is left out of keyboard navigation.
void Dialog::EnrolControl(const ControlTemplate& c, wxWindow* window) {
    if ((c.styles & style::Disabled) != 0) window->Disable();
    if ((c.styles & style::Hidden) != 0) window->Hide();
    const bool focusable = c.kind != ControlKind::Label && c.kind != ControlKind::GroupBox &&
                           c.kind != ControlKind::Icon;
    if (focusable && (c.styles & style::TabStop) == 0) window->DisableFocusFromKeyboard();
    if (c.id == IDC_STATIC) return;
    // emplace keeps the first window for an id, so a later control with the same id cannot be
    // reached by id.
    items_.emplace(c.id, window);
    const int controlId = c.id;
    if (focusable) {
        window->Bind(wxEVT_SET_FOCUS, [this, controlId](wxFocusEvent& e) {
            // Skip lets the toolkit's own focus handling go on before the message map sees the
            // notification.
            e.Skip();
            Dispatch(Notification::SetFocus, controlId);
        });
        window->Bind(wxEVT_KILL_FOCUS, [this, controlId](wxFocusEvent& e) {
            e.Skip();
            Dispatch(Notification::KillFocus, controlId);
        });
    }
    if (c.kind == ControlKind::Edit || c.kind == ControlKind::ComboBox) {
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
        // The line ends at inset - 1 because DrawLine leaves out its end point. With a client area
        // of 100×50, right is 99 and bottom is 49, and the outer bottom line runs from x 99 down
        // to x 0 inclusive.
        dc.DrawLine(right - inset, bottom - inset, inset - 1, bottom - inset);
    };
    // Two rings: the outer one at the edge and the inner one a pixel in. Each is light on top and
    // left and dark on right and bottom, so the frame looks raised.
    edge(0, wxSYS_COLOUR_3DLIGHT, wxSYS_COLOUR_3DDKSHADOW);
    edge(1, wxSYS_COLOUR_3DHIGHLIGHT, wxSYS_COLOUR_3DSHADOW);
}

}  // namespace platform::ui
