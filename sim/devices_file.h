// Describing a fleet: the --device argument and the devices file.
//
// --device SERIAL@ADDRESS   a device serving at ADDRESS
// --device SERIAL           a device without an address, waiting for its RARP reply
//
// Devices file: one device a line; blank lines and lines beginning with '#' are
// skipped; a '#' after a blank starts a comment. A line is
//
//   SERIAL ADDRESS [KEY=VALUE ...]
//
// ADDRESS is a dotted address or "-" for none. Keys, each optional:
//   mask=A.B.C.D  gateway=A.B.C.D     (default 255.255.255.0 and none)
//   speed=0..4                         parallel speed code (default 0)
//   com1=RATE  com2=RATE               300, 600, 1200, 2400, 4800, 9600 (default), 19200, 38400
//   postscript=PORTS  no-report=PORTS  PORTS: a comma list of lpt1, lpt2, com1, com2
//   offline=PORTS  paper-out=PORTS
//   job=PORT:FILE:USER:HOST:SIZE       a job waiting in the port's queue (repeatable)
// Ports named must be present on the serial's model. Errors name the file and line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"

namespace sim {

/// Parses a --device argument; on failure says why in `error`.
bool ParseDeviceArgument(std::string_view text, Device& device, std::string* error);

/// Parses the devices file text; appends its devices to `devices`. On failure `error`
/// reads "NAME:LINE: what is wrong".
bool ParseDevicesFile(std::string_view text, std::string_view name, std::vector<Device>& devices,
                      std::string* error);

}  // namespace sim
