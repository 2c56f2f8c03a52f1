/*
 * Reads the fleet's settings text into a SettingsFile, checks every key and value, and stops at
 * the first fault, which names the file, line and column. One Reader template walks either the
 * block form's nodes or yaml-cpp's, because both offer the same members. File checks the top
 * mapping and hands each section to Defaults or Servers, which go down through Setting, ServerKey,
 * Ports, Port and the scalar readers; each records a Fault and returns false on a bad value. Once
 * every key is read, File refuses a serial or address used by two entries, and any port a server's
 * model lacks. ReadSettings tries the block form first and, on any failure, reads the text again
 * with yaml-cpp, so every fault is reported in one way.
 */
#include "device/settings_file/settings_file.h"

#include <nettle/sha2.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>

#include "device/printable.h"
#include "device/set_plan.h"
#include "device/settings_file/block_form.h"
#include "platform/io/regular_file.h"
#include "platform/net/inet_address.h"

namespace device::settings_file {
namespace {

// The longest server name allowed, in bytes; the fault message in Server gives the same 126.
constexpr std::size_t kNameMax = 126;
// The byte limit on `location` and on each label's value, checked by Text before the UTF-8 check.
constexpr std::size_t kTextMax = 256;
constexpr std::size_t kLabelsMax = 16;
// Indexed by SET's speed code, so the order is not S1 to S5: code 0 is "S3" and code 1 is "S1".
// Speed and SpeedName both rely on this order.
constexpr std::array<const char*, 5> kSpeedNames{"S3", "S1", "S2", "S4", "S5"};

Place PlaceOf(const YAML::Mark& mark) {
    if (mark.line < 0 || mark.column < 0) return {};
    return {mark.line + 1, mark.column + 1};
}

// Block marks are shifted by one in the same way, so both parsers report the same place for the
// same text.
Place PlaceOf(const BlockMark& mark) {
    return {mark.line + 1, mark.column + 1};
}

// Used with either node type; overload resolution picks the mark conversion for that parser.
template <typename Node>
Place PlaceOf(const Node& node) {
    return PlaceOf(node.Mark());
}

// Text that is UTF-8 (shortest forms, no surrogates) and holds no control character.
bool CleanText(std::string_view text) {
    // Walks the text one code point at a time. `more` is the number of continuation bytes the lead
    // byte announces, and `point` builds up the decoded value.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        char32_t point = lead;
        // 0xc0 and 0xc1 are left out here because they could only start overlong two-byte forms;
        // they fall through to the refusal below.
        if (lead >= 0xc2 && lead <= 0xdf) {
            more = 1;
            point = lead & 0x1fU;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            more = 2;
            point = lead & 0x0fU;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            more = 3;
            point = lead & 0x07U;
        } else if (lead >= 0x80) {
            return false;
        }
        // Refuses a sequence cut short by the end of the text. For example, a lone 0xc3 as the
        // last byte leaves 1 byte (itself), which is not more than `more` = 1.
        if (text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0U) != 0x80) return false;
            // For "é" (0xc3 0xa9), point starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xe9.
            point = (point << 6) | (next & 0x3fU);
        }
        // The smallest code point each length may encode. A larger sequence encoding a smaller
        // value is overlong: 0xe0 0x80 0x80 decodes to 0, which is below 0x800, and is refused.
        static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        if (point < kLeast[more] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
            return false;
        // Refuses the C0 controls, DEL and the C1 controls, whether they come as one byte or as
        // two.
        if (point < 0x20 || (point >= 0x7f && point <= 0x9f)) return false;
        i += more + 1;
    }
    return true;
}

// What the file is read into, and the first fault met, from yaml-cpp's nodes or from
// those of the block form (the same members).
template <typename Node>
class Reader {
  public:
    // `path_` keeps a reference to the caller's string, so a Reader must not outlive the path it
    // was given.
    Reader(const std::string& path, Fault* fault) : path_(path), fault_(fault) {}

