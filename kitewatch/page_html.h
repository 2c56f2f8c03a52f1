// The page as "/" serves it: index.html with the fleet's summary and table of the last
// poll already in it, the same rows, in the same order and with the same texts, that the
// page's script draws from /api/fleet and then keeps live. A browser without script, or
// a screenshot taken as the page loads, shows the fleet at once.
//
// Every text from the network or the host file is written as HTML text: bytes that are
// not UTF-8 become U+FFFD (as in the JSON), and so do the characters a page should not
// show as they are (C0 and C1 controls, DEL, the marks, embeddings, overrides and
// isolates of bidirectional text), which the script replaces alike.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "kitewatch/snapshot.h"

namespace kitewatch {

/// The rows sent at most: a wallboard's screens of problems first; the script draws the
/// rest, and a fleet of tens of thousands costs the serving thread no more than these.
inline constexpr std::size_t kPageRowsMax = 2000;

/// `page` with the summary of `snapshot` in place of "<!--summary-->" and its first
/// kPageRowsMax rows (and a row that says how many more there are) in place of
/// "<!--rows-->"; a page without these marks as it is.
std::string RenderPage(std::string_view page, const Snapshot& snapshot);

/// How long something has lasted, for people: "under 1 min", "35 min", "2 h 10 min",
/// "3 d 4 h" (whole minutes, hours and days, cut down).
std::string DurationText(double seconds);

/// `text` as HTML text or a quoted attribute's value (see above).
void AppendHtmlText(std::string& out, std::string_view text);

/// The rendered page of the latest snapshot, made once for each snapshot.
class FleetPage {
  public:
    std::shared_ptr<const std::string> For(const std::shared_ptr<const Snapshot>& snapshot,
                                           const std::string& page);

  private:
    std::mutex mutex_;
    std::weak_ptr<const Snapshot> of_;
    std::shared_ptr<const std::string> text_;
};

}  // namespace kitewatch
