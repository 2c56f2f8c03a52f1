#include "device/settings_file/settings_export.h"

#include <yaml-cpp/yaml.h>

#include "device/code_tables.h"

namespace device::settings_file {
namespace {

void EmitValue(YAML::Emitter& out, const nlohmann::json& value) {
    if (value.is_boolean()) {
        out << value.get<bool>();
    } else if (value.is_number_unsigned()) {
        out << value.get<unsigned>();
    } else {
        out << value.get<std::string>();
    }
}

void EmitPorts(YAML::Emitter& out, const ServerRecord& record) {
    const PortPresence ports = record.Ports();
    out << YAML::Key << "ports" << YAML::Value << YAML::BeginMap;
    for (const int port : kPortNumbers) {
        if (!ports.Has(port)) continue;
        out << YAML::Key << PortName(port) << YAML::Value << YAML::Flow << YAML::BeginMap;
        out << YAML::Key << "report" << YAML::Value;
        EmitValue(out, record.Value({FieldKind::kReport, port}));
        out << YAML::Key << "postscript" << YAML::Value;
        EmitValue(out, record.Value({FieldKind::kPostScript, port}));
        if (!IsParallelPort(port)) {
            out << YAML::Key << "baud" << YAML::Value;
            EmitValue(out, record.Value({FieldKind::kBaud, port}));
        }
        out << YAML::EndMap;
    }
    out << YAML::EndMap;
}

void EmitServer(YAML::Emitter& out, const std::string& name, const ServerRecord& record) {
    out << YAML::Key << name << YAML::Value << YAML::BeginMap;
    if (record.SerialIsDigits()) {
        out << YAML::Key << "serial" << YAML::Value << YAML::DoubleQuoted << record.SerialText();
    }
    static constexpr struct {
        const char* key;
        FieldKind kind;
    } kScalars[] = {{"address", FieldKind::kAddress},
                    {"gateway", FieldKind::kGateway},
                    {"subnet_mask", FieldKind::kSubnetMask},
                    {"parallel_speed", FieldKind::kSpeed}};
    for (const auto& scalar : kScalars) {
        out << YAML::Key << scalar.key << YAML::Value;
        EmitValue(out, record.Value({scalar.kind}));
    }
    EmitPorts(out, record);
    out << YAML::EndMap;
}

}  // namespace

ExportWriter::ExportWriter() : out_(std::make_unique<YAML::Emitter>()) {
    *out_ << YAML::BeginMap << YAML::Key << "servers" << YAML::Value << YAML::BeginMap;
}

ExportWriter::~ExportWriter() = default;

void ExportWriter::Add(const std::string& name, const ServerRecord& record) {
    EmitServer(*out_, name, record);
    ++servers_;
}

std::string ExportWriter::Text() {
    if (servers_ == 0) return "servers: {}\n";
    *out_ << YAML::EndMap << YAML::EndMap;
    return std::string(out_->c_str(), out_->size()) + "\n";
}

std::string ExportOne(const std::string& name, const ServerRecord& record) {
    ExportWriter writer;
    writer.Add(name, record);
    return writer.Text();
}

}  // namespace device::settings_file
