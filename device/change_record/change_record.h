// The record of every change made to a print server: one entry per change (a setting
// sent, a restart, a job removed, an address given) in the system journal, through
// sd_journal_send, with a MESSAGE_ID for each kind of change and the fields
// CORVANE_SERVER, CORVANE_SERIAL, CORVANE_FIELD, CORVANE_OLD, CORVANE_NEW, CORVANE_RESULT
// (done, refused (status N), no answer), CORVANE_OPERATOR and CORVANE_COMMAND. Where no
// journal runs, the same entry goes to the system logger's socket (/dev/log) as an
// RFC 5424 message, its fields as structured data; where neither is, nowhere. Commands
// that only read write nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "device/control_exchange.h"
#include "device/job_removal.h"

namespace device::change_record {

enum class Kind : std::uint8_t {
    kSetting,            ///< a setting sent (set, config apply, provision --settings)
    kRestart,            ///< a restart command sent
    kJobRemoval,         ///< the job in hand removed (cancel, kitewatch's cancel)
    kAddressAssignment,  ///< a RARP reply giving a box its address (assign, provision)
};

/// The MESSAGE_ID of each kind (journalctl MESSAGE_ID=...), as corvane-settings(5) lists them.
const char* MessageId(Kind kind);

struct Change {
    Kind kind = Kind::kSetting;
    std::string program;  ///< SYSLOG_IDENTIFIER: kitectl, kitewatch
    std::string command;  ///< CORVANE_COMMAND: "set", "config apply", "provision", ...
    std::string server;   ///< as the operator named it (host name or address)
    std::string serial;   ///< empty when unknown
    std::string field;    ///< "ports.LPT1.postscript", "address", "restart", "ports.LPT1.job"
    std::string oldValue;
    std::string newValue;
    std::string result;  ///< Done(), Refused(status) or NoAnswer()
    std::string operatorName;
};

std::string Done();
std::string Refused(std::uint8_t status);
std::string NoAnswer();
/// Refused with the status a reply carried, else no answer.
std::string ResultOf(const CommandFailure& failure);

/// The login user of this process (its audit login id), else its user; the user's number
/// when it has no name.
std::string LoginOperator();

/// Where an entry went.
enum class Sink : std::uint8_t { kJournal, kSyslog, kNowhere };

/// Writes one entry; never fails the caller.
Sink Write(const Change& change);

/// The RFC 5424 message of an entry (as Write sends it where no journal runs), from the
/// host `hostName` and process `pid` at `timestamp` (RFC 3339).
std::string SyslogMessage(const Change& change, const std::string& hostName, long pid,
                          const std::string& timestamp);

/// The entry of a job removal that was sent or tried (none for one that sent nothing: no
/// job in hand, declined, the server not reached before the removal).
std::optional<Change> JobRemovalChange(const std::string& program, const std::string& command,
                                       const std::string& operatorName, const std::string& server,
                                       int port, const JobRemoval& removal);

/// kitewatch's cancel: writes the entry of the removal (if any), the operator being the
/// authenticated web user, or the client's address without one.
void RecordWebCancel(const std::string& operatorName, const std::string& server, int port,
                     const JobRemoval& removal);

}  // namespace device::change_record
