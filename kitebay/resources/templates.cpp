/*
 * Defines kitebay's dialog templates as constant control tables in dialog units, and registers the
 * program's icon and About string with the dialog layer. Each DialogTemplate gives its resource
 * number from resource.h, a caption, a size, a font, styles and a control table. Each control row
 * gives an id, a kind, a text, x, y, width and height, then optionally a style and, for combo
 * boxes, a string table. RegisterKitebayResources must run before any dialog looks up the icon or
 * the IDS_ABOUTBOX string.
 */
#include "kitebay/resources/templates.h"

#include "kitebay/resources/kitebay_icon_xpm.h"
#include "kitebay/resources/resource.h"
#include "platform/ui/resources.h"
#include "platform/ui/win_types.h"

namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;
using platform::ui::IDC_STATIC;
using platform::ui::IDOK;
namespace style = platform::ui::style;
namespace dialog_style = platform::ui::dialog_style;

// kButton and kCheck have the same value and are only named apart by the control they go on.
constexpr unsigned kEdit = style::EditField;
constexpr unsigned kButton = style::TabStop;
constexpr unsigned kCheck = style::TabStop;
constexpr unsigned kCombo = style::VScroll | style::TabStop;
// Only the speed combos sort. S1 to S5 stay in the same order when sorted, but the baud rates use
// kCombo, because sorting them as text would put "1200" and "19200" before "300".
constexpr unsigned kSortedCombo = style::Sort | style::VScroll | style::TabStop;

constexpr const char* kSpeeds[] = {"S1", "S2", "S3", "S4", "S5"};
constexpr const char* kBaudRates[] = {"300",  "600",  "1200",  "2400",
                                      "4800", "9600", "19200", "38400"};

// The icon's text "1" is the same number as IDR_MAINFRAME, the icon that RegisterKitebayResources
// registers.
constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Icon, "1", 11, 17, 18, 20},
    {IDC_STATIC, ControlKind::Label, "KITEBAY Version 4.3.0", 40, 10, 119, 8},
    {IDOK, ControlKind::PushButton, "OK", 176, 6, 32, 14, style::DefaultPushButton},
};

// Sort keeps names in order whatever order ADD or the host file gives them; Notify passes
// selection changes to the dialog; NoIntegralHeight keeps the full 64-unit height rather than a
// whole number of rows.
constexpr unsigned kHostList = style::Sort | style::Notify | style::VScroll | style::Border |
                               style::NoIntegralHeight | style::TabStop;

// The rows are in tab order, so SHOW comes first and CLOSE second.
constexpr ControlTemplate kHostListControls[] = {
    {IDC_SHOW_SERVER, ControlKind::PushButton, "SHOW", 160, 35, 50, 14, style::DefaultPushButton},
    {IDC_CLOSE_LIST, ControlKind::PushButton, "CLOSE", 160, 115, 50, 14, kButton},
    {IDC_HOST_NAMES, ControlKind::ListBox, "", 70, 65, 75, 64, kHostList},
    {IDC_ADD_HOST, ControlKind::PushButton, "ADD", 160, 65, 50, 14, style::DefaultPushButton},
    {IDC_REMOVE_HOST, ControlKind::PushButton, "REMOVE", 160, 90, 50, 14, style::DefaultPushButton},
    {IDC_STATIC, ControlKind::Label, "Corvane  Name", 7, 15, 58, 9},
    {IDC_STATIC, ControlKind::Label, "TCP/IP  Address", 7, 35, 62, 7},
    {IDC_HOST_NAME, ControlKind::Edit, "", 69, 12, 76, 13, kEdit},
    {IDC_HOST_ADDRESS, ControlKind::Edit, "", 69, 33, 76, 13, kEdit},
    {IDC_STATIC, ControlKind::Label, "Host Names", 8, 65, 59, 10},
    {IDC_STATIC, ControlKind::Icon, "1", 21, 98, 18, 20},
};

