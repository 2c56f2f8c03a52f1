// The controls of each port in the configuration dialog's template, in port order (LPT1,
// LPT2, COM1, COM2): the one table that SHOW, SET and the queue monitor read.
#pragma once

#include "device/port_number.h"
#include "kitebay/resources/resource.h"

struct PortControls {
    int group;       ///< the port's group box
    int report;      ///< its Report check box
    int postScript;  ///< its PostScript check box
    int rate;        ///< its speed box (LPT1, LPT2) or baud rate box (COM1, COM2)
    int status;      ///< its queue status box
};

inline constexpr PortControls kPortControls[device::kPortCount] = {
    {IDC_GROUP_LPT1, IDC_LPT1_REPORT, IDC_LPT1_POSTSCRIPT, IDC_LPT1_SPEED, IDC_LPT1_STATUS},
    {IDC_GROUP_LPT2, IDC_LPT2_REPORT, IDC_LPT2_POSTSCRIPT, IDC_LPT2_SPEED, IDC_LPT2_STATUS},
    {IDC_GROUP_COM1, IDC_COM1_REPORT, IDC_COM1_POSTSCRIPT, IDC_COM1_BAUD, IDC_COM1_STATUS},
    {IDC_GROUP_COM2, IDC_COM2_REPORT, IDC_COM2_POSTSCRIPT, IDC_COM2_BAUD, IDC_COM2_STATUS},
};

/// The controls of port `portNumber`, 1 LPT1 ... 4 COM2 (a valid number).
constexpr const PortControls& ControlsOfPort(int portNumber) {
    return device::PortSlot(kPortControls, portNumber);
}
