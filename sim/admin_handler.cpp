/*
 * Turns an admin connection's bytes into command lines: Feed gathers bytes up to each newline in
 * line_, SplitAdminLine splits and percent-decodes the finished line, and the fleet's answer from
 * RunAdminCommand is appended to out.
 */
#include "sim/admin_handler.h"

#include "sim/text.h"

namespace sim {

bool SplitAdminLine(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    for (const std::string_view encoded : SplitWords(line, " \t\r")) {
        std::string word;
        if (!PercentDecode(encoded, word)) return false;
        words.push_back(std::move(word));
    }
    return true;
}

HandlerStep AdminHandler::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        const std::size_t lf = in.find('\n');
        const std::size_t take = lf == std::string_view::npos ? in.size() : lf;
        // The bound counts the part already held plus this piece, so a line whose newline never
        // comes is refused at kMaxLine bytes instead of growing without end.
        if (line_.size() + take > kMaxLine) {
            out += "error: line too long\n";
            return HandlerStep::kCloseAfterFlush;
        }
        line_.append(in.substr(0, take));
        if (lf == std::string_view::npos) break;
        in.remove_prefix(lf + 1);
        std::vector<std::string> words;
        // A badly encoded line gets an error answer and a blank line gets none; either way line_
        // is cleared so the next line starts empty.
        if (!SplitAdminLine(line_, words)) {
            out += "error: bad percent encoding\n";
        } else if (!words.empty()) {
            out += RunAdminCommand(fleet_, words);
        }
        line_.clear();
    }
    return HandlerStep::kContinue;
}

}  // namespace sim