// A TCP/IP group with three edit fields sits above four port groups in a 2 by 2 grid: LPT1 and
// LPT2 at y 75, COM1 and COM2 at y 130. The buttons stack at x 190: RESET, SHOW, SET, then CLOSE
// at y 10, 25, 40 and 55. The four status combos get no strings here.
constexpr ControlTemplate kServerConfigControls[] = {
    {IDC_LABEL_IP_ADDRESS, ControlKind::Label, "IP   ADDRESS", 15, 25, 50, 10},
    {IDC_GROUP_TCPIP, ControlKind::GroupBox, " TCP/IP ", 5, 5, 175, 65},
    {IDC_LABEL_GATEWAY, ControlKind::Label, "GATEWAY ", 15, 40, 45, 10},
    {IDC_LABEL_SUBNET_MASK, ControlKind::Label, "SUBNET MASK", 15, 55, 50, 10},
    {IDC_GROUP_LPT1, ControlKind::GroupBox, "  LPT1:  ", 5, 75, 115, 54},
    {IDC_GROUP_LPT2, ControlKind::GroupBox, "   LPT2:  ", 135, 75, 115, 53},
    {IDC_GROUP_COM1, ControlKind::GroupBox, " COM1: ", 6, 130, 115, 53},
    {IDC_GROUP_COM2, ControlKind::GroupBox, " COM2: ", 135, 130, 115, 53},
    {IDC_IP_ADDRESS, ControlKind::Edit, "", 70, 20, 95, 12, kEdit},
    {IDC_GATEWAY, ControlKind::Edit, "", 70, 35, 95, 12, kEdit},
    {IDC_SUBNET_MASK, ControlKind::Edit, "", 70, 50, 95, 12, kEdit},
    {IDOK, ControlKind::PushButton, "CLOSE", 190, 55, 60, 14, kButton},
    {IDC_SHOW, ControlKind::PushButton, "SHOW", 190, 25, 60, 14, kButton},
    {IDC_SET, ControlKind::PushButton, "SET", 190, 40, 60, 14, kButton},
    {IDC_RESET, ControlKind::PushButton, "RESET", 190, 10, 60, 14, kButton},
    {IDC_LABEL_LPT1_SPEED, ControlKind::Label, "Speed Setting", 16, 97, 56, 10},
    {IDC_LPT1_SPEED, ControlKind::ComboBox, "", 78, 97, 29, 32, kSortedCombo, kSpeeds},
    {IDC_LPT1_REPORT, ControlKind::CheckBox, "Report", 15, 85, 34, 10, kCheck},
    {IDC_LPT1_POSTSCRIPT, ControlKind::CheckBox, "PostScript", 60, 86, 55, 10, kCheck},
    {IDC_LPT2_REPORT, ControlKind::CheckBox, "Report", 145, 85, 34, 10, kCheck},
    {IDC_LPT2_POSTSCRIPT, ControlKind::CheckBox, "PostScript", 193, 85, 54, 10, kCheck},
    {IDC_LABEL_LPT2_SPEED, ControlKind::Label, "Speed Setting", 144, 96, 55, 10},
    {IDC_LPT2_SPEED, ControlKind::ComboBox, "", 202, 96, 34, 31, kSortedCombo, kSpeeds},
    {IDC_COM1_REPORT, ControlKind::CheckBox, "Report", 17, 141, 34, 10, kCheck},
    {IDC_COM1_POSTSCRIPT, ControlKind::CheckBox, "PostScript", 59, 140, 51, 10, kCheck},
    {IDC_LABEL_COM1_BAUD, ControlKind::Label, "Baud  Rate", 18, 153, 49, 10},
    {IDC_COM2_BAUD, ControlKind::ComboBox, "", 197, 151, 41, 40, kCombo, kBaudRates},
    {IDC_COM2_REPORT, ControlKind::CheckBox, "Report", 147, 141, 34, 10, kCheck},
    {IDC_COM2_POSTSCRIPT, ControlKind::CheckBox, "PostScript", 189, 140, 53, 10, kCheck},
    {IDC_LABEL_COM2_BAUD, ControlKind::Label, "Baud Rate", 147, 152, 50, 10},
    {IDC_COM1_BAUD, ControlKind::ComboBox, "", 68, 152, 40, 39, kCombo, kBaudRates},
    {IDC_LPT1_STATUS, ControlKind::ComboBox, "", 16, 113, 91, 54, kCombo},
    {IDC_LPT2_STATUS, ControlKind::ComboBox, "", 145, 112, 91, 55, kCombo},
    {IDC_COM1_STATUS, ControlKind::ComboBox, "", 17, 167, 91, 53, kCombo},
    {IDC_COM2_STATUS, ControlKind::ComboBox, "", 148, 167, 91, 56, kCombo},
};

// The leading spaces belong to the text and shift it right inside the 161-unit label.
constexpr ControlTemplate kResetWaitControls[] = {
    {IDC_STATIC, ControlKind::Label, "        RESET is in progress,  please wait ...", 5, 10, 161,
     15},
};

}  // namespace

// Only this template gives x and y; the others leave them out.
const DialogTemplate kAboutTemplate{
    .resourceId = IDD_ABOUTBOX,
    .caption = "About kitebay",
    .x = 34,
    .y = 22,
    .cx = 217,
    .cy = 55,
    .font = {"MS Sans Serif", 8},
    .styles = dialog_style::Standard,
    .controls = kAboutControls,
};

// Uses Courier New 10 instead of MS Sans Serif 8, so its dialog units, and the control rectangles
// in kServerConfigControls, scale with that font.
const DialogTemplate kServerConfigTemplate{
    .resourceId = IDD_SERVER_CONFIG,
    .caption = "Tolvik Corvane Configuration",
    .cx = 257,
    .cy = 189,
    .font = {"Courier New", 10},
    .styles = dialog_style::Standard,
    .controls = kServerConfigControls,
};

const DialogTemplate kHostListTemplate{
    .resourceId = IDD_KITEBAY_DIALOG,
    .caption = "Tolvik Corvane Configuration",
    .cx = 217,
    .cy = 143,
    .font = {"MS Sans Serif", 8},
    .styles = dialog_style::Standard,
    .controls = kHostListControls,
};

// Holds only the one label and no button.
const DialogTemplate kResetWaitTemplate{
    .resourceId = IDD_RESET_WAIT,
    .caption = "",
    .cx = 167,
    .cy = 27,
    .font = {"MS Sans Serif", 8},
    .styles = dialog_style::ModalFrame,  // a pop-up without a caption
    .controls = kResetWaitControls,
};

// main() calls this first, before any dialog is built, because the icon controls and the About
// entry look these up by number.
void RegisterKitebayResources() {
    platform::ui::RegisterIcon(IDR_MAINFRAME, kitebay_icon_xpm);
    // The ampersand marks A as the entry's menu accelerator.
    platform::ui::RegisterString(IDS_ABOUTBOX, "&About kitebay...");
}
