// The admin interface's protocol, on a Unix stream socket: one command a line, its
// words separated by blanks and percent-encoded where they hold blanks or '%' (as
// corvane-simctl sends them). Each answer is zero or more lines, then "ok" or
// "error: WHY" on a line of its own. The commands are the table of admin_commands.h.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sim/admin_commands.h"
#include "sim/connection_handler.h"

namespace sim {

class AdminHandler : public ConnectionHandler {
  public:
    explicit AdminHandler(AdministeredFleet& fleet) : fleet_(fleet) {}

    HandlerStep Feed(std::string_view in, std::string& out) override;
    HandlerStep EndOfInput(std::string& /*out*/) override { return HandlerStep::kCloseAfterFlush; }
    HandlerStep Expired(std::string& /*out*/) override { return HandlerStep::kCloseNow; }
    /// A connection that sends nothing for this long is closed, so that clients that
    /// connect and go quiet hold the admin interface's few places for seconds only.
    [[nodiscard]] std::chrono::milliseconds Timeout() const override { return kIdleLimit; }
    /// Admin clients are the simulator's own user: no request deadline.
    [[nodiscard]] bool HasRequest() const override { return true; }
    [[nodiscard]] bool MidRequest() const override { return !line_.empty(); }

    static constexpr std::chrono::seconds kIdleLimit{5};

    static constexpr std::size_t kMaxLine = 4096;

  private:
    AdministeredFleet& fleet_;
    std::string line_;
};

/// Splits an admin line into its decoded words; false when a word's encoding is bad.
bool SplitAdminLine(std::string_view line, std::vector<std::string>& words);

}  // namespace sim
