// A probe (GET /probe?target=HOST): one server asked now on the network thread, its name
// looked up first when it is one, everything within the probe's budget: --timeout, or the
// scrape timeout Prometheus sends less half a second when that is less. The text is
// handed over when the server has answered or the budget is spent, whichever comes first;
// nothing of the probe is left after it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/settings_file/settings_file.h"
#include "kitewatch/http_server.h"
#include "kitewatch/network_thread.h"

namespace kitewatch {

/// What is left of Prometheus's scrape timeout for the answer to travel.
inline constexpr std::chrono::milliseconds kScrapeMargin{500};
/// The least budget a probe gets, whatever the scrape timeout says.
inline constexpr std::chrono::milliseconds kProbeMin{100};

/// The budget of a probe of `request`: `timeout`, or its
/// X-Prometheus-Scrape-Timeout-Seconds less kScrapeMargin when less; at least kProbeMin.
std::chrono::milliseconds ProbeBudget(const Request& request, std::chrono::milliseconds timeout);

/// The probe of `host` (a target CheckProbeHost took; an address the validator took) as
/// work for the network thread, compared with `desired` (the watch's last good desired
/// settings; null: none) by the name it was given; `answer` gets its exposition text, on
/// that thread.
std::unique_ptr<NetworkThread::Work> MakeProbe(
    std::string host, std::chrono::milliseconds budget,
    std::shared_ptr<const device::settings_file::SettingsFile> desired,
    std::function<void(std::string text)> answer);

}  // namespace kitewatch
