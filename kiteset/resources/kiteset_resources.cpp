#include "kiteset/resources/kiteset_resources.h"

#include "platform/ui/resources.h"
#include "platform/ui/win_types.h"

namespace kiteset_resources {
namespace {

using platform::ui::ControlKind;
using platform::ui::ControlTemplate;
using platform::ui::DialogTemplate;
using platform::ui::IDC_STATIC;
using platform::ui::IDCANCEL;
using platform::ui::IDOK;
namespace style = platform::ui::style;

#include "kiteset/resources/kiteset.xpm"

constexpr unsigned kEditStyle = style::EditField;

// Template order is the tab order: OK first, so OK takes the focus at start.
constexpr ControlTemplate kAddressControls[] = {
    {IDOK, ControlKind::PushButton, "OK", 24, 68, 50, 14, style::DefaultPushButton},
    {IDCANCEL, ControlKind::PushButton, "Cancel", 107, 68, 50, 14, style::TabStop},
    {IDC_STATIC, ControlKind::Label, "Serial  Number", 26, 34, 52, 7},
    {IDC_STATIC, ControlKind::Label, "IP    Address", 26, 49, 49, 9},
    {IDC_SERIAL_NUMBER, ControlKind::Edit, "", 87, 28, 85, 12, kEditStyle},
    {IDC_IP_ADDRESS, ControlKind::Edit, "", 87, 46, 86, 12, kEditStyle},
    {IDC_STATIC, ControlKind::Icon, "1", 11, 11, 18, 20},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, ControlKind::Icon, "1", 11, 17, 18, 20},
    {IDC_STATIC, ControlKind::Label, "KITESET Version 4.3.0", 40, 10, 119, 8},
    {IDOK, ControlKind::PushButton, "OK", 176, 6, 32, 14, style::DefaultPushButton},
};

}  // namespace

const DialogTemplate kAddressTemplate{
    .resourceId = IDD_ADDRESS,
    .caption = "RARP",
    .cx = 185,
    .cy = 92,
    .font = {"MS Sans Serif", 8},
    .controls = kAddressControls,
};

const DialogTemplate kAboutTemplate{
    .resourceId = IDD_ABOUTBOX,
    .caption = "RARP For WINDOWS NT",
    .x = 34,
    .y = 22,
    .cx = 217,
    .cy = 55,
    .font = {"MS Sans Serif", 8},
    .controls = kAboutControls,
};

void RegisterResources() {
    platform::ui::RegisterIcon(IDR_MAINFRAME, kiteset_icon_xpm);
    platform::ui::RegisterString(IDS_ABOUTBOX, "&About RARP..");
}

}  // namespace kiteset_resources
