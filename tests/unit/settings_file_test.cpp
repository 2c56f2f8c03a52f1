// The settings file: every fault named with its line and column, the comparison of a
// record with the file on SET's plan, the export read back as in sync, the plan file's
// seal, and the record of changes' syslog form.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "device/change_record/change_record.h"
#include "device/settings_file/block_form.h"
#include "device/settings_file/desired_compare.h"
#include "device/settings_file/plan_file.h"
#include "device/settings_file/server_record.h"
#include "device/settings_file/settings_export.h"
#include "device/settings_file/settings_file.h"
#include "platform/net/inet_address.h"

namespace {

namespace sf = device::settings_file;
using platform::net::InetAddr;

// A four-port server (model 32) as a settings reply would report it.
sf::ServerRecord FourPorts() {
    sf::ServerRecord record;
    const std::string serial = "03212345";
    // The serial is copied without a terminator into a fixed character array; later tests edit
    // single characters in place to change the model or make a distinct box.
    std::copy(serial.begin(), serial.end(), record.serial.begin());
    record.address = InetAddr("127.0.0.2");
    record.gateway = InetAddr("0.0.0.0");
    record.subnetMask = InetAddr("255.0.0.0");
    // Later tests rely on these values reading back as parallel speed S3, baud 9600 on both serial
    // ports, every report on and every PostScript flag off.
    record.speedCode = 0;
    record.report = {1, 1, 1, 1};
    record.postScript = {0, 0, 0, 0};
    record.baudCode = {6, 6};
    return record;
}

sf::SettingsFile Read(const std::string& text) {
    sf::SettingsFile file;
    sf::Fault fault;
    // The expectation reports the fault but does not stop the test, so a failed read still returns
    // the partly filled file.
    EXPECT_TRUE(sf::ReadSettings(text, "site.yaml", &file, &fault)) << fault.Text();
    return file;
}

// Formats each change as "field before -> after", so a single vector comparison checks both the
// values and the order of the changes.
std::vector<std::string> Changes(const sf::Comparison& comparison) {
    std::vector<std::string> lines;
    for (const sf::Change& change : comparison.changes) {
        lines.push_back(change.field.Name() + " " + sf::ValueText(change.before) + " -> " +
                        sf::ValueText(change.after));
    }
    return lines;
}

TEST(SettingsFile, EveryFaultIsNamedWithItsLineAndColumn) {
    const struct {
        std::string text;
        std::string fault;
    } cases[] = {
        {"servers:\n  ps-a:\n    colour: red\n",
         "site.yaml:3:5: unknown key 'colour' in servers.ps-a (serial, address, gateway, "
         "subnet_mask, parallel_speed, ports, location or labels)"},
        {"servers:\n  ps-a:\n    ports: {LPT1: {report: yes}}\n",
         "site.yaml:3:28: servers.ps-a.ports.LPT1.report: true or false expected, not 'yes'"},
        {"defaults:\n  parallel_speed: S6\n",
         "site.yaml:2:19: defaults.parallel_speed: 'S6' is not S1, S2, S3, S4 or S5"},
        {"defaults:\n  ports:\n    LPT1: {baud: 9600}\n",
         "site.yaml:3:12: defaults.ports.LPT1.baud: LPT1 is a parallel port; baud rates are for "
         "COM1 and COM2"},
        {"defaults:\n  ports:\n    com1: {baud: 9601}\n",
         "site.yaml:3:18: defaults.ports.COM1.baud: '9601' is not a baud rate (300, 600, 1200, "
         "2400, 4800, 9600, 19200 or 38400)"},
        {"defaults:\n  ports:\n    LPT3: {}\n",
         "site.yaml:3:5: unknown port 'LPT3' in defaults.ports (LPT1, LPT2, COM1 or COM2)"},
        {"servers:\n  ps-a:\n    serial: \"03612345\"\n    ports:\n      COM1: {report: true}\n",
         "site.yaml:5:7: servers.ps-a.ports: the server has no COM1 (it has LPT1 LPT2)"},
        {"servers:\n  ps-a:\n    serial: 3212345\n",
         "site.yaml:3:13: servers.ps-a.serial: '3212345' is not eight digits"},
        {"servers:\n  ps-a: {}\n  ps-a: {}\n",
         "site.yaml:3:3: servers: 'ps-a' is written twice (line 2)"},
        {"servers:\n  ps-a: {serial: \"03212345\"}\n  ps-b: {serial: \"03212345\"}\n",
         "site.yaml:3:18: servers.ps-b.serial: 03212345 is servers.ps-a's too (line 2)"},
        {"servers:\n  ps-a: {address: 127.0.0.2}\n  ps-b: {address: 127.0.0.2}\n",
         "site.yaml:3:19: servers.ps-b.address: 127.0.0.2 is servers.ps-a's too (line 2)"},
        {"servers:\n  ps-a: {address: 0.0.0.0}\n",
         "site.yaml:2:19: servers.ps-a.address: '0.0.0.0' is not an address to give"},
        {"defaults:\n  gateway: 1.2.3\n",
         "site.yaml:2:12: defaults.gateway: '1.2.3' is not an address (0.0.0.0 for none)"},
        {"defaults:\n  address: 127.0.0.9\n",
         "site.yaml:2:3: defaults: address belongs to a server's own entry"},
        {"- ps-a\n", "site.yaml:1:1: a mapping with defaults and servers expected"},
        {"", "site.yaml: a mapping with defaults and servers expected"},
        {"server:\n  ps-a: {}\n", "site.yaml:1:1: unknown key 'server' (defaults or servers)"},
        {"servers:\n  ps-a:\n    labels: {9lives: x}\n",
         "site.yaml:3:14: servers.ps-a.labels: '9lives' is not a label name (letters, digits and "
         "_, not first a digit, not __ first)"},
        {"servers:\n  ps-a:\n    location: \"floor 2\\u0007\"\n",
         "site.yaml:3:15: servers.ps-a.location: text of at most 256 bytes of UTF-8 without "
         "control characters expected"},
        {"servers:\n  ps-a:\n    ports: [LPT1]\n",
         "site.yaml:3:12: servers.ps-a.ports: a mapping expected"},
    };
    // Columns are 1-based and point at the offending key or value. For example, "    colour" puts
    // the key at column 5. Lowercase "com1" is accepted and named COM1 in the path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sf::SettingsFile file;
        sf::Fault fault;
        EXPECT_FALSE(sf::ReadSettings(c.text, "site.yaml", &file, &fault));
        EXPECT_EQ(fault.Text(), c.fault);
    }
    // Not YAML at all: the parser's own words, at its place.
    sf::SettingsFile file;
    sf::Fault fault;
    EXPECT_FALSE(sf::ReadSettings("servers: {ps-a: [\n", "site.yaml", &file, &fault));
    // rfind with position 0 is a starts-with test. The rest of the wording is the YAML parser's,
    // so only the prefix, the phrase and a positive line are checked.
    EXPECT_EQ(fault.Text().rfind("site.yaml:", 0), 0U);
    EXPECT_NE(fault.message.find("not YAML"), std::string::npos) << fault.Text();
    EXPECT_GT(fault.place.line, 0);
}

