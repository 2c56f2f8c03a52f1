// Servers' records written in the settings file's form, every field in the file's fixed
// order (serial, address, gateway, subnet_mask, parallel_speed, then the ports the model
// has, LPT1 first, each {report, postscript[, baud]} on one line), so that two exports of
// an unchanged fleet are the same bytes and a plan of one against that fleet finds
// nothing to change. The serial is written when it is eight digits (as the file takes
// it), quoted so that no reader takes it for a number.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "device/settings_file/server_record.h"

namespace YAML {
class Emitter;
}

namespace device::settings_file {

class ExportWriter {
  public:
    ExportWriter();
    ~ExportWriter();
    ExportWriter(const ExportWriter&) = delete;
    ExportWriter& operator=(const ExportWriter&) = delete;

    /// The next server, by its name in the host file.
    void Add(const std::string& name, const ServerRecord& record);
    /// The whole text, ended by a line feed.
    [[nodiscard]] std::string Text();

  private:
    std::unique_ptr<YAML::Emitter> out_;
    std::size_t servers_ = 0;
};

/// One server alone, as the file writes it.
std::string ExportOne(const std::string& name, const ServerRecord& record);

}  // namespace device::settings_file