    // Always returns false, so callers can write `return Fail(...)`. Only the fault recorded last
    // is kept, and since every caller stops at once, that is the first one met.
    bool Fail(Place place, std::string message) {
        *fault_ = {path_, place, std::move(message)};
        return false;
    }
    bool Fail(const Node& node, std::string message) {
        return Fail(PlaceOf(node), std::move(message));
    }

    // The entries of a mapping, each key a name given once. `where` names the mapping in
    // faults ("servers.ps-a: ").
    using Entry = std::pair<Node, Node>;
    // A key that is not a scalar, or a key text seen before, ends the read. The duplicate fault
    // points at the second key and gives the line of the first. Entries are appended in file
    // order.
    bool Entries(const Node& map, const std::string& where, std::vector<Entry>* entries) {
        if (!map.IsMap()) return Fail(map, where + "a mapping expected");
        std::map<std::string, Place> seen;
        for (const auto& entry : map) {
            if (!entry.first.IsScalar()) return Fail(entry.first, where + "a key that is no name");
            const std::string name(entry.first.Scalar());
            const auto [at, fresh] = seen.emplace(name, PlaceOf(entry.first));
            if (!fresh) {
                return Fail(entry.first, where + "'" + Printable(name) +
                                             "' is written twice (line " +
                                             std::to_string(at->second.line) + ")");
            }
            entries->emplace_back(entry.first, entry.second);
        }
        return true;
    }

    // Only scalars are accepted; a sequence or mapping where a value belongs is a fault at that
    // node.
    bool Scalar(const Node& node, const std::string& what, std::string* text) {
        if (!node.IsScalar()) return Fail(node, what + ": a value expected");
        *text = node.Scalar();
        return true;
    }

    // The place is recorded before the value is checked. Only the three spellings of each word
    // shown are taken; "yes" or "1" is refused.
    bool Boolean(const Node& node, const std::string& what, Given<bool>* given) {
        std::string text;
        if (!Scalar(node, what, &text)) return false;
        given->place = PlaceOf(node);
        if (text == "true" || text == "True" || text == "TRUE") {
            given->value = true;
        } else if (text == "false" || text == "False" || text == "FALSE") {
            given->value = false;
        } else {
            return Fail(node, what + ": true or false expected, not '" + Printable(text) + "'");
        }
        return true;
    }

    // An address as SET takes it; `none` allows 0.0.0.0 (no gateway, no mask).
    bool Address(const Node& node, const std::string& what, bool none,
                 Given<std::uint32_t>* given) {
        std::string text;
        if (!Scalar(node, what, &text)) return false;
        std::uint32_t address = 0;
        if (!ReadSetAddress(text.c_str(), &address) || (!none && address == 0)) {
            return Fail(node, what + ": '" + Printable(text) + "' is not " +
                                  (none ? "an address (0.0.0.0 for none)" : "an address to give"));
        }
        *given = {address, PlaceOf(node)};
        return true;
    }

    bool Speed(const Node& node, const std::string& what, Given<int>* given) {
        std::string text;
        if (!Scalar(node, what, &text)) return false;
        for (std::size_t code = 0; code < kSpeedNames.size(); ++code) {
            const std::string_view name = kSpeedNames[code];
            // Only the second character is compared with the table, and the first may be 'S' or
            // 's'. So "s4" matches "S4" at index 3 and gives code 3; anything not two characters
            // long matches nothing.
            if (text.size() == 2 && (text[0] == 'S' || text[0] == 's') && text[1] == name[1]) {
                *given = {static_cast<int>(code), PlaceOf(node)};
                return true;
            }
        }
        return Fail(node, what + ": '" + Printable(text) + "' is not S1, S2, S3, S4 or S5");
    }

    bool Baud(const Node& node, const std::string& what, Given<std::uint16_t>* given) {
        std::string text;
        if (!Scalar(node, what, &text)) return false;
        // The text must equal the decimal form of one of the eight table rates exactly, so "09600"
        // or "9600.0" is refused. The value stored is the rate, not its code.
        for (int code = 1; code <= 8; ++code) {
            if (text == std::to_string(BaudRateOfCode(code))) {
                *given = {static_cast<std::uint16_t>(BaudRateOfCode(code)), PlaceOf(node)};
                return true;
            }
        }
        return Fail(node, what + ": '" + Printable(text) +
                              "' is not a baud rate (300, 600, 1200, 2400, 4800, 9600, 19200 "
                              "or 38400)");
    }

