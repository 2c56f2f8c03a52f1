// Feeds arbitrary text to corvane-sim's readers of its state file, its journal, devices
// files and admin lines. A state file that reads back is written again unchanged, and so
// is each device a journal makes; nothing crashes on anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sim/admin_handler.h"
#include "sim/devices_file.h"
#include "sim/state_file.h"
#include "sim/state_journal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::vector<sim::Device> devices;
    if (sim::ParseState(text, devices, &error)) {
        const std::string written = sim::SerializeState(devices);
        std::vector<sim::Device> again;
        if (!sim::ParseState(written, again, &error)) std::abort();
        if (sim::SerializeState(again) != written) std::abort();
    }
    std::vector<sim::Device> journaled;
    sim::JournalRead read;
    if (sim::ApplyJournal(text, journaled, read, &error)) {
        // Every device it made reads back from its own entry.
        for (const sim::Device& d : journaled) {
            std::vector<sim::Device> again;
            const std::string entry =
                std::string(sim::kJournalHeader) + "\n" + sim::JournalEntry(d);
            if (!sim::ApplyJournal(entry, again, read, &error) || again.size() != 1) std::abort();
            if (sim::JournalEntry(again.front()) != sim::JournalEntry(d)) std::abort();
        }
    }
    std::vector<sim::Device> listed;
    sim::ParseDevicesFile(text, "fuzz", listed, &error);
    sim::Device one;
    sim::ParseDeviceArgument(text, one, &error);
    std::vector<std::string> words;
    sim::SplitAdminLine(text, words);
    return 0;
}