TEST(SettingsFile, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    char directory[] = "/tmp/settings-file-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so directory holds the real path afterwards.
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string large = std::string(directory) + "/large.yaml";
    // The temporary ofstream flushes and closes at the end of the statement. The file is
    // "servers:\n" (9 bytes) plus kSettingsFileMax plus a newline, so it is ten bytes over the
    // limit.
    std::ofstream(large) << "servers:\n" << std::string(sf::kSettingsFileMax, '#') << "\n";
    const struct {
        std::string path;
        std::string fault;
    } cases[] = {
        {directory, std::string(directory) + ": not a regular file"},
        {large, large + ": larger than 1 MiB"},
        {std::string(directory) + "/missing.yaml",
         std::string(directory) + "/missing.yaml: No such file or directory"},
    };
    for (const auto& c : cases) {
        sf::SettingsFile file;
        sf::Fault fault;
        // The missing-file case expects the system's ENOENT text after the path.
        EXPECT_FALSE(sf::LoadSettings(c.path, &file, &fault));
        EXPECT_EQ(fault.Text(), c.fault);
    }
    ::unlink(large.c_str());
    ::rmdir(directory);
}

TEST(SettingsFile, AServersEntryOverridesTheDefaultsFieldByFieldInSetsOrder) {
    const sf::SettingsFile file = Read(
        "defaults:\n"
        "  parallel_speed: S4\n"
        "  subnet_mask: 255.255.0.0\n"
        "  ports:\n"
        "    LPT1: {report: true, postscript: true}\n"
        "    COM2: {baud: 19200}\n"
        "servers:\n"
        "  ps-a:\n"
        "    serial: \"03212345\"\n"
        "    address: 127.0.0.9\n"
        "    ports:\n"
        "      LPT1: {postscript: false}\n"
        "      COM1: {report: false}\n"
        "  ps-b:\n"
        "    serial: \"03612345\"\n");
    // For ps-a the address comes from the entry, while the subnet mask, parallel speed and COM2
    // baud come from the defaults. The entry's LPT1 PostScript off matches the record, so it makes
    // no change. Together with the case below, this shows the order is subnet mask, LPT1
    // PostScript, parallel speed, COM1, COM2, not file order.
    const sf::Comparison a = sf::Compare(file, file.Find("ps-a"), FourPorts());
    EXPECT_FALSE(a.identityMismatch);
    EXPECT_FALSE(a.fault);
    EXPECT_EQ(Changes(a), (std::vector<std::string>{
                              "address 127.0.0.2 -> 127.0.0.9",
                              "subnet_mask 255.0.0.0 -> 255.255.0.0",
                              "parallel_speed S3 -> S4",  // the LPT1 postscript is the entry's: off
                              "ports.COM1.report true -> false",
                              "ports.COM2.baud 9600 -> 19200",
                          }));
    // The gateway and LPT2 are named by neither: not managed, left as they are.
    // Another box at ps-b (a serial of another model): a mismatch, and the defaults' COM2
    // means nothing to a model without it.
    const sf::Comparison b = sf::Compare(file, file.Find("ps-b"), FourPorts());
    // The entry's serial 03612345 differs from the record's 03212345, so the box is flagged; its
    // changes are not checked.
    EXPECT_TRUE(b.identityMismatch);
    sf::ServerRecord twoPorts = FourPorts();
    twoPorts.serial[2] = '6';  // 03612345: LPT1 and LPT2
    // With the serial now matching ps-b, the defaults' LPT1 PostScript on is a change, and COM2 is
    // dropped because this model has no COM2.
    const sf::Comparison two = sf::Compare(file, file.Find("ps-b"), twoPorts);
    EXPECT_FALSE(two.identityMismatch);
    EXPECT_EQ(Changes(two), (std::vector<std::string>{"subnet_mask 255.0.0.0 -> 255.255.0.0",
                                                      "ports.LPT1.postscript false -> true",
                                                      "parallel_speed S3 -> S4"}));
    // Without an entry, the defaults alone.
    EXPECT_EQ(sf::Compare(file, nullptr, FourPorts()).changes.size(), 4U);
    // Just above, with no entry the defaults alone give four changes on FourPorts: subnet mask,
    // LPT1 PostScript, parallel speed and COM2 baud. LPT1 report is already on. DefaultsManage is
    // false for a file without defaults.
    EXPECT_TRUE(sf::DefaultsManage(file));
    EXPECT_FALSE(sf::DefaultsManage(Read("servers: {}\n")));
}