    // The ports' key names were already checked by Ports, so `port` is a valid number here. A
    // `baud` key under a port for which IsParallelPort holds is refused at the key rather than
    // ignored.
    bool Port(int port, const Node& node, const std::string& where, PortSettings* settings) {
        std::vector<Entry> entries;
        if (!Entries(node, where + ": ", &entries)) return false;
        for (const auto& [key, value] : entries) {
            const std::string name(key.Scalar());
            const std::string what = where + "." + name;
            bool read = false;
            if (name == "report") {
                read = Boolean(value, what, &settings->report);
            } else if (name == "postscript") {
                read = Boolean(value, what, &settings->postScript);
            } else if (name == "baud") {
                if (IsParallelPort(port)) {
                    return Fail(key, what + ": " + PortName(port) +
                                         " is a parallel port; baud rates are for COM1 and COM2");
                }
                read = Baud(value, what, &settings->baud);
            } else {
                const char* known =
                    IsParallelPort(port) ? "report or postscript" : "report, postscript or baud";
                return Fail(
                    key, "unknown key '" + Printable(name) + "' in " + where + " (" + known + ")");
            }
            // `read` is false only when a reader already recorded its fault.
            if (!read) return false;
        }
        return true;
    }

    bool Ports(const Node& node, const std::string& where, Settings* settings) {
        std::vector<Entry> entries;
        if (!Entries(node, where + ".ports: ", &entries)) return false;
        for (const auto& [key, value] : entries) {
            // PortNumberOf gives 0 for a name it does not know.
            const int port = PortNumberOf(key.Scalar());
            if (port == 0) {
                return Fail(key, "unknown port '" + Printable(std::string(key.Scalar())) + "' in " +
                                     where + ".ports (LPT1, LPT2, COM1 or COM2)");
            }
            std::optional<PortSettings>& slot = PortSlot(settings->ports, port);
            // Entries only catches identical key texts. This check also refuses two keys that
            // differ in text but give the same port number.
            if (slot) return Fail(key, where + ".ports: " + PortName(port) + " is written twice");
            slot.emplace();
            // The port's place is its key, which is where AbsentPortFault later points.
            slot->place = PlaceOf(key);
            if (!Port(port, value, where + ".ports." + PortName(port), &*slot)) return false;
        }
        return true;
    }

    // A key of the settings themselves; false with `known` unchanged when it is none.
    bool Setting(const std::string& name, const Node& value, const std::string& where,
                 Settings* settings, bool* known) {
        *known = true;
        const std::string what = where + "." + name;
        if (name == "gateway") return Address(value, what, true, &settings->gateway);
        if (name == "subnet_mask") return Address(value, what, true, &settings->subnetMask);
        if (name == "parallel_speed") return Speed(value, what, &settings->speedCode);
        // Ports builds its own "<where>.ports" paths, so it is passed `where` rather than `what`.
        if (name == "ports") return Ports(value, where, settings);
        *known = false;
        // With `known` true, false means a fault was recorded. With `known` false, no fault was
        // recorded and the caller decides what the key is.
        return false;
    }

    bool Defaults(const Node& node, SettingsFile* file) {
        std::vector<Entry> entries;
        if (!Entries(node, "defaults: ", &entries)) return false;
        for (const auto& [key, value] : entries) {
            const std::string name(key.Scalar());
            bool known = false;
            // Only the keys Setting knows are allowed under defaults; address, serial, location
            // and labels would name one box, so they get their own fault.
            if (Setting(name, value, "defaults", &file->defaults, &known)) continue;
            if (known) return false;
            if (name == "address" || name == "serial" || name == "location" || name == "labels") {
                return Fail(key, "defaults: " + name + " belongs to a server's own entry");
            }
            return Fail(key, "unknown key '" + Printable(name) +
                                 "' in defaults (gateway, subnet_mask, parallel_speed or ports)");
        }
        return true;
    }

