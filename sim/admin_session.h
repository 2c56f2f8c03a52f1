// The admin interface's protocol, on a Unix stream socket: one command a line, its
// words separated by blanks and percent-encoded where they hold blanks or '%' (as
// corvane-simctl sends them). Each answer is zero or more lines, then "ok" or
// "error: WHY" on a line of its own. Commands are listed in admin_commands.h.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "session.h"

namespace sim {

class AdminSession : public Session {
  public:
    using Handler = std::function<std::string(const std::vector<std::string>& words)>;
    explicit AdminSession(Handler handler) : handler_(std::move(handler)) {}

    SessionStep Feed(std::string_view in, std::string& out) override;
    SessionStep EndOfInput(std::string& /*out*/) override { return SessionStep::kCloseAfterFlush; }
    SessionStep Expired(std::string& /*out*/) override { return SessionStep::kCloseNow; }
    [[nodiscard]] std::chrono::milliseconds Timeout() const override {
        return std::chrono::minutes(5);
    }
    /// Admin clients are the simulator's own user: no request deadline.
    [[nodiscard]] bool HasRequest() const override { return true; }

    static constexpr std::size_t kMaxLine = 4096;

  private:
    Handler handler_;
    std::string line_;
};

/// Splits an admin line into its decoded words; false when a word's encoding is bad.
bool SplitAdminLine(std::string_view line, std::vector<std::string>& words);

}  // namespace sim
