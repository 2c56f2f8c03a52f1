// Any bytes as a control reply (the first 140 bytes into a zeroed record, as a short
// receive leaves it) and as the server name: the title and the decoded settings must come
// out defined, within their tables, without reading or writing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/control_record.h"
#include "device/identity.h"
#include "device/session.h"
#include "device/settings.h"
#include "kitebay/config/config_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    device::ControlRecord record{};
    const std::size_t recordBytes = size < sizeof record ? size : sizeof record;
    std::memcpy(&record, data, recordBytes);
    // The rest, up to 128 bytes, is the name buffer, not necessarily terminated.
    device::Session session;
    const std::size_t nameBytes = size - recordBytes < sizeof session.serverName
                                      ? size - recordBytes
                                      : sizeof session.serverName;
    std::memcpy(session.serverName, data + recordBytes, nameBytes);

    const device::Identity identity = device::ReadIdentity(record);
    const std::string title = ConfigurationTitle(session, identity);
    if (title.compare(0, 8, "Corvane ") != 0) std::abort();
    if (title.size() > 8 + nameBytes + 34) std::abort();

    const device::DeviceSettings settings = device::ReadSettings(record);
    if (settings.speedCode < 0 || settings.speedCode > 4) std::abort();
    for (int serial = 0; serial < 2; ++serial) {
        if (settings.baudCode[serial] < 1 || settings.baudCode[serial] > 8) std::abort();
        if (settings.baudText[serial] == nullptr) std::abort();
    }
    if (settings.speedText == nullptr) std::abort();
    return 0;
}
