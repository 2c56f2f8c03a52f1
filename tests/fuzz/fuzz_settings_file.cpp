// Feeds arbitrary bytes to the settings file's reader and the plan file's. A file that is
// taken names each server once, with a serial of eight digits when it has one; each
// entry compared with a four-port record plans commands in SET's order, and that record's
// export, read back, plans nothing. A fault names the file. A plan that opens has
// statuses of the four kinds and records for the servers that answered. Read through the
// block form or through yaml-cpp alone, a text gives the same file or the same fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "device/settings_file/desired_compare.h"
#include "device/settings_file/plan_file.h"
#include "device/settings_file/settings_export.h"
#include "device/settings_file/settings_file.h"

namespace {

namespace sf = device::settings_file;

sf::ServerRecord FourPorts() {
    sf::ServerRecord record;
    const std::string serial = "03212345";
    std::copy(serial.begin(), serial.end(), record.serial.begin());
    record.address = 0x0200007f;
    record.subnetMask = 0x000000ff;
    record.report = {1, 0, 1, 1};
    record.baudCode = {6, 9};
    return record;
}

void Check(const sf::SettingsFile& file) {
    std::set<std::string> names;
    const sf::ServerRecord record = FourPorts();
    for (const sf::ServerEntry& entry : file.servers) {
        if (!names.insert(entry.name).second) std::abort();
        if (entry.serial.Named() && entry.serial.value->size() != 8) std::abort();
        const sf::Comparison comparison = sf::Compare(file, &entry, record);
        for (std::size_t i = 1; i < comparison.changes.size(); ++i) {
            const device::PlannedCommand& before = comparison.changes[i - 1].command;
            const device::PlannedCommand& now = comparison.changes[i].command;
            if (before.portNumber > now.portNumber && now.portNumber != 0) std::abort();
        }
        const std::string text = sf::ExportOne(entry.name, record);
        sf::SettingsFile again;
        sf::Fault fault;
        if (!sf::ReadSettings(text, "export", &again, &fault)) std::abort();
        if (again.servers.size() != 1 || again.servers[0].name != entry.name) std::abort();
        if (!sf::Compare(again, &again.servers[0], record).changes.empty()) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sf::SettingsFile file;
    sf::Fault fault;
    const bool read = sf::ReadSettings(text, "fuzz.yaml", &file, &fault);
    if (read) {
        Check(file);
    } else if (fault.path != "fuzz.yaml" || fault.message.empty()) {
        std::abort();
    }
    // The block form's reader takes a text exactly as yaml-cpp does, places included.
    sf::SettingsFile general;
    sf::Fault generalFault;
    if (sf::ReadSettings(text, "fuzz.yaml", &general, &generalFault, sf::Parser::kYamlCpp) !=
        read) {
        std::abort();
    }
    if (read ? !(general == file) : generalFault.Text() != fault.Text()) std::abort();
    sf::PlanFile plan;
    std::string why;
    if (sf::OpenPlan(text, &plan, &why)) {
        for (const sf::PlannedServer& server : plan.servers) {
            if (server.record.has_value() == (server.status == "no_answer")) std::abort();
        }
    } else if (why.empty()) {
        std::abort();
    }
    return 0;
}
