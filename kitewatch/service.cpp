#include "kitewatch/service.h"

#include <signal.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/host_file/host_file.h"
#include "device/printable.h"
#include "kitewatch/basic_auth.h"
#include "kitewatch/endpoints.h"
#include "kitewatch/fleet_watch.h"
#include "kitewatch/http_server.h"
#include "kitewatch/network_thread.h"
#include "kitewatch/options.h"
#include "kitewatch/served_host.h"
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
// Descriptors asked for beyond four per server, for the listeners, the connections and
// the probes and cancels in hand.
constexpr std::size_t kDescriptorSpare = 2048;

// Each connect, send and receive of a poll; a probe or a cancel as a whole (--timeout).
std::chrono::milliseconds TimeoutOf(const Options& options) {
    return std::chrono::milliseconds(
        std::max(1LL, static_cast<long long>(options.timeoutSeconds * 1000)));
}

// Blocks the signals the serving thread takes in the threads made while it lives, so
// that they reach the serving thread only.
class SignalsBlocked {
  public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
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

// What the web configuration sets: the TLS context of its certificate (null: plain
// HTTP), its users and the headers of every answer.
struct WebState {
    std::shared_ptr<asio::ssl::context> tls;
    std::shared_ptr<BasicAuth> auth;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The web configuration read and made ready to serve; nothing with its fault ("FILE:
// FAULT") when it, its certificate or its key is refused, or when it lacks a user that
// --action-users names.
std::optional<WebState> LoadWebState(const Options& options, std::string* fault) {
    WebConfig config;
    if (!options.webConfig.empty() && !LoadWebConfig(options.webConfig, &config, fault)) {
        return std::nullopt;
    }
    WebState state;
    if (config.tls) {
        state.tls = MakeTlsContext(config, options.webConfig, fault);
        if (!state.tls) return std::nullopt;
    }
    for (const std::string& user : options.actionUsers) {
        if (config.users.count(user) == 0) {
            *fault = options.webConfig + ": --action-users names '" + device::Printable(user) +
                     "', who is not among its basic_auth_users";
            return std::nullopt;
        }
    }
    state.auth = std::make_shared<BasicAuth>(config.users);
    state.headers = WithConfiguredHeaders(SecurityHeaders(), config.headers);
    return state;
}

WatchSettings WatchSettingsOf(const Options& options, std::shared_ptr<DesiredFile> desired) {
    WatchSettings settings;
    settings.desired = std::move(desired);
    settings.hostsFile = options.hostsFile;
    settings.interval =
        std::chrono::milliseconds(static_cast<long long>(options.intervalSeconds * 1000));
    settings.limit = device::TimeLimit::Of(TimeoutOf(options));
    settings.version = KITEWATCH_VERSION;
    return settings;
}

EndpointSettings EndpointSettingsOf(const Options& options) {
    EndpointSettings settings;
    settings.allowActions = options.allowActions;
    settings.actionUsers = {options.actionUsers.begin(), options.actionUsers.end()};
    settings.timeout = TimeoutOf(options);
    settings.probeListedOnly = options.probeListedOnly;
    settings.served = NamesServedUnder(options.listen, options.webHosts);
    return settings;
}

// What serves: the watch, the workers, the network thread, the endpoints and the HTTP
// server; and what SIGHUP reads again besides the web configuration, each part saying on
// standard error what it keeps when its file is bad (the watch's next poll reads the host
// file and the desired settings again).
struct Service {
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<FleetWatch> watch;
    std::unique_ptr<asio::thread_pool> workers;
    std::unique_ptr<NetworkThread> network;
    std::unique_ptr<Endpoints> endpoints;
    std::vector<std::function<void()>> reloads;
    bool tls = false;
    std::uint64_t reloadsAsked = 0;
};

// The service made (its threads with the signals blocked, so that they reach the serving
// thread only), its listeners opened and the watch started; -1, or the exit status, said
// on standard error, when an address could not be listened on or the network thread's
// loop could not be made.
int StartService(Service& service, asio::io_context& io, const Options& options, WebState web,
                 const WebFiles& files, std::vector<std::string> names,
                 std::shared_ptr<DesiredFile> desired) {
    const SignalsBlocked blocked;
    service.workers = std::make_unique<asio::thread_pool>(kWorkers);
    service.network = std::make_unique<NetworkThread>();
    if (!service.network->Valid()) {
        std::fprintf(stderr, "kitewatch: no event loop for probes and cancels: %s\n",
                     std::strerror(errno));
        return kSystemError;
    }
    service.watch =
        std::make_unique<FleetWatch>(WatchSettingsOf(options, std::move(desired)), std::move(names),
                                     [&service](const Snapshot& snapshot) {
                                         service.server->Broadcast(Endpoints::PollEvent(snapshot));
                                     });
    service.endpoints =
        std::make_unique<Endpoints>(io, *service.workers, *service.network, *service.watch,
                                    std::move(web.auth), files, EndpointSettingsOf(options));
    service.tls = web.tls != nullptr;
    service.server = std::make_unique<HttpServer>(
        io, std::move(web.tls),
        [&service](const Request& request, const Peer& peer, Respond respond) {
            service.endpoints->Handle(request, peer, std::move(respond));
        });
    service.server->SetCommonHeaders(std::move(web.headers));
    service.reloads.emplace_back([&service] { service.watch->PollNow(); });
    for (const ListenAddress& address : options.listen) {
        std::string why;
        if (!service.server->Listen(address, &why)) {
            std::fprintf(stderr, "kitewatch: cannot listen on %s: %s\n", address.Text().c_str(),
                         why.c_str());
            service.workers->stop();
            service.workers->join();
            return kListen;
        }
    }
    service.watch->Start();
    return -1;
}

void SayServing(const Options& options, bool tls) {
    for (const ListenAddress& address : options.listen) {
        std::printf("kitewatch: serving %s://%s/\n", tls ? "https" : "http",
                    address.Text().c_str());
    }
    std::fflush(stdout);
}

// The web configuration read again on a worker (a bcrypt stand-in and a TLS context take
// their time), then put in place on the serving thread, unless a later SIGHUP came
// meanwhile; a bad one leaves the last good one in place, said in one line.
void Reload(asio::io_context& io, Service& service, const Options& options) {
    const std::uint64_t number = ++service.reloadsAsked;
    asio::post(*service.workers, [&io, &service, &options, number] {
        std::string fault;
        std::optional<WebState> web = LoadWebState(options, &fault);
        asio::post(io, [&service, &options, number, web = std::move(web), fault]() mutable {
            if (number != service.reloadsAsked) return;
            if (!web) {
                std::fprintf(stderr,
                             "kitewatch: SIGHUP: web configuration %s; the last good one is kept\n",
                             fault.c_str());
            } else {
                const bool tls = web->tls != nullptr;
                service.server->SetTls(std::move(web->tls));
                service.server->SetCommonHeaders(std::move(web->headers));
                service.endpoints->SetAuth(std::move(web->auth));
                if (!options.webConfig.empty()) {
                    std::fprintf(stderr, "kitewatch: SIGHUP: web configuration %s read again\n",
                                 device::Printable(options.webConfig).c_str());
                }
                if (tls != service.tls) SayServing(options, tls);
                service.tls = tls;
            }
            for (const auto& reload : service.reloads) reload();
        });
    });
}

void TakeHangUps(asio::signal_set& hangUp, asio::io_context& io, Service& service,
                 const Options& options) {
    hangUp.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        Reload(io, service, options);
        TakeHangUps(hangUp, io, service, options);
    });
}

// Ends the service after the serving thread stopped; returns the exit status.
int Stop(Service& service) {
    // Nothing is written to any file, so a poll, a probe or a cancel still in hand is left
    // behind.
    if (!service.watch->Stop(kStopWait) || !service.endpoints->Idle() ||
        !service.network->Stop(kStopWait)) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kStopped);
    }
    service.workers->stop();
    service.workers->join();
    return kStopped;
}

