// kitewatch's TLS as the exporters' web configuration sets it, tried with curl (a client
// nobody here wrote): the default offers TLS 1.2 only with forward-secret AEAD suites;
// versions, suites, client certificates checked against an authority and the names they
// must carry, and configured headers take effect; a key with a passphrase is refused at
// the start without asking for it. Loopback address 127.3.188.1, an empty fleet.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/system/kitewatch_harness.h"
#include "tests/system/sim_harness.h"

namespace {

using namespace std::chrono_literals;
using kitewatch_test::Kitewatch;
using test_support::RunProgram;
using test_support::RunResult;

constexpr const char* kHere = "127.3.188.1";

class KitewatchTls : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"openssl", "curl"}) {
            if (!kitewatch_test::Have(tool)) {
                if (test_support::InContinuousIntegration()) FAIL() << tool << " is not installed";
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        // The empty file stands for the fleet and is passed as --hosts; every Kitewatch started
        // here reads it.
        std::ofstream(dir_.File("corvane.ini")) << "";
        // An authority, the server's certificate and two clients' certificates it signed.
        const RunResult made = RunProgram({"sh", "-c", R"(
            set -e
            cd "$0"
            openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=test-ca \
                -keyout ca.key -out ca.crt 2>/dev/null
            sign() { # sign NAME SUBJECT SAN
                openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" \
                    -out "$1.csr" 2>/dev/null
                printf 'subjectAltName=%s\n' "$3" >"$1.ext"
                openssl x509 -req -in "$1.csr" -CA ca.crt -CAkey ca.key -CAcreateserial \
                    -days 1 -extfile "$1.ext" -out "$1.crt" 2>/dev/null
            }
            sign server kitewatch "IP:$1"
            sign ops ops DNS:ops.example.org
            sign other other DNS:other.example.org
            openssl pkey -in server.key -aes256 -passout pass:secret -out locked.key
        )",
                                           dir_.Path(), kHere},
                                          2min);
        // A failed assertion in SetUp ends the test before its body runs. Because of set -e, any
        // openssl step that fails makes the script exit nonzero, and its output is printed here.
        ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
    }

    // Each call writes a new file, web-1.yml, web-2.yml and so on, so no earlier configuration is
    // overwritten. The text in extra is appended after key_file, so it must be indented two spaces
    // to belong to tls_server_config, or start at column zero to open a new top-level section.
    std::string Config(const std::string& extra) {
        const std::string file = dir_.File("web-" + std::to_string(++configs_) + ".yml");
        std::ofstream(file)
            << "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
            << extra;
        return file;
    }

    // curl to /metrics with the options: its exit status, 0 when the answer came.
    int Curl(const std::vector<std::string>& options) {
        // The body is thrown away; only the exit status and the response headers matter. --cacert
        // trusts the test authority, so the server certificate is accepted only because its SAN
        // carries kHere, the same address used in the URL. -D rewrites the head file on every
        // call.
        std::vector<std::string> argv = {"curl",       "-sS",
                                         "-o",         "/dev/null",
                                         "--max-time", "5",
                                         "--cacert",   dir_.File("ca.crt"),
                                         "-D",         dir_.File("head")};
        // Caller options come after the defaults and before the URL, so they can add version,
        // cipher, curve and client-certificate flags.
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("https://" + std::string(kHere) + ":19640/metrics");
        // The 20s limit is longer than curl's own 5s --max-time, so a stalled connection shows up
        // as a curl exit code rather than as the runner's timeout.
        return RunProgram(argv, 20s).exitCode;
    }

    // Returns the headers of the most recent Curl call only, read whole from the head file.
    std::string Head() {
        std::ifstream in(dir_.File("head"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    sim_test::TempDir dir_;
    // Counts Config calls; it is pre-incremented, so numbering starts at 1.
    int configs_ = 0;
};

TEST_F(KitewatchTls, TheExportersTlsSettingsTakeEffect) {
    struct Try {
        const char* what;
        std::vector<std::string> curl;
        bool answered;
    };
    struct Setting {
        const char* name;
        std::string config;
        std::vector<Try> tries;
    };
    // --tlsv1.2 on its own sets only a minimum, so --tls-max 1.2 is also needed to pin the
    // handshake to exactly TLS 1.2.
    const std::vector<std::string> tls12 = {"--tlsv1.2", "--tls-max", "1.2"};
    // a is taken by value, so appending b leaves tls12 unchanged for later uses; for example,
    // with(tls12, {"--ciphers", X}) gives five arguments.
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::string> ops = {"--cert", dir_.File("ops.crt"), "--key",
                                          dir_.File("ops.key")};
    const std::vector<std::string> other = {"--cert", dir_.File("other.crt"), "--key",
                                            dir_.File("other.key")};
    // Each config string goes under the fixed cert_file and key_file lines. An empty string
    // therefore tests the built-in defaults.
    const Setting settings[] = {
        {"defaults",
         "",
         {{"TLS 1.3", {"--tlsv1.3"}, true},
          {"TLS 1.2, ECDHE with AES-GCM", with(tls12, {"--ciphers", "ECDHE-RSA-AES128-GCM-SHA256"}),
           true},
          {"TLS 1.2, ECDHE with ChaCha20",
           with(tls12, {"--ciphers", "ECDHE-RSA-CHACHA20-POLY1305"}), true},
          {"TLS 1.2, RSA key exchange, CBC", with(tls12, {"--ciphers", "AES128-SHA"}), false},
          {"TLS 1.2, ECDHE with CBC", with(tls12, {"--ciphers", "ECDHE-RSA-AES128-SHA"}), false},
          {"TLS 1.1", {"--tlsv1.1", "--tls-max", "1.1"}, false}}},
        {"min_version TLS13",
         "  min_version: TLS13\n",
         {{"TLS 1.2", tls12, false}, {"TLS 1.3", {"--tlsv1.3"}, true}}},
        {"max_version TLS12",
         "  max_version: TLS12\n",
         {{"TLS 1.3 only", {"--tlsv1.3"}, false}, {"TLS 1.2", tls12, true}}},
        {"cipher_suites",
         "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384]\n  max_version: TLS12\n",
         {{"the suite named", with(tls12, {"--ciphers", "ECDHE-RSA-AES256-GCM-SHA384"}), true},
          {"another", with(tls12, {"--ciphers", "ECDHE-RSA-AES128-GCM-SHA256"}), false}}},
        {"curve_preferences",
         "  curve_preferences: [CurveP384]\n",
         {{"P-384", {"--curves", "P-384"}, true}, {"X25519 only", {"--curves", "X25519"}, false}}},
        {"client certificates, with the names allowed",
         "  client_ca_file: ca.crt\n  client_allowed_sans: [ops.example.org]\n",
         {{"no certificate", {}, false},
          {"the allowed name", ops, true},
          {"another name of the same authority", other, false}}},
        {"client certificates only asked for",
         "  client_auth_type: RequestClientCert\n",
         {{"no certificate", {}, true}, {"a certificate", other, true}}},
    };
    for (const Setting& setting : settings) {
        // A fresh server starts for each setting on the same address and port, so the Stop at the
        // end of the loop must come before the next Start.
        Kitewatch watch;
        ASSERT_TRUE(
            watch.Start({"--hosts", dir_.File("corvane.ini"), "--listen",
                         std::string(kHere) + ":19640", "--web-config", Config(setting.config)}))
            << setting.name << ": " << watch.Output();
        for (const Try& attempt : setting.tries) {
            const int status = Curl(attempt.curl);
            // Any nonzero exit counts as not answered: a refused handshake, a rejected certificate
            // or a timeout all match answered == false.
            EXPECT_EQ(status == 0, attempt.answered)
                << setting.name << ", " << attempt.what << ": curl exit " << status;
        }
        watch.Stop();
    }
}

TEST_F(KitewatchTls, ConfiguredHeadersGoOnEveryAnswer) {
    Kitewatch watch;
    ASSERT_TRUE(watch.Start({"--hosts", dir_.File("corvane.ini"), "--listen",
                             std::string(kHere) + ":19640", "--web-config",
                             Config("http_server_config:\n  http2: true\n  headers:\n"
                                    "    Strict-Transport-Security: max-age=31536000\n"
                                    "    X-Frame-Options: sameorigin\n")}));
    // No client options are given, so this is a plain request with no client certificate.
    ASSERT_EQ(Curl({}), 0);
    const std::string head = Head();
    // The trailing \r\n makes sure the match covers the whole header value, not just a prefix of a
    // longer one.
    EXPECT_NE(head.find("Strict-Transport-Security: max-age=31536000\r\n"), std::string::npos)
        << head;
    // In place of kitewatch's own, not beside it.
    EXPECT_NE(head.find("X-Frame-Options: sameorigin\r\n"), std::string::npos) << head;
    // The search for DENY does not require a line end, so it finds that value wherever it appears
    // in the headers.
    EXPECT_EQ(head.find("X-Frame-Options: DENY"), std::string::npos) << head;
    watch.Stop();
}

// A key with a passphrase: one line naming the file and the reason, and exit 3 at once
// (OpenSSL's own prompt would wait on the terminal).
TEST_F(KitewatchTls, AKeyWithAPassphraseIsRefusedWithoutAsking) {
    // Written directly instead of through Config, because Config always names server.key, not the
    // encrypted locked.key.
    const std::string config = dir_.File("locked.yml");
    std::ofstream(config)
        << "tls_server_config:\n  cert_file: server.crt\n  key_file: locked.key\n";
    // The binary runs directly rather than through the Kitewatch harness, so its exit code and
    // stderr are captured as they are. If it stopped to wait for a passphrase, it would run until
    // the 10s limit, and the exit-code check would fail.
    const RunResult run =
        RunProgram({kitewatch_test::KitewatchPath(), "--hosts", dir_.File("corvane.ini"),
                    "--listen", std::string(kHere) + ":19640", "--web-config", config},
                   10s);
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    // The whole of stderr must equal this single line, so any extra output, including a prompt,
    // fails the test.
    EXPECT_EQ(run.err,
              "kitewatch: web configuration " + config + ": tls_server_config: key_file '" +
                  dir_.File("locked.key") +
                  "': protected by a passphrase, which kitewatch cannot be given (write it "
                  "without one: openssl pkey -in KEY -out NEW)\n");
}

}  // namespace