TEST(SettingsFile, AnExportReadsBackInSyncWithEveryFieldInItsFixedOrder) {
    sf::ServerRecord record = FourPorts();
    record.postScript = {1, 0, 0, 1};
    record.speedCode = 7;      // out of the table: shown as S3, as SHOW shows it
    record.baudCode = {8, 0};  // 38400, and 0 shown as 9600
    // ExportOne writes every field, gateway included, in a fixed order; speed code 7 and baud code
    // 0 are written as their SHOW forms.
    const std::string text = sf::ExportOne("ps-finance", record);
    EXPECT_EQ(text,
              "servers:\n"
              "  ps-finance:\n"
              "    serial: \"03212345\"\n"
              "    address: 127.0.0.2\n"
              "    gateway: 0.0.0.0\n"
              "    subnet_mask: 255.0.0.0\n"
              "    parallel_speed: S3\n"
              "    ports:\n"
              "      LPT1: {report: true, postscript: true}\n"
              "      LPT2: {report: true, postscript: false}\n"
              "      COM1: {report: true, postscript: false, baud: 38400}\n"
              "      COM2: {report: true, postscript: true, baud: 9600}\n");
    const sf::SettingsFile file = Read(text);
    // No changes means Compare also treats speed code 7 as S3 and baud code 0 as 9600.
    EXPECT_TRUE(sf::Compare(file, file.Find("ps-finance"), record).changes.empty());
    // A name YAML would read as something else is quoted, and read back as written.
    const std::vector<std::string> names{
        "null", "true",  "yes", "~",       "127.0.0.3", "ps: odd",     "#5",
        "-x",   " lead", "[x]", "a\"b\\c", "caf\u00e9", "ps_7.floor-2"};
    sf::ExportWriter writer;
    for (const std::string& name : names) {
        // Each entry needs its own serial and address, since a repeated one is refused on reading,
        // as the fault cases show.
        ++record.serial[7];  // a box each
        ++record.address;
        writer.Add(name, record);
    }
    const std::string written = writer.Text();
    // A plain name stays unquoted, while names YAML would read as null, a boolean or syntax are
    // quoted.
    EXPECT_NE(written.find("\n  ps_7.floor-2:\n"), std::string::npos) << written;
    EXPECT_NE(written.find("\n  \"yes\":\n"), std::string::npos) << written;
    const sf::SettingsFile odd = Read(written);
    ASSERT_EQ(odd.servers.size(), names.size());
    // Servers are read back in the order they were written, with each name exactly as given.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(odd.servers[i].name, names[i]);
}

