/*
 * Reads kitewatch's command line into Options with CLI11, then checks what CLI11 does not: that
 * interval and timeout are finite, that the action options go together, the web host names, and
 * each listen address. ReadOptions returns -1 to go on, or the status to exit with at once:
 * CLI11's own for help and version, kUsage for every error. Each error is one line on standard
 * error. CheckActionOptions uses the same -1 convention, so its result passes straight through.
 * Listen texts are gathered raw and parsed into addresses only after every other check passed.
 */
#include "kitewatch/options.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

#include "device/host_file/host_file.h"
#include "device/printable.h"
#include "kitewatch/served_host.h"

namespace kitewatch {
namespace {

// Printed after the option list of --help.
constexpr const char* kFooter =
    "Endpoints: /metrics, /probe?target=HOST, /api/fleet, /api/server?host=NAME,\n"
    "/api/targets, /events, POST /api/cancel (with --allow-actions), / (the page).\n"
    "SIGHUP reads the web configuration, the host file and the desired settings again.\n"
    "Exit status: 0 stopped by SIGTERM or SIGINT, 2 usage error or no host file,\n"
    "3 web configuration refused, 4 cannot listen, 5 system error. See kitewatch(1).";

// --action-users with --allow-actions and a web configuration, of names that are no
// empty text; --web-host of host names.
int CheckActionOptions(const Options& options) {
    // Checks run in this order and the first failure alone is reported.
    if (!options.actionUsers.empty() && !options.allowActions) {
        std::fprintf(stderr, "kitewatch: --action-users needs --allow-actions\n");
        return kUsage;
    }
    // Only checks that some web configuration is named; the names themselves are not looked up in
    // it here.
    if (!options.actionUsers.empty() && options.webConfig.empty()) {
        std::fprintf(stderr, "kitewatch: --action-users needs --web-config with its users\n");
        return kUsage;
    }
    // Each name must be non-empty; the first empty one ends the check.
    for (const std::string& user : options.actionUsers) {
        if (user.empty()) {
            std::fprintf(stderr, "kitewatch: --action-users: an empty user name\n");
            return kUsage;
        }
    }
    for (const std::string& name : options.webHosts) {
        std::string why;
        if (!CheckWebHost(name, &why)) {
            std::fprintf(stderr, "kitewatch: --web-host %s\n", why.c_str());
            return kUsage;
        }
    }
    // -1 means every check passed, as ReadOptions' own result does.
    return -1;
}

}  // namespace

int ReadOptions(int argc, char** argv, Options* options) {
    CLI::App app{
        "kitewatch: the Corvane fleet watched all the time, for Prometheus and the browser.",
        "kitewatch"};
    app.set_version_flag("--version", std::string("kitewatch ") + KITEWATCH_VERSION);
    app.footer(kFooter);
    // Raw ADDRESS:PORT texts, turned into ListenAddress only after the other checks.
    std::vector<std::string> listen;
    app.add_option("--hosts", options->hostsFile,
                   std::string("Host file, read again at every poll (default ") +
                       device::host_file::kFileName + ")")
        ->type_name("FILE");
    app.add_option("--listen", listen,
                   "Where to serve HTTP, repeatable: ADDRESS:PORT or [IPV6]:PORT "
                   "(default 127.0.0.1:9611)")
        ->type_name("ADDRESS:PORT");
    // CLI::Range is inclusive: 1 and 86400 pass, 0.5 fails as a ParseError and so ends with
    // kUsage.
    app.add_option("--interval", options->intervalSeconds,
                   "Seconds from the start of one poll of the fleet to the next (default 30)")
        ->check(CLI::Range(1.0, 86400.0))
        ->type_name("SECONDS");
    app.add_option("--timeout", options->timeoutSeconds,
                   "Seconds each step of a poll may wait, and a probe or a cancel as a whole "
                   "(default 5)")
        ->check(CLI::Range(0.01, 3600.0))
        ->type_name("SECONDS");
    app.add_option("--web-config", options->webConfig,
                   "TLS and basic authentication, in the Prometheus exporters' format")
        ->type_name("FILE");
    app.add_flag("--allow-actions", options->allowActions,
                 "Let the page cancel the job in hand on a port");
    // With the ',' delimiter, "--action-users ann,bob" gives two names.
    app.add_option("--action-users", options->actionUsers,
                   "Only these users of the web configuration may cancel (with --allow-actions)")
        ->delimiter(',')
        ->type_name("NAME[,NAME...]");
    app.add_option("--web-host", options->webHosts,
                   "A name browsers reach kitewatch under, for actions (repeatable; the listen "
                   "addresses count without it)")
        ->type_name("NAME");
    app.add_flag("--probe-listed-only", options->probeListedOnly,
                 "/probe takes only the servers of the host file");
    app.add_option("--desired", options->desiredFile,
                   "The fleet's desired settings (corvane-settings(5)): every server compared "
                   "with them at each poll, the file read again when it changed")
        ->type_name("FILE");
    // CallForHelp, CallForAllHelp and CallForVersion derive from CLI::ParseError, so they must be
    // caught first; app.exit prints the help or version and returns CLI11's status for it.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "kitewatch: %s (see kitewatch --help)\n",
                     device::Printable(e.what()).c_str());
        return kUsage;
    }
    // A value that passed the range check but is not finite is still refused here.
    if (!std::isfinite(options->intervalSeconds) || !std::isfinite(options->timeoutSeconds)) {
        std::fprintf(stderr, "kitewatch: --interval and --timeout take a number of seconds\n");
        return kUsage;
    }
    // A status of 0 or more stops reading; -1 goes on.
    if (const int status = CheckActionOptions(*options); status >= 0) return status;
    // Without --listen, the single default address is used.
    if (listen.empty()) listen.emplace_back(kDefaultListen);
    for (const std::string& text : listen) {
        ListenAddress address;
        std::string why;
        // The first bad address ends reading, though addresses already parsed stay in
        // options->listen.
        if (!ParseListenAddress(text, &address, &why)) {
            std::fprintf(stderr, "kitewatch: --listen '%s': %s\n", device::Printable(text).c_str(),
                         why.c_str());
            return kUsage;
        }
        options->listen.push_back(address);
    }
    return -1;
}

}  // namespace kitewatch
