#include "sim/option_reader.h"

#include <string_view>
#include <vector>

namespace sim {
namespace {

std::string NameOf(std::span<const option> options, int id) {
    for (const option& o : options) {
        if (o.name != nullptr && o.val == id) return std::string("--") + o.name;
    }
    return std::string("-") + static_cast<char>(id);
}

// The text for an option getopt did not take: unknown, or a prefix of several.
std::string Unknown(std::span<const option> options, std::string_view argument) {
    const std::string_view shown = argument.substr(0, argument.find('='));
    std::string matches;
    int count = 0;
    if (shown.starts_with("--")) {
        for (const option& o : options) {
            if (o.name == nullptr || !std::string_view(o.name).starts_with(shown.substr(2))) {
                continue;
            }
            matches += (count++ == 0 ? "--" : ", --") + std::string(o.name);
        }
    }
    if (count > 1) return "ambiguous option '" + std::string(shown) + "' (" + matches + ")";
    return "unknown option '" + std::string(shown) + "' (try --help)";
}

}  // namespace

int ReadOptions(int argc, const char* const* argv, std::span<const option> options,
                const char* shortOptions, const OptionHandler& take, std::string& error) {
    // '+': stop at the first operand, and never reorder argv; ':': tell a missing value
    // apart from an unknown option.
    const std::string optstring = std::string("+:") + shortOptions;
    // getopt_long wants the table ended by a zero entry.
    std::vector<option> table(options.begin(), options.end());
    table.push_back(option{nullptr, 0, nullptr, 0});
    // With '+' getopt never reorders argv, so a const one may be handed over.
    auto* const args = const_cast<char* const*>(argv);
    ::opterr = 0;
    ::optind = 0;  // a fresh scan, also for a second parse in the same process
    for (;;) {
        const int id = ::getopt_long(argc, args, optstring.c_str(), table.data(), nullptr);
        if (id == -1) return ::optind;
        const std::string_view written = argv[::optind - 1];
        if (id == ':') {
            error = NameOf(options, ::optopt) + " needs a value";
            return -1;
        }
        if (id == '?') {
            if (::optopt != 0 && written.starts_with("--")) {
                error = NameOf(options, ::optopt) + " takes no value";
            } else if (::optopt != 0) {
                error = "unknown option '-" + std::string(1, static_cast<char>(::optopt)) +
                        "' (try --help)";
            } else {
                error = Unknown(options, written);
            }
            return -1;
        }
        if (!take(id, ::optarg, error)) return -1;
    }
}

}  // namespace sim
