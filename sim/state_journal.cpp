#include "sim/state_journal.h"

#include <unordered_map>

#include "sim/state_file.h"
#include "sim/text.h"

namespace sim {
namespace {

constexpr std::string_view kEnd = "end ";

}  // namespace

std::string JournalEntry(const Device& device, std::size_t* recordBytes) {
    std::string entry = SerializeDevice(device);
    if (recordBytes != nullptr) *recordBytes = entry.size();
    return entry.append(kEnd).append(device.serial).append("\n");
}

bool ApplyJournal(std::string_view text, std::vector<Device>& devices, JournalRead& read,
                  std::string* error) {
    read = {};
    std::size_t lineNumber = 1;
    const auto fail = [&](const std::string& what) {
        if (error != nullptr) *error = "line " + std::to_string(lineNumber) + ": " + what;
        return false;
    };
    const std::size_t headerEnd = text.find('\n');
    if (headerEnd == std::string_view::npos || text.substr(0, headerEnd) != kJournalHeader) {
        return fail("not a corvane-sim journal");
    }
    std::unordered_map<std::string, std::size_t> bySerial;
    for (std::size_t i = 0; i < devices.size(); ++i) bySerial.emplace(devices[i].serial, i);

    // An entry is taken only when its end line is there, ended by its line feed.
    std::size_t at = headerEnd + 1;
    std::size_t entryLine = lineNumber + 1;
    std::vector<Device> entry;
    std::size_t entryStart = at;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(at, end - at);
        ++lineNumber;
        at = end + 1;
        if (line.substr(0, kEnd.size()) != kEnd) continue;
        // The entry's records, read now that it is whole.
        entry.clear();
        std::size_t recordLine = entryLine;
        for (const std::string_view record :
             SplitLines(text.substr(entryStart, end - entryStart))) {
            if (record.substr(0, kEnd.size()) == kEnd) break;
            std::string why;
            if (!ParseRecord(record, entry, why)) {
                lineNumber = recordLine;
                return fail(why);
            }
            if (entry.size() > 1) {
                lineNumber = recordLine;
                return fail("a second device in one entry");
            }
            ++recordLine;
        }
        if (entry.size() != 1 || line.substr(kEnd.size()) != entry.front().serial) {
            return fail("an end line that does not end its device's entry");
        }
        Device& changed = entry.front();
        const auto [it, fresh] = bySerial.emplace(changed.serial, devices.size());
        if (fresh) {
            devices.push_back(std::move(changed));
        } else {
            devices[it->second] = std::move(changed);
        }
        ++read.entries;
        entryStart = at;
        entryLine = lineNumber + 1;
    }
    read.unfinishedBytes = text.size() - entryStart;
    return true;
}

}  // namespace sim