    bool Text(const Node& node, const std::string& what, std::string* text) {
        if (!Scalar(node, what, text)) return false;
        if (text->size() > kTextMax || !CleanText(*text)) {
            return Fail(node, what + ": text of at most " + std::to_string(kTextMax) +
                                  " bytes of UTF-8 without control characters expected");
        }
        return true;
    }

    // The count limit applies before any name is checked, so a 17th label is refused even when all
    // the names are good.
    bool Labels(const Node& node, const std::string& where, ServerEntry* entry) {
        std::vector<Entry> entries;
        if (!Entries(node, where + ".labels: ", &entries)) return false;
        if (entries.size() > kLabelsMax) {
            return Fail(node, where + ".labels: at most " + std::to_string(kLabelsMax) + " labels");
        }
        for (const auto& [key, value] : entries) {
            const std::string name(key.Scalar());
            // Names of 1 to 64 ASCII letters, digits and '_', not starting with a digit or "__".
            // For example, "rack_2" is taken, while "2rack" and "__x" are refused.
            const bool good = !name.empty() && name.size() <= 64 && !name.starts_with("__") &&
                              std::all_of(name.begin(), name.end(),
                                          [](char c) {
                                              return c == '_' || (c >= 'a' && c <= 'z') ||
                                                     (c >= 'A' && c <= 'Z') ||
                                                     (c >= '0' && c <= '9');
                                          }) &&
                              !(name[0] >= '0' && name[0] <= '9');
            if (!good) {
                return Fail(key, where + ".labels: '" + Printable(name) +
                                     "' is not a label name (letters, digits and _, not first a "
                                     "digit, not __ first)");
            }
            std::string text;
            if (!Text(value, where + ".labels." + name, &text)) return false;
            // Labels keep their file order; duplicate names were already refused by Entries.
            entry->labels.emplace_back(name, std::move(text));
        }
        return true;
    }

    bool Serial(const Node& node, const std::string& what, Given<std::string>* given) {
        std::string text;
        if (!Scalar(node, what, &text)) return false;
        // Exactly eight ASCII digits, kept as text so leading zeros survive ("00123456" stays as
        // it is).
        if (text.size() != 8 ||
            !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return Fail(node, what + ": '" + Printable(text) + "' is not eight digits");
        }
        *given = {text, PlaceOf(node)};
        return true;
    }

    bool ServerKey(const std::string& name, const Node& key, const Node& value,
                   const std::string& where, ServerEntry* entry) {
        bool known = false;
        // The shared setting keys are tried first, so gateway, subnet_mask, parallel_speed and
        // ports mean the same for a server as under defaults.
        if (Setting(name, value, where, &entry->settings, &known)) return true;
        if (known) return false;
        if (name == "address")
            return Address(value, where + ".address", false, &entry->settings.address);
        if (name == "serial") return Serial(value, where + ".serial", &entry->serial);
        if (name == "location") {
            // The optional is set before the text is read, so after a fault it may hold a partial
            // or empty value. The read stops at that fault anyway.
            entry->location.emplace();
            return Text(value, where + ".location", &*entry->location);
        }
        if (name == "labels") return Labels(value, where, entry);
        return Fail(key, "unknown key '" + Printable(name) + "' in " + where +
                             " (serial, address, gateway, subnet_mask, parallel_speed, ports, "
                             "location or labels)");
    }

    bool Server(const Node& key, const Node& value, ServerEntry* entry) {
        entry->name = key.Scalar();
        // The place is set before the name check, so a refused name is still reported at its key.
        entry->place = PlaceOf(key);
        if (entry->name.empty() || entry->name.size() > kNameMax || !CleanText(entry->name)) {
            return Fail(key, "servers: '" + Printable(entry->name) +
                                 "' is not a name of the host file (1 to 126 characters, no "
                                 "control characters)");
        }
        const std::string where = "servers." + Printable(entry->name);
        // A server written with no value ("ps-a:") is an entry with no settings of its own, named
        // only so it is managed.
        if (value.IsNull()) return true;
        std::vector<Entry> entries;
        if (!Entries(value, where + ": ", &entries)) return false;
        for (const auto& [name, setting] : entries) {
            if (!ServerKey(std::string(name.Scalar()), name, setting, where, entry)) return false;
        }
        return true;
    }

