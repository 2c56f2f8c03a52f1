// Dialog templates: a dialog described as data, the way a resource script describes it.
//
// A template gives the dialog's caption, size and font and its controls in template order
// (which is also the tab order), each with its id, kind, text, styles, position and size.
// Positions and sizes are dialog units: a horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height, so a layout keeps its
// proportions whatever the font's real size. The dialog class (dialog.h) builds real
// controls from it.
//
// Combo box and list box items may be given in the template too (where a resource script
// would put them in its initialisation data); they are added in template order, and a
// sorted box puts each at its sorted place.
#pragma once

#include <span>

namespace platform::ui {

enum class ControlKind {
    Label,       ///< static text, left aligned
    GroupBox,    ///< a frame with a title; the controls inside it are its siblings
    Edit,        ///< one-line edit field
    PushButton,  ///< push button; with style::DefaultButton the default one
    CheckBox,    ///< check box that ticks itself when clicked
    ComboBox,    ///< drop-down combo box with an edit field
    ListBox,     ///< single-selection list box
    Icon,        ///< the icon resource named by the control's text ("1" is icon 1)
};

/// Control styles; combine with |.
namespace style {
inline constexpr unsigned None = 0;
inline constexpr unsigned TabStop = 1U << 0;
inline constexpr unsigned Disabled = 1U << 1;  ///< created disabled
inline constexpr unsigned Sort = 1U << 2;      ///< combo box or list box keeps its list sorted
inline constexpr unsigned VScroll = 1U << 3;   ///< vertical scroll bar when needed
inline constexpr unsigned Border = 1U << 4;
inline constexpr unsigned AutoHScroll = 1U << 5;  ///< edit field scrolls horizontally
inline constexpr unsigned DefaultButton = 1U << 6;
inline constexpr unsigned Notify = 1U << 7;            ///< list box reports selection changes
inline constexpr unsigned NoIntegralHeight = 1U << 8;  ///< list box keeps its exact height
inline constexpr unsigned Hidden = 1U << 9;            ///< created invisible

// The combinations that templates use again and again.
/// An edit field as a resource editor makes it: a border, scrolling, a tab stop.
inline constexpr unsigned EditField = Border | AutoHScroll | TabStop;
/// The push button that Enter presses.
inline constexpr unsigned DefaultPushButton = DefaultButton | TabStop;
}  // namespace style

/// Dialog styles; combine with |.
namespace dialog_style {
inline constexpr unsigned None = 0;
inline constexpr unsigned Caption = 1U << 0;     ///< title bar with the caption
inline constexpr unsigned SystemMenu = 1U << 1;  ///< close box and the system menu stand-in
inline constexpr unsigned ModalFrame = 1U << 2;  ///< a frame (drawn border when no caption)
inline constexpr unsigned MinimizeBox = 1U << 3;
inline constexpr unsigned MaximizeBox = 1U << 4;
/// A dialog window as most templates have it: caption, system menu, modal frame.
inline constexpr unsigned Standard = Caption | SystemMenu | ModalFrame;
}  // namespace dialog_style

/// The font of a template by its face name and size in points. "MS Sans Serif" stands
/// for the desktop's sans font, "Courier New" for Liberation Mono (its metric twin),
/// falling back to the desktop's monospace font; other names are asked for as given.
struct FontSpec {
    const char* face = "MS Sans Serif";
    int points = 8;
};

struct ControlTemplate {
    int id = -1;
    ControlKind kind = ControlKind::Label;
    const char* text = "";
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;  ///< for a combo box: the height with the list dropped down
    unsigned styles = style::None;
    std::span<const char* const> items = {};
};

struct DialogTemplate {
    int resourceId = 0;  ///< the template's resource number (IDD), for logs and tests
    const char* caption = "";
    int x = 0;  ///< position; dialogs in this suite are centred in their initialisation
    int y = 0;
    int cx = 0;  ///< client width in dialog units
    int cy = 0;  ///< client height in dialog units
    FontSpec font = {};
    unsigned styles = dialog_style::Caption | dialog_style::SystemMenu | dialog_style::ModalFrame;
    std::span<const ControlTemplate> controls = {};
};

}  // namespace platform::ui