// Serves on this thread until SIGINT or SIGTERM, then ends the service (the stop signals
// still caught meanwhile); SIGHUP reads the configuration again. Returns the exit status.
int Serve(asio::io_context& io, Service& service, const Options& options) {
    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        service.server->Stop();
        io.stop();
    });
    asio::signal_set hangUp(io, SIGHUP);
    TakeHangUps(hangUp, io, service, options);
    asio::steady_timer heartbeat(io);
    Heartbeat(heartbeat, *service.server);
    service.server->Start();
    SayServing(options, service.tls);
    io.run();
    return Stop(service);
}

}  // namespace

int Main(int argc, char** argv) {
    Options options;
    if (const int status = ReadOptions(argc, argv, &options); status >= 0) return status;

    std::string fault;
    std::optional<WebState> web = LoadWebState(options, &fault);
    if (!web) {
        std::fprintf(stderr, "kitewatch: web configuration %s\n", fault.c_str());
        return kWebConfig;
    }
    std::vector<std::string> names;
    if (!device::host_file::ReadRegularFile(options.hostsFile, &names, &fault)) {
        std::fprintf(stderr, "kitewatch: cannot read the host file '%s': %s\n",
                     device::Printable(options.hostsFile).c_str(), fault.c_str());
        return kUsage;
    }
    std::shared_ptr<DesiredFile> desired;
    if (!options.desiredFile.empty()) {
        desired = std::make_shared<DesiredFile>(options.desiredFile);
        if (!desired->Load(&fault)) {
            std::fprintf(stderr, "kitewatch: --desired %s\n", fault.c_str());
            return kUsage;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    platform::net::RaiseDescriptorLimit(names.size() * 4 + kDescriptorSpare);

    asio::io_context io(1);
    WebFiles files;
    files.Load(DefaultWebDirectory());
    Service service;
    if (const int status = StartService(service, io, options, std::move(*web), files,
                                        std::move(names), std::move(desired));
        status >= 0) {
        return status;
    }
    return Serve(io, service, options);
}

}  // namespace kitewatch
