// Servers' records written in the settings file's form, every field in the file's fixed
// order (serial, address, gateway, subnet_mask, parallel_speed, then the ports the model
// has, LPT1 first, each {report, postscript[, baud]} on one line), so that two exports of
// an unchanged fleet are the same bytes and a plan of one against that fleet finds
// nothing to change. The serial is written when it is eight digits (as the file takes
// it), quoted so that no reader takes it for a number. A name is written bare when it
// is letters, digits, '_', '-' and '.' and no word YAML reads as null or true/false,
// else in double quotes; every other value is an address, S1 to S5, true/false or a
// rate, which YAML reads back as the same text. The text is written straight into one
// string: an export of ten thousand servers costs little beside reading them.
#pragma once

#include <cstddef>
#include <string>

#include "device/settings_file/server_record.h"

namespace device::settings_file {

class ExportWriter {
  public:
    /// The next server, by its name in the host file.
    void Add(const std::string& name, const ServerRecord& record);
    /// The whole text, ended by a line feed.
    [[nodiscard]] std::string Text();

  private:
    std::string text_;  ///< the servers' entries, each line indented under "servers:"
    std::size_t servers_ = 0;
};

/// One server alone, as the file writes it.
std::string ExportOne(const std::string& name, const ServerRecord& record);

}  // namespace device::settings_file
