/*
 * Runs one probe as work on the network thread. Start either aims straight at a literal address or
 * first resolves the name with a HostLookup bounded by the time limit's next call. Aim then builds
 * the server target and asks it once through a FleetAsking capped at kProbeSockets sockets. Each
 * answer is turned into exposition text, compared with the desired settings when there are any,
 * and kept in text_. The done callback hands that text to the answer function through Finish,
 * which ends the work. ProbeBudget narrows the budget from the request's scrape timeout header.
 */
#include "kitewatch/probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "device/fleet_hosts.h"
#include "device/server_target.h"
#include "kitewatch/desired.h"
#include "kitewatch/metrics.h"
#include "platform/net/name_lookup.h"

namespace kitewatch {
namespace {

using Clock = std::chrono::steady_clock;

// The most sockets a probe opens: the control connection and a queue state a port.
constexpr std::size_t kProbeSockets = 5;

// Owns its lookup and its asking. thread_ is set only in Start and used by Aim and Finish, so
// Start must run before either of them.
class Probe final : public NetworkThread::Work {
  public:
    Probe(std::string host, std::chrono::milliseconds budget,
          std::shared_ptr<const device::settings_file::SettingsFile> desired,
          std::function<void(std::string text)> answer)
        : start_(Clock::now()),
          limit_(device::TimeLimit::PerServer(budget).Started(start_)),
          desired_(std::move(desired)),
          answer_(std::move(answer)) {
        host_.name = std::move(host);
    }

    void Start(NetworkThread& thread) override {
        thread_ = &thread;
        // A literal address needs no lookup, so Aim is given no looked-up address.
        if (device::LooksLikeAddress(host_.name)) {
            Aim(std::nullopt);
            return;
        }
        // The lookup has what is left of the budget; the rest is the exchanges'.
        lookup_ = std::make_unique<platform::net::HostLookup>(
            thread.Loop(), std::vector<std::string>{host_.name}, limit_.NextCall(),
            [this](std::vector<std::optional<std::uint32_t>>& found) {
                lookup_.reset();
                Aim(found.front());
            });
        lookup_->Start();
    }

  private:
    // The target made of the name or the address; asked when it can be.
    void Aim(const device::FoundAddress& found) {
        device::ServerTarget target;
        host_.usable = device::MakeServerTarget(host_.name, found, &target, &host_.why);
        // An unusable target ends the probe at once with the host's reason and the elapsed time,
        // and no socket is opened.
        if (!host_.usable) {
            Finish(ProbeMetricsText(device::HostAnswer{host_}, Seconds()));
            return;
        }
        host_.address = target.address;
        device::FleetOptions options;
        options.limit = limit_;
        options.maxSockets = kProbeSockets;
        // The address is copied into the callback so each answer can be tied to its s_addr.
        const sockaddr_in to = target.socketAddress;
        asking_ = std::make_unique<device::FleetAsking>(
            thread_->Loop(), std::vector<sockaddr_in>{to}, options,
            [this, to](std::size_t, device::ServerAnswer& answer) {
                // Each answer rewrites text_. A null desired_ gives ProbeMetricsText a null
                // comparison.
                const device::HostAnswer server{host_, &answer, to.sin_addr.s_addr};
                const ServerDesired compared = CompareDesired(desired_.get(), server);
                text_ = ProbeMetricsText(server, Seconds(), desired_ ? &compared : nullptr);
            },
            [this] { Finish(std::move(text_)); });
        // Finish takes whatever text the last answer left, which is still empty if no answer came.
        asking_->Start();
    }

    [[nodiscard]] double Seconds() const {
        return std::chrono::duration<double>(Clock::now() - start_).count();
    }

    // The last thing the probe does: it is dropped here.
    void Finish(std::string text) {
        answer_(std::move(text));
        // answer_ runs before End, because the probe and its members may be gone once End returns.
        thread_->End(this);
    }

    Clock::time_point start_;
    device::TimeLimit limit_;
    std::shared_ptr<const device::settings_file::SettingsFile> desired_;
    std::function<void(std::string text)> answer_;
    device::FleetHost host_;
    std::string text_;
    NetworkThread* thread_ = nullptr;
    std::unique_ptr<platform::net::HostLookup> lookup_;
    std::unique_ptr<device::FleetAsking> asking_;
};

}  // namespace

// Example: a timeout of 10 s and a header of "4.5" give 4.5 − 0.5 = 4 s, so 4000 ms. A header of
// "0.55" gives 50 ms, which is raised to kProbeMin, 100 ms.
std::chrono::milliseconds ProbeBudget(const Request& request, std::chrono::milliseconds timeout) {
    std::chrono::milliseconds budget = timeout;
    const auto scrape = request.find("X-Prometheus-Scrape-Timeout-Seconds");
    if (scrape != request.end()) {
        const std::string value(scrape->value());
        char* end = nullptr;
        const double seconds = std::strtod(value.c_str(), &end);
        // Only a whole, finite, positive number counts. "3s", "inf" or "-1" leave the budget at
        // timeout.
        if (end != value.c_str() && *end == '\0' && std::isfinite(seconds) && seconds > 0) {
            const double margin = std::chrono::duration<double>(kScrapeMargin).count();
            // The 86400 cap keeps the product within long long. A header below the margin gives a
            // negative allowance, which the max below lifts to kProbeMin.
            const auto allowed = std::chrono::milliseconds(
                static_cast<long long>(std::min(seconds - margin, 86400.0) * 1000));
            budget = std::min(budget, allowed);
        }
    }
    return std::max(budget, kProbeMin);
}

std::unique_ptr<NetworkThread::Work> MakeProbe(
    std::string host, std::chrono::milliseconds budget,
    std::shared_ptr<const device::settings_file::SettingsFile> desired,
    std::function<void(std::string text)> answer) {
    return std::make_unique<Probe>(std::move(host), budget, std::move(desired), std::move(answer));
}

}  // namespace kitewatch
