#include "kitectl/command_words.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

#include "device/printable.h"

namespace kitectl {
namespace {

std::string Folded(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// Edits from a to b: a letter put in, taken out, changed, or two neighbours swapped.
std::size_t Edits(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t change = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + change});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[n][m];
}

// The edits a word of this many letters may be away and still be meant.
std::size_t EditsAllowed(std::size_t letters) {
    return letters <= 3 ? 1 : letters <= 6 ? 2 : 3;
}

std::string WithoutDashes(std::string_view word) {
    const std::size_t first = word.find_first_not_of('-');
    return Folded(first == std::string_view::npos ? std::string_view() : word.substr(first));
}

// A word that reads as a number ("-1", "-0.5") is a value, not an option.
bool LooksLikeNumber(std::string_view word) {
    return word.size() > 1 && word[0] == '-' &&
           (std::isdigit(static_cast<unsigned char>(word[1])) != 0 || word[1] == '.');
}

// The option a word names: "--name" of "--name=value", "-x" of "-xyz".
std::string_view OptionName(std::string_view word) {
    return word.starts_with("--") ? word.substr(0, word.find('=')) : word.substr(0, 2);
}

const CLI::Option* FindOption(const CLI::App& level, std::string_view name) {
    for (const CLI::Option* option : level.get_options()) {
        if (name.starts_with("--")) {
            const auto& names = option->get_lnames();
            if (std::find(names.begin(), names.end(), name.substr(2)) != names.end()) return option;
        } else if (name.size() == 2) {
            const auto& names = option->get_snames();
            if (std::find(names.begin(), names.end(), name.substr(1)) != names.end()) return option;
        }
    }
    return nullptr;
}

bool TakesValue(const CLI::Option& option) {
    return option.get_items_expected_min() > 0;
}

// "--timeout", "-y", ... of each level, in the order the help shows them.
std::vector<std::string> OptionNames(std::initializer_list<const CLI::App*> levels) {
    std::vector<std::string> names;
    for (const CLI::App* level : levels) {
        if (level == nullptr) continue;
        for (const CLI::Option* option : level->get_options()) {
            for (const std::string& name : option->get_lnames()) {
                if (std::find(names.begin(), names.end(), "--" + name) == names.end()) {
                    names.push_back("--" + name);
                }
            }
        }
    }
    return names;
}

const CLI::App* FindCommand(const CLI::App& app, std::string_view word) {
    for (const CLI::App* command : app.get_subcommands({})) {
        if (command->get_name() == word) return command;
    }
    return nullptr;
}

// The command that a later word names, if one does (for an option given before it).
const CLI::App* LaterCommand(const CLI::App& app, int from, int argc, const char* const* argv) {
    for (int i = from; i < argc; ++i) {
        if (const CLI::App* command = FindCommand(app, argv[i])) return command;
    }
    return nullptr;
}

// A word after a command of commands that names none of its own.
std::string UnknownCommand(const CLI::App& command, const std::string& path,
                           std::string_view word) {
    std::vector<std::string> names;
    for (const CLI::App* own : command.get_subcommands({})) names.push_back(own->get_name());
    std::string text = "unknown command '" + path + " " + device::Printable(word) + "'";
    if (const auto nearest = NearestWord(word, names))
        return text + ": did you mean " + *nearest + "?";
    std::string list;
    for (std::size_t n = 0; n < names.size(); ++n) {
        list += (n == 0 ? "" : n + 1 < names.size() ? ", " : " or ") + names[n];
    }
    return text + " (" + list + ")";
}

// A word that is no option: a command's own argument, the command itself, or one of a
// command of commands (config plan). Sets `command` and `path` ("config plan") to what it
// names; the fault when it names no command.
std::optional<std::string> TakeWord(const CLI::App& app, std::string_view word,
                                    const std::string& commandList, const CLI::App** command,
                                    std::string* path) {
    if (*command != nullptr && (*command)->get_subcommands({}).empty()) return std::nullopt;
    if (*command != nullptr) {
        const CLI::App* own = FindCommand(**command, word);
        if (own == nullptr) return UnknownCommand(**command, *path, word);
        *command = own;
        *path += " " + own->get_name();
        return std::nullopt;
    }
    *command = FindCommand(app, word);
    if (*command != nullptr) {
        *path = (*command)->get_name();
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (const CLI::App* known : app.get_subcommands({})) names.push_back(known->get_name());
    std::string text = "unknown command '" + device::Printable(word) + "'";
    if (const auto nearest = NearestWord(word, names))
        return text + ": did you mean " + *nearest + "?";
    return text + " (" + commandList + ")";
}

std::string UnknownOption(std::string_view typed, const std::vector<std::string>& known,
                          const std::string& help) {
    std::string text = "unknown option '" + device::Printable(typed) + "'";
    if (const auto nearest = NearestWord(typed, known))
        return text + ": did you mean " + *nearest + "?";
    return text + " (see " + help + ")";
}

}  // namespace

std::optional<std::string> NearestWord(std::string_view typed,
                                       std::span<const std::string> candidates) {
    const std::string word = WithoutDashes(typed);
    if (word.empty()) return std::nullopt;
    const std::string* best = nullptr;
    std::size_t bestEdits = EditsAllowed(word.size()) + 1;
    const std::string* prefixOf = nullptr;
    std::size_t prefixes = 0;
    for (const std::string& candidate : candidates) {
        const std::string name = WithoutDashes(candidate);
        const std::size_t edits = Edits(word, name);
        if (edits < bestEdits) {
            best = &candidate;
            bestEdits = edits;
        }
        if (name.starts_with(word)) {
            prefixOf = &candidate;
            ++prefixes;
        }
    }
    if (best != nullptr) return *best;
    if (word.size() >= 3 && prefixes == 1) return *prefixOf;
    return std::nullopt;
}

CommandWords CheckCommandWords(const CLI::App& app, int argc, const char* const* argv,
                               const std::string& commandList) {
    CommandWords checked;
    std::vector<std::string>& words = checked.reversed;
    const auto fail = [&checked](std::string why) {
        checked.error = std::move(why);
        return checked;
    };
    const CLI::App* command = nullptr;
    std::string path;  // "config plan": the command's words
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word == "--") break;  // the rest are arguments, whatever they hold
        words.emplace_back(word);
        const CLI::App& level = command != nullptr ? *command : app;
        const std::string help =
            "kitectl " + (command != nullptr ? path + " " : std::string()) + "--help";
        if (word.size() < 2 || word[0] != '-' || LooksLikeNumber(word)) {
            std::optional<std::string> unknown = TakeWord(app, word, commandList, &command, &path);
            if (unknown) return fail(std::move(*unknown));
            continue;
        }

