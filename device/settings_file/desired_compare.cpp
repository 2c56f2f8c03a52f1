/*
 * Builds the comparison of a server's record with what the settings file wants of it. Compare
 * turns the record into its shown settings and lays the wanted values over them in EntriesOf: the
 * entry's named value first, then the defaults', else what was shown. It hands both to PlanSet,
 * and each planned command becomes a Change with its field, the record's value and the command's
 * value. Only when there is an entry does it also check for absent ports and compare serials.
 * CommandsOf and DefaultsManage only read what the other functions build.
 */
#include "device/settings_file/desired_compare.h"

namespace device::settings_file {
namespace {

// The entry's value where it names one, else the defaults', else none.
template <typename Value>
std::optional<Value> Wanted(const Given<Value>* own, const Given<Value>& byDefault) {
    // Named() decides here: an entry setting that names nothing falls through to the defaults,
    // whose value may itself be none.
    if (own != nullptr && own->Named()) return own->value;
    return byDefault.value;
}

// A port's setting, from the entry's port or the defaults' port.
template <typename Value>
std::optional<Value> WantedOfPort(const ServerEntry* entry, const Settings& defaults, int port,
                                  Given<Value> PortSettings::*setting) {
    // A null entry has no port of its own, so only the defaults' port is consulted.
    const std::optional<PortSettings>* own =
        entry != nullptr ? &PortSlot(entry->settings.ports, port) : nullptr;
    // Both the port slot and its setting must be present; a port the entry lists without naming
    // this setting still defers to the defaults.
    if (own != nullptr && *own && ((**own).*setting).Named()) return ((**own).*setting).value;
    const std::optional<PortSettings>& byDefault = PortSlot(defaults.ports, port);
    if (byDefault && ((*byDefault).*setting).Named()) return ((*byDefault).*setting).value;
    return std::nullopt;
}

// What SET would be given: what was shown, with each wanted value in its place.
SetEntries EntriesOf(const ShownSettings& shown, const SettingsFile& file, const ServerEntry* entry,
                     const PortPresence& ports) {
    const Settings* own = entry != nullptr ? &entry->settings : nullptr;
    const Settings& defaults = file.defaults;
    SetEntries entries;
    // Unlike the other scalars, the address is never taken from the defaults; with no entry, or no
    // address in it, the shown address stays.
    entries.address = own != nullptr ? own->address.value.value_or(shown.address) : shown.address;
    entries.gateway =
        Wanted(own != nullptr ? &own->gateway : nullptr, defaults.gateway).value_or(shown.gateway);
    entries.subnetMask = Wanted(own != nullptr ? &own->subnetMask : nullptr, defaults.subnetMask)
                             .value_or(shown.subnetMask);
    entries.speedCode = Wanted(own != nullptr ? &own->speedCode : nullptr, defaults.speedCode)
                            .value_or(shown.speedCode);
    for (const int port : kPortNumbers) {
        // Ports the model lacks are skipped, so a default for such a port is never laid over, and
        // their slots stay as SetEntries starts them.
        if (!ports.Has(port)) continue;
        const auto flag = [&](Given<bool> PortSettings::*setting, int shownValue) {
            const std::optional<bool> wanted = WantedOfPort(entry, defaults, port, setting);
            // A wanted true or false becomes 1 or 0; with nothing wanted the shown flag is kept,
            // so shown 1 and no setting gives 1.
            return wanted ? (*wanted ? 1 : 0) : shownValue;
        };
        PortSlot(entries.report, port) = flag(&PortSettings::report, PortSlot(shown.report, port));
        PortSlot(entries.postScript, port) =
            flag(&PortSettings::postScript, PortSlot(shown.postScript, port));
        // Parallel ports have no baud rate; only serial ports reach the baud step.
        if (IsParallelPort(port)) continue;
        const std::optional<std::uint16_t> baud =
            WantedOfPort(entry, defaults, port, &PortSettings::baud);
        // SET is given a rate, not a code, so a shown baud code is turned into its rate when
        // nothing is wanted.
        SerialSlot(entries.baudRate, port) =
            baud ? *baud
                 : static_cast<std::uint16_t>(BaudRateOfCode(SerialSlot(shown.baudCode, port)));
    }
    return entries;
}

// True as soon as any scalar or any present port names a setting; a settings object whose port
// slots are all empty or unnamed names nothing.
bool Names(const Settings& settings) {
    if (settings.address.Named() || settings.gateway.Named() || settings.subnetMask.Named() ||
        settings.speedCode.Named()) {
        return true;
    }
    for (const std::optional<PortSettings>& port : settings.ports) {
        if (port && (port->report.Named() || port->postScript.Named() || port->baud.Named())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// With a null entry, only the defaults drive the plan, and neither the fault nor the identity
// check is set.
Comparison Compare(const SettingsFile& file, const ServerEntry* entry, const ServerRecord& record) {
    Comparison comparison;
    const PortPresence ports = record.Ports();
    if (entry != nullptr) {
        comparison.fault = AbsentPortFault(file, *entry, ports);
        // The serial is compared only when the entry names one, and the record's side is cut at
        // its first zero byte.
        comparison.identityMismatch =
            entry->serial.Named() && *entry->serial.value != record.SerialText();
    }
    const ShownSettings shown = record.Shown();
    for (const PlannedCommand& command :
         PlanSet(shown, EntriesOf(shown, file, entry, ports), ports)) {
        const Field field = FieldOf(command);
        comparison.changes.push_back({field, record.Value(field), ValueOf(command), command});
    }
    return comparison;
}

std::vector<PlannedCommand> CommandsOf(const Comparison& comparison) {
    std::vector<PlannedCommand> commands;
    commands.reserve(comparison.changes.size());
    for (const Change& change : comparison.changes) commands.push_back(change.command);
    return commands;
}

bool DefaultsManage(const SettingsFile& file) {
    // Only the defaults are inspected; the entries play no part.
    return Names(file.defaults);
}

}  // namespace device::settings_file
