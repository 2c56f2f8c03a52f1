/*
 * Writes kitectl's entries to the record of changes. Entry fills what every entry shares: program,
 * command, server, serial, field and login operator. Each Record function then adds its values and
 * result and writes. Settings give one entry per command tried. A restart gives one entry unless
 * it never connected. A job removal gives one when the record code builds one. An address
 * assignment always gives one.
 */
#include "kitectl/change_entries.h"

#include "device/change_record/change_record.h"
#include "device/settings_file/server_record.h"

namespace kitectl {
namespace {

namespace record = device::change_record;
namespace sf = device::settings_file;

record::Change Entry(record::Kind kind, const std::string& command, const std::string& server,
                     const std::string& serial, const std::string& field) {
    record::Change change;
    change.kind = kind;
    change.program = "kitectl";
    change.command = command;
    change.server = server;
    change.serial = serial;
    change.field = field;
    change.operatorName = record::LoginOperator();
    return change;
}

}  // namespace

void RecordSettings(const std::string& command, const std::string& server,
                    const device::DeviceReading& before,
                    std::span<const device::PlannedCommand> plan, std::size_t done, bool failed,
                    const device::CommandFailure& failure) {
    // Old values come from the reading taken before any command ran, so each entry's old value is
    // what the server held before the whole run.
    const sf::ServerRecord was = sf::RecordOf(before);
    // With a plan of 5 and done 2, entries 0 and 1 are written, plus entry 2 carrying the
    // failure's result when `failed` is set.
    for (std::size_t i = 0; i < plan.size() && (i < done || (i == done && failed)); ++i) {
        const sf::Field field = sf::FieldOf(plan[i]);
        record::Change change = Entry(record::Kind::kSetting, command, server,
                                      before.identity.SerialText(), field.Name());
        change.oldValue = sf::ValueText(was.Value(field));
        change.newValue = sf::ValueText(sf::ValueOf(plan[i]));
        change.result = i < done ? record::Done() : record::ResultOf(failure);
        record::Write(change);
    }
}

void RecordRestart(const std::string& server, const std::string& serial,
                   device::RestartOutcome outcome, const device::CommandFailure& failure) {
    // Nothing is written when the server was never reached, since no command got to it.
    if (outcome == device::RestartOutcome::kNoConnection) return;
    record::Change change = Entry(record::Kind::kRestart, "restart", server, serial, "restart");
    change.result =
        outcome == device::RestartOutcome::kRestarting ? record::Done() : record::ResultOf(failure);
    record::Write(change);
}

void RecordJobRemoval(const std::string& server, int port, const device::JobRemoval& removal) {
    // JobRemovalChange may build no entry, and only a built one is written.
    if (auto change = record::JobRemovalChange("kitectl", "cancel", record::LoginOperator(), server,
                                               port, removal)) {
        record::Write(*change);
    }
}

void RecordAssignment(const std::string& command, const std::string& serial,
                      const std::string& address) {
    record::Change change =
        Entry(record::Kind::kAddressAssignment, command, address, serial, "address");
    change.newValue = address;
    change.result = record::Done();
    record::Write(change);
}

}  // namespace kitectl