    bool Servers(const Node& node, SettingsFile* file) {
        if (node.IsNull()) return true;
        std::vector<Entry> entries;
        if (!Entries(node, "servers: ", &entries)) return false;
        // Each entry is appended before it is read, so `servers` keeps file order and the same
        // order as the keys Entries checked.
        file->servers.reserve(entries.size());
        for (const auto& [key, value] : entries) {
            file->servers.emplace_back();
            if (!Server(key, value, &file->servers.back())) return false;
        }
        return true;
    }

    // Two entries for one box, or one address for two: both would be sent the same.
    bool NoneShared(const SettingsFile& file) {
        // Each map holds the first entry that gave a value. A later entry with the same serial or
        // address fails at its own place and names the first entry and its line. Entries that give
        // neither are not checked.
        std::map<std::string, const ServerEntry*> serials;
        std::map<std::uint32_t, const ServerEntry*> addresses;
        for (const ServerEntry& entry : file.servers) {
            if (entry.serial.Named()) {
                const auto [at, fresh] = serials.emplace(*entry.serial.value, &entry);
                if (!fresh) {
                    return Fail(entry.serial.place,
                                "servers." + Printable(entry.name) +
                                    ".serial: " + *entry.serial.value + " is servers." +
                                    Printable(at->second->name) + "'s too (line " +
                                    std::to_string(at->second->serial.place.line) + ")");
                }
            }
            if (entry.settings.address.Named()) {
                const auto [at, fresh] = addresses.emplace(*entry.settings.address.value, &entry);
                if (!fresh) {
                    return Fail(entry.settings.address.place,
                                "servers." + Printable(entry.name) + ".address: " +
                                    platform::net::InetNtoa(*entry.settings.address.value).c_str() +
                                    " is servers." + Printable(at->second->name) + "'s too (line " +
                                    std::to_string(at->second->settings.address.place.line) + ")");
                }
            }
        }
        return true;
    }

    bool File(const Node& root, SettingsFile* file) {
        std::vector<Entry> entries;
        if (!root.IsMap()) {
            // An empty document loads as a null root, which has no meaningful place, so the fault
            // is given for the file as a whole.
            return Fail(root.IsNull() ? Place{} : PlaceOf(root),
                        "a mapping with defaults and servers expected");
        }
        if (!Entries(root, "", &entries)) return false;
        for (const auto& [key, value] : entries) {
            const std::string name(key.Scalar());
            bool read = false;
            if (name == "defaults") {
                read = Defaults(value, file);
            } else if (name == "servers") {
                read = Servers(value, file);
            } else {
                return Fail(key, "unknown key '" + Printable(name) + "' (defaults or servers)");
            }
            if (!read) return false;
        }
        // Done only after every section is read, because sharing can only be judged across all
        // entries.
        if (!NoneShared(*file)) return false;
        for (const ServerEntry& entry : file->servers) {
            // Only an entry with a serial can be checked against a model. The model is taken from
            // the serial's second and third digits, which Serial guarantees are there.
            if (!entry.serial.Named()) continue;
            const std::string& serial = *entry.serial.value;
            if (auto absent = AbsentPortFault(*file, entry, PortsOfModel(serial[1], serial[2]))) {
                *fault_ = std::move(*absent);
                return false;
            }
        }
        return true;
    }

  private:
    // A reference to ReadSettings' `path` parameter; see the constructor.
    const std::string& path_;
    Fault* fault_;
};

}  // namespace

// Without a place, the line and column are left out: "fleet.yaml: larger than 1 MiB" rather than
// "fleet.yaml:0:0: ...".
std::string Fault::Text() const {
    std::string text = Printable(path);
    if (place.line > 0) {
        text += ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    }
    return text + ": " + message;
}

