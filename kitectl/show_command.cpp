// kitectl show HOST: SHOW's reading (identity, then settings, on one connection).
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "host_target.h"
#include "net/inet_address.h"
#include "output.h"
#include "read_device.h"
#include "server_facts.h"
#include "text_table.h"

namespace kitectl {

int RunShow(const Common& common, const ShowArgs& args) {
    Output out("show", common.json);
    Target target;
    std::string why;
    if (!MakeTarget(args.host, &target, &why)) return out.Fail(kUsage, "usage", why);
    PutTarget(out.Document(), target);

    device::Session session =
        device::Session::At(target.host, target.socketAddress, common.Limit());
    device::DeviceReading reading;
    const device::ReadOutcome outcome = device::ReadDevice(session, reading);
    if (outcome == device::ReadOutcome::kNoConnection) {
        return out.Fail(kNoAnswer, "no-answer", NoConnectionText(target));
    }
    if (outcome == device::ReadOutcome::kNotIdentified) {
        return out.Fail(kNoAnswer, "not-identified", NotIdentifiedText(target));
    }
    PutIdentity(out.Document(), reading.identity);
    std::string text = TargetLine(target) + IdentityText(reading.identity);
    if (outcome == device::ReadOutcome::kNoSettings) {
        out.Text(text);
        out.Document()["settings"] = nullptr;
        return out.Fail(kNoAnswer, "no-answer",
                        target.address + " did not answer the settings command");
    }
    PutSettings(out.Document(), reading);
    text += SettingsText(reading);
    out.Text(text);
    return out.Succeed();
}

}  // namespace kitectl