        // An option: "--name", "--name=value", "-x", "-xVALUE" or flags run together ("-yh").
        const bool longForm = word.starts_with("--");
        const std::string_view name = OptionName(word);
        const CLI::Option* option = FindOption(level, name);
        if (option == nullptr && command == nullptr) {
            // Before the command word: perhaps an option of the command, given too early.
            if (const CLI::App* later = LaterCommand(app, i + 1, argc, argv)) {
                if (FindOption(*later, name) != nullptr) {
                    return fail("'" + device::Printable(name) + "' is an option of " +
                                later->get_name() + ": give it after the command word");
                }
                return fail(UnknownOption(name, OptionNames({&app, later}),
                                          "kitectl " + later->get_name() + " --help"));
            }
        }
        if (option == nullptr) return fail(UnknownOption(name, OptionNames({&level}), help));
        bool valueGiven = longForm ? name.size() < word.size() : word.size() > 2;
        if (longForm && valueGiven && name.size() + 1 == word.size()) {
            // "--name=" gives an empty value; the parser would take the next word instead.
            words.back() = name;
            words.emplace_back();
            continue;
        }
        if (!longForm && !TakesValue(*option)) {
            // Flags run together: each letter must be one too, or take the rest as its value.
            valueGiven = false;
            for (std::size_t at = 2; at < word.size() && !valueGiven; ++at) {
                const std::string letter = std::string("-") + word[at];
                const CLI::Option* next = FindOption(level, letter);
                if (next == nullptr)
                    return fail(UnknownOption(letter, OptionNames({&level}), help));
                if (TakesValue(*next)) {
                    option = next;
                    valueGiven = true;
                }
            }
        }
        if (!TakesValue(*option) || valueGiven) continue;
        // Its value is the next word, which must not be another option. A value that
        // begins with a dash is glued to its option, which the parser then reads as one.
        const bool next = i + 1 < argc;
        const std::string_view value = next ? argv[i + 1] : std::string_view();
        const bool dashed = value.size() > 1 && value[0] == '-' && !LooksLikeNumber(value);
        if (!next ||
            (dashed && (value == "--" || FindOption(level, OptionName(value)) != nullptr))) {
            return fail(device::Printable(name) + " needs a value: " + option->get_type_name());
        }
        ++i;
        if (!value.empty() && value[0] == '-') {
            words.back() += longForm ? "=" : "";
            words.back() += value;
        } else {
            words.emplace_back(value);
        }
    }
    for (; i < argc; ++i) words.emplace_back(argv[i]);
    std::reverse(words.begin(), words.end());
    return checked;
}

}  // namespace kitectl
