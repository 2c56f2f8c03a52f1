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

}  // namespace

int Main(int argc, char** argv) {
    Options options;
    if (const int status = ReadOptions(argc, argv, &options); status >= 0) return status;

    WebConfig webConfig;
    std::string fault;
    if (!options.webConfig.empty() && !LoadWebConfig(options.webConfig, &webConfig, &fault)) {
        std::fprintf(stderr, "kitewatch: web configuration %s\n", fault.c_str());
        return kWebConfig;
    }
    std::shared_ptr<asio::ssl::context> tls;
    if (webConfig.tls) {
        tls = MakeTlsContext(webConfig, options.webConfig, &fault);
        if (!tls) {
            std::fprintf(stderr, "kitewatch: web configuration %s\n", fault.c_str());
            return kWebConfig;
        }
    }
    std::vector<std::string> names;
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
    WatchSettings watchSettings;
    watchSettings.hostsFile = options.hostsFile;
    watchSettings.interval =
        std::chrono::milliseconds(static_cast<long long>(options.intervalSeconds * 1000));
    const auto timeout = std::chrono::milliseconds(
        std::max(1LL, static_cast<long long>(options.timeoutSeconds * 1000)));
    watchSettings.limit = device::TimeLimit::Of(timeout);
    watchSettings.version = KITEWATCH_VERSION;

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<FleetWatch> watch;
    std::unique_ptr<asio::thread_pool> workers;
    std::unique_ptr<Endpoints> endpoints;
    {
        const SignalsBlocked blocked;
        workers = std::make_unique<asio::thread_pool>(kWorkers);
        watch = std::make_unique<FleetWatch>(watchSettings, std::move(names),
                                             [&server](const Snapshot& snapshot) {
                                                 server->Broadcast(Endpoints::PollEvent(snapshot));
                                             });
        EndpointSettings settings;
        settings.allowActions = options.allowActions;
        settings.timeout = timeout;
        endpoints = std::make_unique<Endpoints>(io, *workers, *watch, auth, files, settings);
        server = std::make_unique<HttpServer>(
            io, tls, [&endpoints](const Request& request, const Peer& peer, Respond respond) {
                endpoints->Handle(request, peer, std::move(respond));
            });
        server->SetCommonHeaders(WithConfiguredHeaders(SecurityHeaders(), webConfig.headers));
        for (const ListenAddress& address : options.listen) {
            std::string why;
            if (!server->Listen(address, &why)) {
                std::fprintf(stderr, "kitewatch: cannot listen on %s: %s\n", address.Text().c_str(),
                             why.c_str());
                workers->stop();
                workers->join();
                return kListen;
            }
        }
        watch->Start();
    }

    asio::signal_set stop(io, SIGINT, SIGTERM);
    stop.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        server->Stop();
        io.stop();
    });
    asio::steady_timer heartbeat(io);
    Heartbeat(heartbeat, *server);
    server->Start();
    for (const ListenAddress& address : options.listen) {
        std::printf("kitewatch: serving %s://%s/\n", tls ? "https" : "http",
                    address.Text().c_str());
    }
    std::fflush(stdout);
    io.run();

    // Nothing is written to any file, so a poll or a probe still in hand is left behind.
    if (!watch->Stop(kStopWait) || !endpoints->Idle()) {
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(kStopped);
    }
    workers->stop();
    workers->join();
    return kStopped;
}

}  // namespace kitewatch
