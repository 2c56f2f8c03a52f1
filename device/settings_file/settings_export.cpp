/*
 * Writes server records as a YAML settings document. ExportWriter::Add appends one server's block
 * to its text and counts it. Text puts the blocks under servers:, or writes an empty map when none
 * was added, and ExportOne does both for a single record. A name is written plain only when any
 * YAML reader would read it back unchanged; otherwise it is double-quoted. Values come from
 * ServerRecord::Value, so the export uses the same words and remembered codes as the comparison.
 */
#include "device/settings_file/settings_export.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "device/code_tables.h"

namespace device::settings_file {
namespace {

bool PlainCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Whether a name can be written without quotes and read back as the same text by any
// YAML reader: letters, digits, '_', '-' and '.', not first a '-' or a '.', and not a
// word that YAML 1.1 or 1.2 reads as null or a boolean.
bool PlainName(std::string_view name) {
    // A name beginning with '-' or '.' could be read as YAML syntax or a special value, so it is
    // quoted.
    if (name.empty() || name[0] == '-' || name[0] == '.') return false;
    for (const char c : name) {
        if (!PlainCharacter(c)) return false;
    }
    static constexpr std::array<std::string_view, 22> kWords{
        "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes",
        "YES",  "no",   "No",   "NO",   "on",   "On",   "ON",    "off",   "Off",   "OFF", "y"};
    for (const std::string_view word : kWords) {
        if (name == word) return false;
    }
    // The single letters y, Y, n and N read as booleans in YAML 1.1; y is in the table and the
    // other three are checked here.
    return name != "Y" && name != "n" && name != "N";
}

// A double-quoted scalar: '"' and '\' escaped, control characters as \xNN; every other
// byte as it is.
void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            // Control bytes become \xNN in uppercase hex, so a tab (0x09) becomes \x09; bytes from
            // 0x80 up pass through unchanged.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void AppendName(std::string& out, std::string_view name) {
    if (PlainName(name)) {
        out += name;
    } else {
        AppendQuoted(out, name);
    }
}

void AppendFlag(std::string& out, const char* key, bool value) {
    out += key;
    out += value ? ": true" : ": false";
}

void AppendPorts(std::string& out, const ServerRecord& record) {
    const PortPresence ports = record.Ports();
    bool any = false;
    for (const int port : kPortNumbers) {
        if (!ports.Has(port)) continue;
        // The ports: header is written once, before the first present port; a model with no ports
        // gets ports: {} instead.
        if (!any) out += "    ports:\n";
        any = true;
        out += "      ";
        out += PortName(port);
        out += ": {";
        // Each port is one flow-mapping line, such as LPT1: {report: true, postscript: false},
        // with baud added for serial ports.
        AppendFlag(out, "report", record.Value({FieldKind::kReport, port}).get<bool>());
        out += ", ";
        AppendFlag(out, "postscript", record.Value({FieldKind::kPostScript, port}).get<bool>());
        if (!IsParallelPort(port)) {
            out += ", baud: ";
            out += std::to_string(record.Value({FieldKind::kBaud, port}).get<std::uint32_t>());
        }
        out += "}\n";
    }
    if (!any) out += "    ports: {}\n";
}

}  // namespace

void ExportWriter::Add(const std::string& name, const ServerRecord& record) {
    std::string& out = text_;
    out += "  ";
    AppendName(out, name);
    out += ":\n";
    // The serial is written only when all 8 bytes are digits, and it is quoted so YAML reads it as
    // text and a leading zero is kept.
    if (record.SerialIsDigits()) {
        out += "    serial: \"";
        out += record.SerialText();
        out += "\"\n";
    }
    static constexpr struct {
        const char* line;
        FieldKind kind;
    } kScalars[] = {{"    address: ", FieldKind::kAddress},
                    {"    gateway: ", FieldKind::kGateway},
                    {"    subnet_mask: ", FieldKind::kSubnetMask},
                    {"    parallel_speed: ", FieldKind::kSpeed}};
    for (const auto& scalar : kScalars) {
        out += scalar.line;
        // get_ref needs a string value here: the three addresses are dotted text and the speed is
        // its name.
        out += record.Value({scalar.kind}).get_ref<const std::string&>();
        out += '\n';
    }
    AppendPorts(out, record);
    ++servers_;
}

std::string ExportWriter::Text() {
    // With no server added, the document still parses as an empty servers map.
    if (servers_ == 0) return "servers: {}\n";
    return "servers:\n" + text_;
}

std::string ExportOne(const std::string& name, const ServerRecord& record) {
    ExportWriter writer;
    writer.Add(name, record);
    return writer.Text();
}

}  // namespace device::settings_file
