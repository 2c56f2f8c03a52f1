// Feeds arbitrary bytes to provision's table reader and check's range grammar. A table
// that is taken holds eight-digit serials, addresses other than 0.0.0.0, and no serial,
// address or hardware address twice; a table refused says why in a few words, however
// long its lines (a fault shows at most kShownMax characters of a line); a range that is taken
// writes back as a range that reads the same, and '@' turns what alerts around.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "kitectl/provision_table.h"
#include "kitectl/threshold_range.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kitectl::ProvisionTable table;
    std::string why;
    if (kitectl::ReadProvisionTable(text, &table, &why)) {
        std::set<std::string> serials;
        std::set<std::uint32_t> addresses;
        for (const kitectl::TableEntry& entry : table.entries) {
            if (entry.serial.size() != 8 || entry.address == 0) std::abort();
            if (!serials.insert(entry.serial).second) std::abort();
            if (!addresses.insert(entry.address).second) std::abort();
            if (table.Find(entry.hardwareAddress) != &entry) std::abort();
        }
    } else if (why.empty() || why.size() > 3 * kitectl::kShownMax + 100) {
        std::abort();
    }
    if (const auto range = kitectl::ParseThresholdRange(text, &why)) {
        const auto again = kitectl::ParseThresholdRange(range->Text(), nullptr);
        if (!again || again->Text() != range->Text()) std::abort();
        // '@' alerts exactly where the same range without it does not.
        kitectl::ThresholdRange flipped = *range;
        flipped.inside = !flipped.inside;
        for (const double value : {0.0, range->start, range->end, -1e300, 1e300}) {
            if (range->Alerts(value) == flipped.Alerts(value)) std::abort();
        }
    }
    return 0;
}
