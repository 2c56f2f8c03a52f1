// kitectl show HOST: SHOW's reading (identity, then settings, on one connection).
#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "device/fleet_json.h"
#include "kitectl/ask_server.h"
#include "kitectl/commands.h"
#include "kitectl/output.h"
#include "kitectl/server_facts.h"

namespace kitectl {
namespace {

struct ShowArgs {
    std::string host;
};

// Open reads identity and settings on one connection. Any failure other than kNoSettings, where
// the identity came but the settings did not, ends the command at once.
int RunShow(Output& out, const Common& common, const ShowArgs& args) {
    ServerOpening server;
    const bool read = server.Open(out, common, args.host, {Reading::kSettings});
    const device::DeviceReading& reading = server.answer.reading;
    if (!read && server.answer.outcome != device::ReadOutcome::kNoSettings) {
        return server.Fail(out);
    }
    device::PutIdentity(out.Document(), reading.identity);
    std::string text = TargetLine(server.target) + IdentityText(reading.identity);
    if (!read) {
        // What was read is shown before the failure.
        out.Text(text);
        // JSON readers see settings as null rather than missing.
        out.Document()["settings"] = nullptr;
        return server.Fail(out);
    }
    device::PutSettings(out.Document(), reading);
    text += SettingsText(reading);
    // On success the settings text follows the identity in a single Text call.
    out.Text(text);
    return out.Succeed();
}

}  // namespace

Command AddShow(CLI::App& command) {
    command.description("Serial, model, ports, addresses and each port's settings");
    auto args = std::make_shared<ShowArgs>();
    AddHost(command, args->host);
    return RunWith(args, RunShow);
}

}  // namespace kitectl
