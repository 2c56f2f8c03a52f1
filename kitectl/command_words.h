// A command line's words checked against what the parser knows, before it reads them:
// the first word that names no option of the command in hand (or of kitectl itself), an
// option given no value, or a command word that is none. The word is named as it was
// typed, with the nearest known word when one is near ("did you mean --timeout?"), so
// that a slip of the keyboard is told as such rather than as arguments not expected.
// An option's value that begins with a dash ("--timeout -inf") is handed to the parser
// as that option's value, so that the option's own check names it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace kitectl {

struct CommandWords {
    /// What is wrong with the first such word; nothing when all are known.
    std::optional<std::string> error;
    /// The words for the parser, after the program's name, last first (as CLI11 takes
    /// them).
    std::vector<std::string> reversed;
};

/// `app` is kitectl's parser with its commands added; `commandList` names them ("show,
/// set, ... or check").
CommandWords CheckCommandWords(const CLI::App& app, int argc, const char* const* argv,
                               const std::string& commandList);

/// The candidate nearest to `typed` (case aside): one a few edits away (a letter left
/// out, one too many, one changed, two swapped), or the only one that `typed` begins
/// when it has three letters or more; nothing when none is near. Ties go to the first.
std::optional<std::string> NearestWord(std::string_view typed,
                                       std::span<const std::string> candidates);

}  // namespace kitectl