// A linear search that returns the first match; Entries already refuses a name written twice, so
// there is at most one.
const ServerEntry* SettingsFile::Find(std::string_view name) const {
    for (const ServerEntry& entry : servers) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// Entries without a serial never match, and NoneShared makes any match the only one.
const ServerEntry* SettingsFile::FindSerial(std::string_view serial) const {
    for (const ServerEntry& entry : servers) {
        if (entry.serial.Named() && *entry.serial.value == serial) return &entry;
    }
    return nullptr;
}

bool ReadSettings(std::string_view text, const std::string& path, SettingsFile* file, Fault* fault,
                  Parser parser) {
    *file = SettingsFile{};
    file->path = path;
    // The usual file is in the block form and read without yaml-cpp's node tree, which
    // costs ten times the reading of the fleet it describes; any other text, and any
    // fault, goes through yaml-cpp so that every fault is said one way.
    if (parser == Parser::kAny) {
        if (const std::optional<BlockDocument> document = BlockDocument::Parse(text)) {
            // Faults from the block form are thrown away; any failure there is read again below by
            // yaml-cpp, which reports it.
            Fault unused;
            Reader<BlockRef> reader(path, &unused);
            if (reader.File(document->Root(), file)) {
                file->digest = Sha256Hex(text);
                return true;
            }
            *file = SettingsFile{};
            file->path = path;
        }
    }
    YAML::Node root;
    try {
        // Load errors come as exceptions and are reported as "not YAML" at yaml-cpp's mark.
        root = YAML::Load(std::string(text));
    } catch (const YAML::Exception& e) {
        *fault = {path, PlaceOf(e.mark), "not YAML: " + e.msg};
        return false;
    }
    Reader<YAML::Node> reader(path, fault);
    // A Reader call can also throw, from yaml-cpp's node access, so it gets its own handler and
    // reports the message without the "not YAML" prefix.
    try {
        if (!reader.File(root, file)) return false;
    } catch (const YAML::Exception& e) {
        *fault = {path, PlaceOf(e.mark), e.msg};
        return false;
    }
    // The digest is set only after a successful read, and from the exact bytes given, so two texts
    // that differ only in spacing get different digests.
    file->digest = Sha256Hex(text);
    return true;
}

bool LoadSettings(const std::string& path, SettingsFile* file, Fault* fault) {
    std::string bytes;
    std::string reason;
    bool tooLarge = false;
    // The file is read whole, up to kSettingsFileMax bytes. The "1 MiB" message is exact because
    // kSettingsFileMax is 1024 * 1024.
    if (!platform::io::ReadRegularFile(path, kSettingsFileMax, &bytes, &reason, &tooLarge)) {
        *fault = {path, {}, tooLarge ? "larger than 1 MiB" : reason};
        return false;
    }
    return ReadSettings(bytes, path, file, fault);
}

std::optional<Fault> AbsentPortFault(const SettingsFile& file, const ServerEntry& entry,
                                     const PortPresence& ports) {
    // Returns at the first port, in kPortNumbers order, that the entry names and the model lacks.
    // Any later missing ports are not reported in the same call.
    for (const int port : kPortNumbers) {
        const std::optional<PortSettings>& named = PortSlot(entry.settings.ports, port);
        if (!named || ports.Has(port)) continue;
        std::string has;
        for (const int present : kPortNumbers) {
            // Lists the model's ports, separated by spaces, so the message shows what could have
            // been named instead.
            if (ports.Has(present)) has += std::string(has.empty() ? "" : " ") + PortName(present);
        }
        return Fault{file.path, named->place,
                     "servers." + Printable(entry.name) + ".ports: the server has no " +
                         PortName(port) + " (it has " + has + ")"};
    }
    return std::nullopt;
}

// A code out of range gives the name at index 0, "S3". For example, SpeedName(3) is "S4" and
// SpeedName(9) is "S3".
const char* SpeedName(int speedCode) {
    return speedCode >= 0 && speedCode < static_cast<int>(kSpeedNames.size())
               ? kSpeedNames[static_cast<std::size_t>(speedCode)]
               : kSpeedNames[0];
}

std::string Sha256Hex(std::string_view bytes) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
    // The digest is 32 bytes, so the text is always 64 characters long.
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const std::uint8_t byte : digest) {
        // High nibble first, so byte 0xa5 becomes "a5".
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

}  // namespace device::settings_file
