/*
 * Splits an admin connection's bytes into lines and each line into percent-decoded words, and
 * passes the words to the handler given at construction, appending its answer to the output. The
 * start of a line is kept in line_ between Feed calls until its newline arrives, so a command may
 * come in several pieces.
 */
#include "admin_session.h"

#include "state_file.h"

namespace sim {

bool SplitAdminLine(std::string_view line, std::vector<std::string>& words) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        // Only happens when the skipped blanks ran to the end of the line; continuing ends the
        // loop, so trailing blanks never make an empty word.
        if (i == start) continue;
        std::string word;
        if (!PercentDecode(line.substr(start, i - start), word)) return false;
        words.push_back(std::move(word));
    }
    return true;
}

SessionStep AdminSession::Feed(std::string_view in, std::string& out) {
    while (!in.empty()) {
        const std::size_t lf = in.find('\n');
        const std::size_t take = lf == std::string_view::npos ? in.size() : lf;
        // Checking before the append keeps line_ at most kMaxLine bytes; the answer is flushed and
        // the connection closed rather than the line cut short.
        if (line_.size() + take > kMaxLine) {
            out += "error: line too long\n";
            return SessionStep::kCloseAfterFlush;
        }
        line_.append(in.substr(0, take));
        if (lf == std::string_view::npos) break;
        in.remove_prefix(lf + 1);
        std::vector<std::string> words;
        // A line that fails to decode is answered with an error, and the session goes on with the
        // next line.
        if (!SplitAdminLine(line_, words)) {
            out += "error: bad percent encoding\n";
        } else if (!words.empty()) {
            out += handler_(words);
        }
        line_.clear();
    }
    return SessionStep::kContinue;
}

}  // namespace sim
