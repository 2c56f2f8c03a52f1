#include "kitewatch/service.h"

#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/host_file/host_file.h"
#include "device/printable.h"
#include "kitewatch/basic_auth.h"
#include "kitewatch/endpoints.h"
#include "kitewatch/fleet_watch.h"
#include "kitewatch/http_server.h"
#include "kitewatch/options.h"
#include "kitewatch/tls_context.h"
#include "kitewatch/web_config.h"
#include "kitewatch/web_files.h"
#include "platform/net/descriptor_budget.h"

namespace kitewatch {
namespace {

namespace asio = boost::asio;

constexpr std::chrono::seconds kHeartbeat{15};
constexpr std::chrono::milliseconds kStopWait{600};
constexpr std::size_t kWorkers = 4;
// Descriptors asked for beyond four per server, for the listeners and connections.
constexpr std::size_t kDescriptorSpare = 1024;

// Each connect, send and receive of a poll, a probe or a cancel (--timeout).
std::chrono::milliseconds TimeoutOf(const Options& options) {
    return std::chrono::milliseconds(
        std::max(1LL, static_cast<long long>(options.timeoutSeconds * 1000)));
}

// Blocks the stop signals in the threads made while it lives, so that they reach the
// serving thread only.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

  private:
    sigset_t old_{};
};

void Heartbeat(asio::steady_timer& timer, HttpServer& server) {
    timer.expires_after(kHeartbeat);
    timer.async_wait([&timer, &server](const boost::system::error_code& error) {
        if (error) return;
        server.Broadcast(": heartbeat\n\n");
        Heartbeat(timer, server);
    });
}

// The web configuration and the TLS context of its certificate; the exit status when
// either is refused (said on standard error).
std::optional<int> LoadWeb(const Options& options, WebConfig* config,
                           std::shared_ptr<asio::ssl::context>* tls) {
    std::string fault;
    if (!options.webConfig.empty() && !LoadWebConfig(options.webConfig, config, &fault)) {
        std::fprintf(stderr, "kitewatch: web configuration %s\n", fault.c_str());
        return kWebConfig;
    }
    if (config->tls) {
        *tls = MakeTlsContext(*config, options.webConfig, &fault);
        if (!*tls) {
            std::fprintf(stderr, "kitewatch: web configuration %s\n", fault.c_str());
            return kWebConfig;
        }
    }
    return std::nullopt;
}

WatchSettings WatchSettingsOf(const Options& options) {
    WatchSettings settings;
    settings.hostsFile = options.hostsFile;
    settings.interval =
        std::chrono::milliseconds(static_cast<long long>(options.intervalSeconds * 1000));
    settings.limit = device::TimeLimit::Of(TimeoutOf(options));
    settings.version = KITEWATCH_VERSION;
    return settings;
}

// What serves: the watch, the workers, the endpoints and the HTTP server.
struct Service {
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<FleetWatch> watch;
    std::unique_ptr<asio::thread_pool> workers;
    std::unique_ptr<Endpoints> endpoints;
};

// The service made (its threads with the stop signals blocked, so that they reach the
// serving thread only), its listeners opened and the watch started; false, said on
// standard error, when an address could not be listened on.
bool StartService(Service& service, asio::io_context& io, const Options& options,
                  const WebConfig& webConfig, const std::shared_ptr<asio::ssl::context>& tls,
                  BasicAuth& auth, const WebFiles& files, std::vector<std::string> names) {
    const SignalsBlocked blocked;
    service.workers = std::make_unique<asio::thread_pool>(kWorkers);
    service.watch = std::make_unique<FleetWatch>(
        WatchSettingsOf(options), std::move(names), [&service](const Snapshot& snapshot) {
            service.server->Broadcast(Endpoints::PollEvent(snapshot));
        });
    EndpointSettings settings;
    settings.allowActions = options.allowActions;
    settings.timeout = TimeoutOf(options);
    service.endpoints =
        std::make_unique<Endpoints>(io, *service.workers, *service.watch, auth, files, settings);
    service.server = std::make_unique<HttpServer>(
        io, tls, [&service](const Request& request, const Peer& peer, Respond respond) {
            service.endpoints->Handle(request, peer, std::move(respond));
        });
    service.server->SetCommonHeaders(WithConfiguredHeaders(SecurityHeaders(), webConfig.headers));
    for (const ListenAddress& address : options.listen) {
        std::string why;
        if (!service.server->Listen(address, &why)) {
            std::fprintf(stderr, "kitewatch: cannot listen on %s: %s\n", address.Text().c_str(),
                         why.c_str());
            service.workers->stop();
            service.workers->join();
            return false;
        }
    }
    service.watch->Start();
    return true;
}

// Ends the service after the serving thread stopped; returns the exit status.
int Stop(Service& service) {
    // Nothing is written to any file, so a poll or a probe still in hand is left behind.
    if (!service.watch->Stop(kStopWait) || !service.endpoints->Idle()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kStopped);
    }
    service.workers->stop();
    service.workers->join();
    return kStopped;
}

// Serves on this thread until SIGINT or SIGTERM, then ends the service (the stop signals
// still caught meanwhile); returns the exit status.
int Serve(asio::io_context& io, Service& service, const Options& options, bool tls) {
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        service.server->Stop();
        io.stop();
    });
    asio::steady_timer heartbeat(io);
    Heartbeat(heartbeat, *service.server);
    service.server->Start();
    for (const ListenAddress& address : options.listen) {
        std::printf("kitewatch: serving %s://%s/\n", tls ? "https" : "http",
                    address.Text().c_str());
    }
    std::fflush(stdout);
    io.run();
    return Stop(service);
}

}  // namespace

int Main(int argc, char** argv) {
    Options options;
    if (const int status = ReadOptions(argc, argv, &options); status >= 0) return status;

    WebConfig webConfig;
    std::shared_ptr<asio::ssl::context> tls;
    if (const std::optional<int> status = LoadWeb(options, &webConfig, &tls)) return *status;
    std::vector<std::string> names;
    std::string fault;
    if (!device::host_file::ReadRegularFile(options.hostsFile, &names, &fault)) {
        std::fprintf(stderr, "kitewatch: cannot read the host file '%s': %s\n",
                     device::Printable(options.hostsFile).c_str(), fault.c_str());
        return kUsage;
    }
    ::signal(SIGPIPE, SIG_IGN);
    platform::net::RaiseDescriptorLimit(names.size() * 4 + kDescriptorSpare);

    asio::io_context io(1);
    WebFiles files;
    files.Load(DefaultWebDirectory());
    BasicAuth auth(webConfig.users);
    Service service;
    if (!StartService(service, io, options, webConfig, tls, auth, files, std::move(names))) {
        return kListen;
    }
    return Serve(io, service, options, tls != nullptr);
}

}  // namespace kitewatch