// The usual file is read without yaml-cpp's node tree; what it gives, places included,
// must be what yaml-cpp gives, and a text outside that form is still read by yaml-cpp.
TEST(SettingsFile, TheBlockFormReadsAsYamlCppReadsIt) {
    const std::string exported = sf::ExportOne("ps-finance", FourPorts());
    const struct {
        std::string text;
        bool blockForm;
    } cases[] = {
        {exported, true},
        {"# site\ndefaults:\n  parallel_speed: S2 # all\n\n  ports:\n    COM1: { report: "
         "false ,baud: 300}\nservers:\n  \"ps a\":\n    address: 127.0.0.9\n  ps-b:\n",
         true},
        {"servers:\n", true},
        {"servers:\n  ps-a:\n    ports:\n      LPT1: {}\n      LPT2: {report: TRUE}\n", true},
        {"servers:\n  ps-a:\n    ports:\n      LPT9: {}\n", true},  // a fault: yaml-cpp's
        {"servers:\n  ps-a:\n    location: second floor\n", false},
        {"defaults: &d\n  parallel_speed: S2\nservers:\n  ps-a: *d\n", false},
        {"servers:\n  ps-a:\n    address: '127.0.0.2'\n", false},
        {"servers:\n\tps-a:\n", false},
        {"servers:\n  ps-a:\n    serial: 03212345\n      more\n", false},
        {"servers:\n    ps-a:\n  ps-b:\n", false},
        {"servers:\n  ps-a: null\n", false},
        {"---\nservers:\n", false},
        {"servers:\r\n  ps-a:\r\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Parse gives a value only for texts in the restricted block form. Anchors, single quotes,
        // tabs, continuation lines, uneven indentation, document markers, CRLF and empty text fall
        // outside it.
        EXPECT_EQ(sf::BlockDocument::Parse(c.text).has_value(), c.blockForm);
        sf::SettingsFile file;
        sf::SettingsFile general;
        sf::Fault fault;
        sf::Fault generalFault;
        const bool read = sf::ReadSettings(c.text, "site.yaml", &file, &fault);
        ASSERT_EQ(
            sf::ReadSettings(c.text, "site.yaml", &general, &generalFault, sf::Parser::kYamlCpp),
            read);
        if (read) {
            EXPECT_TRUE(file == general);
        } else {
            EXPECT_EQ(fault.Text(), generalFault.Text());
        }
    }
}

TEST(SettingsFile, APlanFileIsRefusedOnceChangedAndKeepsEachRecordExactly) {
    sf::ServerRecord record = FourPorts();
    record.speedCode = 7;
    // The record carries speed code 7, which an export would turn into S3; a plan must keep it
    // exactly.
    nlohmann::json document = {{"settings_file", "/etc/corvane/site.yaml"},
                               {"settings_sha256", sf::Sha256Hex("servers: {}\n")},
                               {"servers",
                                {{{"host", "ps-a"},
                                  {"address", "127.0.0.2"},
                                  {"status", "differs"},
                                  {"record", sf::RecordJson(record)}},
                                 {{"host", "ps-b"}, {"address", ""}, {"status", "no_answer"}}}}};
    const std::string text = sf::SealPlan(document);
    sf::PlanFile plan;
    std::string why;
    ASSERT_TRUE(sf::OpenPlan(text, &plan, &why)) << why;
    ASSERT_EQ(plan.servers.size(), 2U);
    ASSERT_TRUE(plan.servers[0].record);
    EXPECT_EQ(*plan.servers[0].record, record);
    // The no_answer entry has no record, so it reads back as an empty optional.
    EXPECT_FALSE(plan.servers[1].record);
    EXPECT_EQ(plan.settingsDigest, sf::Sha256Hex("servers: {}\n"));

    std::string changed = text;
    // The length 9 covers "differs" with its quotes. Any edit after SealPlan makes OpenPlan refuse
    // the text.
    changed.replace(changed.find("\"differs\""), 9, "\"in_sync\"");
    EXPECT_FALSE(sf::OpenPlan(changed, &plan, &why));
    EXPECT_EQ(why, "the plan was changed after it was written");
    // A document without the seal is refused with a different reason than a changed one.
    EXPECT_FALSE(sf::OpenPlan("{\"servers\": []}", &plan, &why));
    EXPECT_EQ(why, "not a plan of kitectl config plan --out");
}

TEST(ChangeRecord, WhereNoJournalRunsAnEntryIsAnRfc5424MessageWithItsFieldsAsStructuredData) {
    device::change_record::Change change;
    change.kind = device::change_record::Kind::kSetting;
    change.program = "kitectl";
    change.command = "config apply";
    change.server = "ps-a";
    change.serial = "03212345";
    change.field = "ports.LPT1.postscript";
    change.oldValue = "false";
    change.newValue = "true";
    change.result = device::change_record::Refused(2);
    change.operatorName = "an\"na]";
    // Host, process id and timestamp are passed in, so the output is fixed. The PRI of 12 is
    // facility 1 times 8 plus severity 4. The quote and ] in the operator name are
    // backslash-escaped inside the structured data, as RFC 5424 requires. The free text after it
    // repeats the change in readable form.
    EXPECT_EQ(
        device::change_record::SyslogMessage(change, "ws7", 4242, "2025-03-14T08:26:53.589000Z"),
        "<12>1 2025-03-14T08:26:53.589000Z ws7 kitectl 4242 setting [corvane@32473 "
        "message_id=\"37b12ac699ba467ea8cacda99e5f9276\" server=\"ps-a\" serial=\"03212345\" "
        "field=\"ports.LPT1.postscript\" old=\"false\" new=\"true\" result=\"refused (status "
        "2)\" operator=\"an\\\"na\\]\" command=\"config apply\"] kitectl config apply: ps-a "
        "(03212345): setting ports.LPT1.postscript false -> true: refused (status 2)");
}

}  // namespace
