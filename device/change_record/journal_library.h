// libsystemd, loaded when the first entry goes to the journal: a program that writes none
// never maps it. Its function is typed from libsystemd's own header.
#pragma once

#include <systemd/sd-journal.h>

namespace device::change_record {

using JournalSend = decltype(&sd_journal_sendv);

/// The soname loaded: libsystemd's.
inline constexpr const char* kJournalLibraryName = "libsystemd.so.0";

/// sd_journal_sendv, the library loaded on the first call and kept; null when it cannot be
/// loaded (the entry then goes to the system logger, as when no journal runs).
JournalSend LoadJournalSend();

}  // namespace device::change_record
