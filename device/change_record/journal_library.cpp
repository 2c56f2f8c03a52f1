/*
 * Opens libsystemd by its soname and looks up sd_journal_sendv. A failure at either step leaves
 * the pointer null, and the reason collected in why is discarded.
 */
#include "device/change_record/journal_library.h"

#include <string>

#include "platform/process/shared_library.h"

namespace device::change_record {
namespace {

JournalSend Load() {
    std::string why;
    void* library = platform::process::OpenSharedLibrary(kJournalLibraryName, &why);
    JournalSend send = nullptr;
    if (library != nullptr) {
        platform::process::FindFunction(library, "sd_journal_sendv", &send, &why);
    }
    return send;
}

}  // namespace

JournalSend LoadJournalSend() {
    // The static is initialised once, on the first call, even with concurrent callers; a null
    // result is kept too, so a failed load is never retried.
    static const JournalSend send = Load();
    return send;
}

}  // namespace device::change_record
