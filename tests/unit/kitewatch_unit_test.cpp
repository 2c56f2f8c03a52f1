// kitewatch's readings of outside input and its exposition, without a network: --listen
// addresses, the web configuration, basic credentials, request targets and forms, probe
// targets, the same-origin rule, the names an action's Host may give, each address's
// budget of password checks, cancel bodies, the targets for Prometheus's discovery, the
// metrics of a made-up fleet (a state set with one 1 a port, a repeated name once, label
// escaping) and the hour of response times.
#include <gtest/gtest.h>

#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>
#include <zlib.h>

#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>

#include "device/fleet_json.h"
#include "device/json_stream.h"
#include "kitewatch/basic_auth.h"
#include "kitewatch/body_pieces.h"
#include "kitewatch/cancel.h"
#include "kitewatch/desired.h"
#include "kitewatch/endpoints.h"
#include "kitewatch/exposition_writer.h"
#include "kitewatch/gzip_body.h"
#include "kitewatch/listen_address.h"
#include "kitewatch/metrics.h"
#include "kitewatch/request_target.h"
#include "kitewatch/response_history.h"
#include "kitewatch/served_host.h"
#include "kitewatch/snapshot.h"
#include "kitewatch/web_config.h"

namespace {

using namespace kitewatch;

// "alice" / "secret", cost 4 so that the test stays quick.
constexpr const char* kAliceHash = "$2y$04$OrB94e3ClO6wFOZvmkkXNOkjLlNuTwBDV2HFnLyzIj0vqXqenYZZe";

// Only dotted four-part IPv4 or bracketed IPv6 is accepted, each with a port from 1 to 65535.
// "127.1" and names are refused even though inet_addr or a resolver would read them. shown is the
// accepted address's Text(), or a fragment the refusal reason must contain.
TEST(KitewatchInput, ListenAddresses) {
    struct Case {
        const char* text;
        bool ok;
        const char* shown;  // or a part of the reason
    };
    const Case cases[] = {
        {"127.0.0.1:9611", true, "127.0.0.1:9611"},
        {"[::1]:9611", true, "[::1]:9611"},
        {"0.0.0.0:80", true, "0.0.0.0:80"},
        {"127.0.0.1:0", false, "port"},
        {"127.0.0.1:65536", false, "port"},
        {"127.0.0.1:96x1", false, "port"},
        {"127.1:9611", false, "dotted"},
        {"localhost:9611", false, "dotted"},
        {"::1:9611", false, "dotted"},
        {"[::1:9611", false, "brackets"},
        {"[127.0.0.1]:9611", false, "IPv6"},
        {":9611", false, "no address"},
        {"9611", false, "ADDRESS:PORT"},
    };
    for (const Case& c : cases) {
        ListenAddress address;
        std::string why;
        EXPECT_EQ(ParseListenAddress(c.text, &address, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(address.Text(), c.shown);
        } else {
            // The reason is matched as a substring, so messages can grow without breaking the
            // test.
            EXPECT_NE(why.find(c.shown), std::string::npos) << c.text << ": " << why;
        }
    }
}

// Empty text is a valid configuration. A refusal must name its cause: an unknown key at any level,
// a missing companion key, a value outside the allowed set, a duplicate key or a text that is not
// a YAML mapping.
TEST(KitewatchInput, WebConfigurations) {
    struct Case {
        std::string text;
        bool ok;
        const char* fault;  // a part of it, when refused
    };
    // The user line ends in a line feed so it can be repeated to build a duplicate key.
    const std::string alice = std::string("  alice: ") + kAliceHash + "\n";
    // A minimal valid TLS block; each TLS case appends one or two keys to it.
    const std::string tls = "tls_server_config:\n  cert_file: a\n  key_file: b\n";
    const Case cases[] = {
        {"", true, ""},
        {"basic_auth_users:\n" + alice, true, ""},
        {"tls_server_config:\n  cert_file: a.crt\n  key_file: /k/a.key\n", true, ""},
        {"basic_auth_users:\n  bob: secret\n", false, "'bob' is not a bcrypt hash"},
        {"basic_auth_users:\n  bob: $1$abc$def\n", false, "not a bcrypt hash"},
        {"colour: red\n", false, "unknown key 'colour'"},
        {"tls_server_config:\n  cert_file: a\n  kee_file: b\n", false, "unknown key 'kee_file'"},
        {"tls_server_config:\n  cert_file: a\n", false, "key_file missing"},
        {"http_server_config:\n  http2: false\n", true, ""},
        {"http_server_config:\n  headers:\n    X-Frame-Options: sameorigin\n", true, ""},
        {"http_server_config:\n  headers:\n    Server: x\n", false, "Server cannot be configured"},
        {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n", false,
         "must be nosniff"},
        {"http_server_config:\n  colour: red\n", false, "unknown key 'colour'"},
        // Every exporter-toolkit key of tls_server_config, with its checks.
        {tls + "  client_ca_file: c\n", true, ""},
        {tls + "  client_auth_type: RequireAndVerifyClientCert\n", false, "client_ca_file missing"},
        {tls + "  client_auth_type: RequireAnyClientCert\n  client_ca_file: c\n", false,
         "does not verify"},
        {tls + "  client_auth_type: Maybe\n", false, "'Maybe' is not NoClientCert"},
        {tls + "  client_allowed_sans: [ops]\n", false, "client_allowed_sans needs"},
        {tls + "  min_version: TLS13\n  max_version: TLS12\n", false, "above max_version"},
        {tls + "  min_version: SSL3\n", false, "'SSL3' is not TLS10"},
        {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n", false, "unavailable suite"},
        {tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n", false, "only TLS 1.3 suites"},
        {tls + "  curve_preferences: [CurveP256, X448]\n", false, "unknown curve 'X448'"},
        {tls + "  prefer_server_cipher_suites: maybe\n", false, "true or false"},
        // A key written twice, anywhere, is refused rather than one of them taken.
        {"basic_auth_users:\n" + alice + alice, false, "'alice' is written twice"},
        {tls + "  key_file: c\n", false, "'key_file' is written twice"},
        {"basic_auth_users:\n" + alice + "basic_auth_users:\n" + alice, false, "written twice"},
        // A hash whose every check would hold a CPU for too long.
        {"basic_auth_users:\n  eve: $2y$15$" + std::string(53, 'a') + "\n", false,
         "cost 15, over 14"},
        {"basic_auth_users: [alice]\n", false, "mapping"},
        {"- a\n- b\n", false, "mapping"},
        {"basic_auth_users:\n  alice: [1\n", false, "not YAML"},
    };
    for (const Case& c : cases) {
        // config and fault are fresh for each case, so nothing carries over between cases.
        WebConfig config;
        std::string fault;
        EXPECT_EQ(ParseWebConfig(c.text, "/etc/kitewatch", &config, &fault), c.ok)
            << c.text << fault;
        if (!c.ok) {
            EXPECT_NE(fault.find(c.fault), std::string::npos) << c.text << ": " << fault;
        }
    }
    WebConfig config;
    std::string fault;
    ASSERT_TRUE(ParseWebConfig("tls_server_config:\n  cert_file: a.crt\n  key_file: /k/a.key\n",
                               "/etc/kitewatch", &config, &fault));
    // A relative file name is joined to the directory given as the second argument and an absolute
    // one is kept: a.crt becomes /etc/kitewatch/a.crt, while /k/a.key stays as it is.
    EXPECT_EQ(config.certFile, "/etc/kitewatch/a.crt");
    EXPECT_EQ(config.keyFile, "/k/a.key");
    // The toolkit's names become OpenSSL's; a CA alone verifies, as there.
    ASSERT_TRUE(ParseWebConfig(tls + "  client_ca_file: ca.crt\n  min_version: TLS13\n"
                                     "  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, "
                                     "TLS_AES_128_GCM_SHA256]\n"
                                     "  curve_preferences: [X25519, CurveP384]\n",
                               "/etc/kitewatch", &config, &fault))
        << fault;
    EXPECT_EQ(config.clientAuth, ClientAuth::kRequireAndVerify);
    EXPECT_EQ(config.clientCaFile, "/etc/kitewatch/ca.crt");
    EXPECT_EQ(config.minVersion, kTls13);
    // Only the TLS 1.2 suite reaches cipherSuites, under its OpenSSL name. The TLS 1.3 suite in
    // the same list is accepted but not carried into it.
    EXPECT_EQ(config.cipherSuites, std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256"});
    // Curve names are translated in order: CurveP384 becomes P-384, X25519 keeps its name.
    EXPECT_EQ(config.curves, (std::vector<std::string>{"X25519", "P-384"}));
}

// A bcrypt hash of `password` at `cost`, as htpasswd -nBC makes one.
std::string BcryptOf(const char* password, int cost) {
    // setting receives the $2y$ prefix, the cost and a salt made from the sixteen fixed bytes.
    // Because the salt is fixed, the hash is the same on every run.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    const char salt[16] = {'k', 'i', 't', 'e', 'w', 'a', 't', 'c',
                           'h', 's', 'a', 'l', 't', '1', '2', '3'};
    // If crypt_gensalt_rn returns null, no setting could be made and the function returns an empty
    // string.
    if (::crypt_gensalt_rn("$2y$", static_cast<unsigned long>(cost), salt, sizeof salt, setting,
                           sizeof setting) == nullptr) {
        return {};
    }
    // crypt_r writes into data and returns a pointer into it. The std::string copies the result
    // before data goes out of scope.
    crypt_data data{};
    return ::crypt_r(password, setting, &data);
}

// How long a check of `authorization` takes.
double CheckSeconds(BasicAuth& auth, const char* authorization) {
    // steady_clock keeps wall-clock changes out of the measurement. The EXPECT inside also makes
    // every timed check a check that the credential is refused.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(auth.Check(authorization));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Works on a copy so the caller's order is kept; with eleven samples, index 5 is the middle one.
double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// An unknown user's password takes as long to refuse as a known user's wrong one, at the
// cost the users' hashes have (here 7, where a fixed stand-in of cost 10 took 8 times as
// long and told which names exist). The two are timed in turn, so that the machine's
// other work weighs on both alike.
TEST(KitewatchInput, AnUnknownUserTakesAsLongAsAWrongPassword) {
    // Both users share one hash, so a wrong password for a known user costs exactly one bcrypt at
    // cost 7.
    const std::string hash = BcryptOf("secret", 7);
    ASSERT_EQ(BcryptCost(hash), 7) << hash;
    BasicAuth auth(std::map<std::string, std::string>{{"alice", hash}, {"bob", hash}});
    std::vector<double> wrongPassword, unknownUser;
    // Eleven rounds of each kind; the medians discard the few runs that other work on the machine
    // slows down.
    for (int i = 0; i < 11; ++i) {
        wrongPassword.push_back(CheckSeconds(auth, "Basic YWxpY2U6d3Jvbmc="));    // alice:wrong
        unknownUser.push_back(CheckSeconds(auth, "Basic bWFsbG9yeTp3cm9uZw=="));  // mallory:wrong
    }
    // The bounds are deliberately wide: only a gap of more than about 2.5 times in either
    // direction fails.
    const double ratio = Median(unknownUser) / Median(wrongPassword);
    EXPECT_GT(ratio, 0.4) << Median(unknownUser) << " " << Median(wrongPassword);
    EXPECT_LT(ratio, 2.5) << Median(unknownUser) << " " << Median(wrongPassword);
}

TEST(KitewatchInput, BasicCredentialsAgainstBcrypt) {
    // A hash missing its first character is refused, and so is cost 03, while the same hash at
    // cost 04 is accepted.
    EXPECT_TRUE(IsBcryptHash(kAliceHash));
    EXPECT_FALSE(IsBcryptHash(std::string(kAliceHash).substr(1)));
    EXPECT_FALSE(IsBcryptHash("$2y$03$OrB94e3ClO6wFOZvmkkXNOkjLlNuTwBDV2HFnLyzIj0vqXqenYZZe"));
    BasicAuth auth(std::map<std::string, std::string>{{"alice", kAliceHash}});
    ASSERT_TRUE(auth.Required());
    // "alice:secret", "alice:wrong", "bob:secret", not base 64, another scheme.
    EXPECT_FALSE(auth.KnownGood("Basic YWxpY2U6c2VjcmV0"));
    // KnownGood is false before the first Check and true after a successful one, so a good
    // credential is remembered once checked. The scheme word is matched without regard to case.
    EXPECT_TRUE(auth.Check("Basic YWxpY2U6c2VjcmV0"));
    EXPECT_TRUE(auth.KnownGood("Basic YWxpY2U6c2VjcmV0"));
    EXPECT_TRUE(auth.Check("basic YWxpY2U6c2VjcmV0"));
    EXPECT_FALSE(auth.Check("Basic YWxpY2U6d3Jvbmc="));
    EXPECT_FALSE(auth.Check("Basic Ym9iOnNlY3JldA=="));
    EXPECT_FALSE(auth.Check("Basic ####"));
    EXPECT_FALSE(auth.Check("Bearer YWxpY2U6c2VjcmV0"));
    std::string user, password;
    // DecodeBasic splits at the first colon only, so the password may contain colons: the user is
    // "a" and the password "b:c".
    ASSERT_TRUE(DecodeBasic("Basic YTpiOmM=", &user, &password));
    EXPECT_EQ(user, "a");
    EXPECT_EQ(password, "b:c");
}

TEST(KitewatchInput, TargetsFormsAndProbeHosts) {
    RequestTarget target;
    // Only origin-form targets are read. The query decodes %2D to a hyphen and a plus to a blank,
    // and when target appears twice the first value is kept.
    ASSERT_TRUE(ParseRequestTarget("/probe?target=ps%2Dfinance&x=a+b&target=second", &target));
    EXPECT_EQ(target.path, "/probe");
    EXPECT_EQ(target.query["target"], "ps-finance");
    EXPECT_EQ(target.query["x"], "a b");
    // An absolute URL is refused, and so are a percent escape with a non-hex digit and one cut
    // short.
    EXPECT_FALSE(ParseRequestTarget("http://other/metrics", &target));
    EXPECT_FALSE(ParseRequestTarget("/a%zz", &target));
    EXPECT_FALSE(ParseRequestTarget("/a%4", &target));
    std::map<std::string, std::string> fields;
    // The empty pair between the two ampersands is skipped, and a name with nothing after its
    // equals sign maps to an empty string.
    ASSERT_TRUE(ParseForm("host=ps-one&port=LPT1&&empty=", &fields));
    EXPECT_EQ(fields["host"], "ps-one");
    EXPECT_EQ(fields["port"], "LPT1");
    EXPECT_EQ(fields["empty"], "");

    struct Case {
        std::string host;
        bool ok;
    };
    // A leading hyphen, blanks, line feeds, markup and the empty string are refused. The length
    // limit lies between 126 characters (accepted) and 127 (refused).
    const Case hosts[] = {{"ps-finance", true},
                          {"192.0.2.45", true},
                          {"a_b.example", true},
                          {"", false},
                          {"-x", false},
                          {"a b", false},
                          {"a\nb", false},
                          {"<img>", false},
                          {std::string(127, 'a'), false},
                          {std::string(126, 'a'), true}};
    for (const Case& c : hosts) {
        std::string why;
        EXPECT_EQ(CheckProbeHost(c.host, &why), c.ok) << c.host;
        // A refused host must come with a reason, and the reason must be one line with no line
        // feed.
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
        }
    }
}

// The Origin header, or Referer when Origin is absent, must match the request's scheme and its
// Host exactly, with no suffix after the port. The scheme must follow tls and is matched without
// regard to case. With neither header the request is refused, as is the literal "null" origin. A
// bad Origin is not rescued by a good Referer, and an origin hidden in a Referer's query does not
// count.
TEST(KitewatchInput, SameOriginOnly) {
    struct Case {
        const char* origin;
        const char* referer;
        bool tls;
        bool same;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9611", nullptr, false, true},
        {"HTTP://127.0.0.1:9611", nullptr, false, true},
        {"https://127.0.0.1:9611", nullptr, true, true},
        {"https://127.0.0.1:9611", nullptr, false, false},
        {"http://evil.example", nullptr, false, false},
        {"http://127.0.0.1:9611.evil.example", nullptr, false, false},
        {"null", nullptr, false, false},
        {nullptr, "http://127.0.0.1:9611/", false, true},
        {nullptr, "http://127.0.0.1:9611.evil/", false, false},
        {nullptr, "http://evil.example/?http://127.0.0.1:9611/", false, false},
        {nullptr, nullptr, false, false},
        {"http://evil.example", "http://127.0.0.1:9611/", false, false},
    };
    for (const Case& c : cases) {
        Request request;
        // Every case has the same Host, so only Origin, Referer and tls vary.
        request.set(boost::beast::http::field::host, "127.0.0.1:9611");
        if (c.origin != nullptr) request.set(boost::beast::http::field::origin, c.origin);
        if (c.referer != nullptr) request.set(boost::beast::http::field::referer, c.referer);
        EXPECT_EQ(SameOrigin(request, c.tls), c.same)
            << (c.origin ? c.origin : "-") << " " << (c.referer ? c.referer : "-");
    }
}

TEST(KitewatchInput, ActionsOnlyUnderTheNamesServed) {
    std::vector<ListenAddress> listen(2);
    std::string why;
    ASSERT_TRUE(ParseListenAddress("127.0.0.1:9611", &listen[0], &why));
    ASSERT_TRUE(ParseListenAddress("[::1]:9611", &listen[1], &why));
    const ServedNames named = NamesServedUnder(listen, {"Watch.Example.org."});
    std::vector<ListenAddress> every(1);
    ASSERT_TRUE(ParseListenAddress("0.0.0.0:9611", &every[0], &why));
    const ServedNames anywhere = NamesServedUnder(every, {});
    struct Case {
        const char* host;
        bool named;
        bool anywhere;
    };
    // Loopback addresses and localhost pass under both sets, with or without a port. The
    // configured name matches regardless of case, a trailing dot or a port, and any IPv4 address
    // passes only under 0.0.0.0. IPv6 must be bracketed, and [0:0::1] counts as ::1. A name that
    // merely starts with a served name is refused.
    const Case cases[] = {
        {"127.0.0.1:9611", true, true},
        {"127.0.0.1", true, true},
        {"[::1]:9611", true, true},
        {"[0:0::1]", true, true},
        {"localhost:9611", true, true},
        {"watch.example.org:9611", true, false},
        {"WATCH.example.ORG.:80", true, false},
        {"192.0.2.7:9611", false, true},
        {"evil.example:9611", false, false},
        {"watch.example.org.evil.example", false, false},
        {"127.0.0.1.evil.example", false, false},
        {"::1", false, false},
        {"[::1", false, false},
        {"[::1]x", false, false},
        {"", false, false},
        {":9611", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Serves(named, c.host), c.named) << c.host;
        EXPECT_EQ(Serves(anywhere, c.host), c.anywhere) << c.host;
    }
    // CheckWebHost judges only the form of a configured name: a blank or an empty name is refused.
    EXPECT_TRUE(CheckWebHost("watch-1.example.org", &why));
    EXPECT_FALSE(CheckWebHost("a b", &why));
    EXPECT_FALSE(CheckWebHost("", &why));
}

TEST(KitewatchInput, EachAddressHasABudgetOfPasswordChecks) {
    using Clock = CheckBudget::Clock;
    // Take reserves a password check for an address and Release returns it with whether the check
    // passed. When Take refuses, it sets retry to the seconds to wait.
    CheckBudget budget;
    const Clock::time_point start = Clock::now();
    int retry = 0;
    // Two in flight at once; a third waits.
    ASSERT_TRUE(budget.Take("192.0.2.1", start, &retry));
    ASSERT_TRUE(budget.Take("192.0.2.1", start, &retry));
    EXPECT_FALSE(budget.Take("192.0.2.1", start, &retry));
    // With two checks in flight the wait is one second; another address is unaffected.
    EXPECT_EQ(retry, 1);
    EXPECT_TRUE(budget.Take("192.0.2.2", start, &retry)) << "another address has its own";
    budget.Release("192.0.2.2", true, start);
    // Five failures in a burst, then one every two seconds.
    budget.Release("192.0.2.1", false, start);
    // These two failures count toward the burst of five, so only three more failing rounds fit
    // before the budget runs out.
    budget.Release("192.0.2.1", false, start);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(budget.Take("192.0.2.1", start, &retry)) << i;
        budget.Release("192.0.2.1", false, start);
    }
    EXPECT_FALSE(budget.Take("192.0.2.1", start, &retry));
    // Every failure here happened at start, so a check one second later is still refused and one
    // two seconds later is allowed.
    EXPECT_EQ(retry, 2);
    EXPECT_FALSE(budget.Take("192.0.2.1", start + std::chrono::seconds(1), &retry));
    ASSERT_TRUE(budget.Take("192.0.2.1", start + std::chrono::seconds(2), &retry));
    // A check that passes costs nothing.
    budget.Release("192.0.2.1", true, start + std::chrono::seconds(2));
    EXPECT_TRUE(budget.Take("192.0.2.1", start + std::chrono::seconds(2), &retry));
    // Many addresses: those with a whole budget are forgotten, the others kept.
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(budget.Take("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                                start, &retry));
        budget.Release("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), true,
                       start);
    }
    EXPECT_FALSE(budget.Take("192.0.2.1", start + std::chrono::seconds(2), &retry))
        << "its failures are not forgotten";
}

// ReadCancelBody picks form or JSON decoding from the Content-Type, ignoring a charset parameter.
// The port name is matched regardless of case, and a JSON job may be a string or a non-negative
// number, both giving the text "42".
TEST(KitewatchInput, CancelBodiesNameHostPortAndJob) {
    struct Case {
        const char* type;
        const char* body;
        const char* refusal;  ///< nullptr: taken
    };
    const Case cases[] = {
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt1&job=42", nullptr},
        {"application/json", R"({"host":"ps-one","port":"LPT1","job":"42"})", nullptr},
        {"application/json; charset=utf-8", R"({"host":"ps-one","port":"COM2","job":42})", nullptr},
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt1", "host, port and job"},
        {"application/json", R"({"host":"ps-one","port":"LPT1"})", R"(\"job\")"},
        {"application/json", R"({"host":"ps-one","port":"LPT1","job":-1})", R"(\"job\")"},
        {"application/json", R"({"host":"ps-one","port":"LPT1","job":["1"]})", R"(\"job\")"},
        {"application/json", R"(["ps-one"])", R"(\"job\")"},
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt9&job=1", "unknown port"},
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt1&job=", "no job number"},
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt1&job=4%202", "no job number"},
        {"application/x-www-form-urlencoded", "host=ps-one&port=lpt1&job=4%1b", "no job number"},
    };
    for (const Case& c : cases) {
        Request request;
        request.set(boost::beast::http::field::content_type, c.type);
        request.body() = c.body;
        CancelAsked asked;
        // A returned Reply means refusal; asked is read only when none comes back.
        const std::optional<Reply> refused = ReadCancelBody(request, &asked);
        if (c.refusal == nullptr) {
            ASSERT_FALSE(refused) << c.body << ": " << *refused->body;
            EXPECT_EQ(asked.host, "ps-one");
            EXPECT_EQ(asked.job, "42");
        } else {
            ASSERT_TRUE(refused) << c.body;
            EXPECT_EQ(refused->status, 400U) << c.body;
            // Every refusal is status 400. The JSON cases expect the field name in the body as
            // \"job\", with escaped quotes.
            EXPECT_NE(refused->body->find(c.refusal), std::string::npos) << *refused->body;
        }
    }
}

// addresses and answers hold one entry per resolved host, three here, while hosts holds all six.
TEST(KitewatchInput, TargetsForDiscoveryAndListedProbes) {
    device::PolledHosts polled;
    polled.hosts = {{"ps-one", true, "192.0.2.1", ""},
                    {"192.0.2.2", true, "192.0.2.2", ""},
                    {"ps-gone", false, "", "unknown host 'ps-gone'"},
                    {"300.1.1.1", false, "", "invalid address '300.1.1.1'"},
                    {"a b", false, "", "unknown host 'a b'"},
                    {"ps-one", true, "192.0.2.1", ""}};
    polled.addresses.resize(3);
    polled.answers.resize(3);
    const std::shared_ptr<const Snapshot> snapshot = MakeSnapshot(polled, PollFacts{}, nullptr);
    // Each resolved name is listed once, with its address as a label; the repeated first name
    // appears only once. An unresolved but well-formed name is listed without labels. An invalid
    // address and a name with a blank are left out.
    EXPECT_EQ(nlohmann::json::parse(TargetsDocument(*snapshot)), nlohmann::json::parse(R"([
        {"targets": ["ps-one"], "labels": {"__meta_kitewatch_address": "192.0.2.1"}},
        {"targets": ["192.0.2.2"], "labels": {"__meta_kitewatch_address": "192.0.2.2"}},
        {"targets": ["ps-gone"], "labels": {}}])"));
    const std::shared_ptr<const Snapshot> none = MakeSnapshot({}, PollFacts{}, nullptr);
    // An empty fleet gives an empty JSON array.
    EXPECT_EQ(TargetsDocument(*none), "[]");
    for (const auto& [target, listed] :
         std::vector<std::pair<std::string, bool>>{{"ps-one", true},
                                                   {"192.0.2.1", true},
                                                   {"192.0.2.2", true},
                                                   {"ps-gone", true},
                                                   {"PS-ONE", false},
                                                   {"192.0.2.3", false},
                                                   {"ps-two", false}}) {
        // A listed name or a listed address matches exactly, with case significant, so the
        // upper-case name is not listed.
        EXPECT_EQ(ListedTarget(*snapshot, target), listed) << target;
    }
}

// A port answer holding `text` as its reply (a buffer of one receive, or the whole reply).
template <typename Answer>
void SetReply(Answer& answer, std::string_view text) {
    answer.asked = true;
    answer.error = 0;
    // If reply has assign it is a string and takes the whole text. Otherwise it is a fixed array:
    // it is zeroed, then filled with at most size - 1 bytes so its last byte stays zero.
    if constexpr (requires { answer.reply.assign(text.data(), text.size()); }) {
        answer.reply.assign(text.data(), text.size());
    } else {
        answer.reply = {};
        std::copy_n(text.data(), std::min(text.size(), answer.reply.size() - 1),
                    answer.reply.begin());
    }
}

// Three hosts: the first and third share a name containing a quote, a backslash and a line feed,
// and the second is unresolved. Only the two resolved hosts get an address and an answer, both
// identical.
device::PolledHosts MadeUpFleet() {
    device::PolledHosts polled;
    polled.hosts.push_back({"ps \"one\"\\\n", true, "192.0.2.1", ""});
    polled.hosts.push_back({"gone", false, "", "unknown host 'gone'"});
    polled.hosts.push_back({"ps \"one\"\\\n", true, "192.0.2.1", ""});
    for (int i = 0; i < 2; ++i) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        polled.addresses.push_back(address);
        device::ServerAnswer answer;
        answer.outcome = device::ReadOutcome::kRead;
        std::memcpy(answer.reading.identity.serial.data(), "03212345", 8);
        answer.reading.identity.ports = device::PortsOfModel('3', '2');
        // 1500 microseconds appears in the metrics as 0.0015 seconds.
        answer.responseTime = std::chrono::microseconds(1500);
        SetReply(answer.ports[0], "It is printing file a.ps from host h for user u at 10:00:00\n");
        SetReply(answer.ports[1], "It is offline; no entries\n");
        SetReply(answer.ports[2], "It is paper_out; no entries\n");
        answer.ports[3].asked = true;
        // The fourth port was asked but timed out, so it has no state and is reported as down.
        answer.ports[3].error = ETIMEDOUT;
        polled.answers.push_back(answer);
    }
    return polled;
}

TEST(KitewatchMetrics, AStateSetAndEachServerOnce) {
    const std::string text = FleetMetricsText(MadeUpFleet(), PollFacts{});
    // Counts occurrences, overlapping ones included, by searching again from one past each hit.
    const auto count = [&text](std::string_view what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos;
             at = text.find(what, at + 1))
            ++n;
        return n;
    };
    // The name escaped as the exposition format wants it, and counted once.
    const std::string server = "server=\"ps \\\"one\\\"\\\\\\n\"";
    // The two entries sharing a name produce one series, so each line for that name is counted
    // once.
    EXPECT_EQ(count("corvane_up{" + server + "} 1"), 1U) << text;
    EXPECT_EQ(count("corvane_up{server=\"gone\"} 0"), 1U);
    EXPECT_EQ(count("corvane_target_valid{server=\"gone\"} 0"), 1U);
    EXPECT_EQ(count("corvane_response_seconds{" + server + "} 0.0015"), 1U);
    EXPECT_EQ(count("port=\"lpt1\",state=\"printing\"} 1"), 1U);
    EXPECT_EQ(count("port=\"lpt2\",state=\"offline\"} 1"), 1U);
    EXPECT_EQ(count("port=\"com1\",state=\"paper_out\"} 1"), 1U);
    // Exactly one state is 1 for each port read; none for the port not answered.
    EXPECT_EQ(count("corvane_port_state{"), 15U);
    std::size_t ones = 0;
    // Each series line starts after a line feed, and its value is read from the last two
    // characters before the next line feed, " 1" or " 0".
    for (std::size_t at = text.find("\ncorvane_port_state{"); at != std::string::npos;
         at = text.find("\ncorvane_port_state{", at + 1)) {
        const std::size_t end = text.find('\n', at + 1);
        ones += text.compare(end - 2, 2, " 1") == 0 ? 1 : 0;
    }
    EXPECT_EQ(ones, 3U);
    EXPECT_EQ(count("corvane_port_up{" + server + ",port=\"com2\"} 0"), 1U);
    EXPECT_EQ(count("corvane_port_jobs{" + server + ",port=\"lpt1\"} 1"), 1U);
    EXPECT_EQ(count("corvane_port_job_in_hand{" + server + ",port=\"lpt1\"} 1"), 1U);
    // The fleet has three host entries, two of which share a name, and the count written is 2.
    EXPECT_EQ(count("kitewatch_servers 2"), 1U);
    // ProbeMetricsText reports one host without a server label; an unresolved host gives up 0 and
    // the probe's duration as passed.
    const std::string probe = ProbeMetricsText(device::HostAnswer{MadeUpFleet().hosts[1]}, 0.25);
    EXPECT_NE(probe.find("corvane_up 0\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("corvane_probe_duration_seconds 0.25\n"), std::string::npos);
    EXPECT_EQ(probe.find("server="), std::string::npos);
}

// The writer's bytes are the library serializer's for the same family: names, label
// escaping, and every kind of number.
TEST(KitewatchMetrics, WrittenAsTheLibrarySerializerWritesIt) {
    // Values and numbers cycle together until the longer list, 19 numbers, is used up, and every
    // third series has no labels. NaN, both infinities, subnormal and large values are all
    // included. The library is given SafeLabelText's result while AppendSeries gets the raw text,
    // so the writer must make labels safe itself.
    const std::vector<std::string> values = {
        "plain",       "", "a\"b\\c\nd", "caf\xe9-printer", std::string("nul\0esc\x1b\a\r", 9),
        "\xe2\x80\xae"};
    // 1765666000.123 appears twice so that it is written once without labels and once with them.
    const std::vector<double> numbers = {0,
                                         1,
                                         0.0015,
                                         0.1 + 0.2,
                                         1e21,
                                         -3.5,
                                         1e-7,
                                         2e-310,
                                         123456789012345680.0,
                                         1765666000.123,
                                         1765666000.123,
                                         9.3,
                                         -0.0,
                                         999999999999999,
                                         1e15,
                                         -42,
                                         std::numeric_limits<double>::quiet_NaN(),
                                         std::numeric_limits<double>::infinity(),
                                         -std::numeric_limits<double>::infinity()};
    for (const auto type : {prometheus::MetricType::Gauge, prometheus::MetricType::Counter}) {
        prometheus::MetricFamily family;
        family.name = "corvane_x";
        family.help = "Some help (cached: as of the last poll)";
        family.type = type;
        std::string mine;
        std::string around;  // the same lines with their parts around the server written once
        const MetricKind kind =
            type == prometheus::MetricType::Gauge ? MetricKind::kGauge : MetricKind::kCounter;
        AppendFamilyHead(mine, family.name, family.help, kind);
        for (std::size_t i = 0; i < std::max(values.size(), numbers.size()); ++i) {
            const std::string& value = values[i % values.size()];
            const double number = numbers[i % numbers.size()];
            prometheus::ClientMetric metric;
            if (i % 3 != 0) metric.label = {{"server", SafeLabelText(value)}, {"port", "lpt1"}};
            (type == prometheus::MetricType::Gauge ? metric.gauge.value : metric.counter.value) =
                number;
            family.metric.push_back(metric);
            if (i % 3 != 0) {
                AppendSeries(mine, family.name, {{"server", value}, {"port", "lpt1"}}, number);
                // AppendSeriesAround receives the text before and after the server value
                // ready-made, and must produce the same line as AppendSeries.
                AppendSeriesAround(around, family.name + "{server=\"", value, "\",port=\"lpt1\"} ",
                                   number);
            } else {
                AppendSeries(mine, family.name, {}, number);
                AppendSeries(around, family.name, {}, number);
            }
        }
        EXPECT_EQ(mine, prometheus::TextSerializer().Serialize({family}));
        // around has no HELP and TYPE lines, so it is compared with mine from the line after "#
        // TYPE".
        EXPECT_EQ(around, mine.substr(mine.find('\n', mine.find("# TYPE")) + 1));
    }
}

// Labels say what the JSON says: invalid UTF-8 becomes U+FFFD, a control character is
// the text of its JSON escape, a line feed stays one (the format escapes it).
TEST(KitewatchMetrics, LabelsAreMadeSafeAsTheJsonIs) {
    struct Case {
        std::string given;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"caf\xe9-printer", "caf\xef\xbf\xbd-printer"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1b[31mred", "\\u001b[31mred"},
        {"bell\a", "bell\\u0007"},
        {"cr\r", "cr\\r"},
        {"tab\t", "tab\\t"},
        {"line\nfeed", "line\nfeed"},
        {"del\x7f", "del\\u007f"},
        {"c1\xc2\x9b", "c1\\u009b"},
        {"rtl\xe2\x80\xae", "rtl\\u202e"},
        {"quote\" back\\", "quote\" back\\"},
        {"ok \xc3\xa9", "ok \xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeLabelText(c.given), c.shown) << c.given;
        // The JSON documents write the same text (where it needs none of their own
        // escapes of a quote, a backslash or a line feed).
        if (c.given.find_first_of("\"\\\n") != std::string::npos) continue;
        std::string json;
        {
            // The stream sits in its own block so it is finished before json is compared; the
            // expected text ends with a line feed.
            device::JsonStream stream(&json, -1);
            stream.String(c.given);
            stream.End();
        }
        EXPECT_EQ(json, "\"" + c.shown + "\"\n") << c.given;
    }
}

// A gzip member made of chunks reads back as the plain text.
std::string Gunzip(const std::string& member) {
    z_stream stream{};
    // A window of 15 plus 16 tells zlib to accept only a gzip header and trailer.
    EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
    // One Z_FINISH call inflates into a fixed 64 MiB buffer, so an output longer than that fails
    // the Z_STREAM_END check.
    std::string out(std::size_t{64} << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(member.data()));
    stream.avail_in = static_cast<uInt>(member.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to what inflate wrote.
    out.resize(out.size() - stream.avail_out);
    inflateEnd(&stream);
    return out;
}

// The /api/fleet document of `kitectl fleet --json` with the poll's facts, made whole.
std::string WholeFleetDocument(const device::PolledHosts& polled, const PollFacts& poll) {
    // Writes the whole fleet document anew from the polled hosts and the poll's facts, with
    // hosts_file_ok and a poll object as extra fields, so it can be compared with what a snapshot
    // keeps.
    std::string document;
    device::JsonStream stream(&document, -1);
    device::WriteFleetDocument(
        stream, {poll.hostsFile, device::CountFleet(polled), poll.seconds},
        [&polled](device::JsonStream& servers) { device::WriteFleetServers(servers, polled); },
        {{"hosts_file_ok", poll.hostsFileOk},
         {"poll", {{"number", poll.number}, {"time", poll.endTime}, {"seconds", poll.seconds}}}});
    stream.End();
    return document;
}

// The texts a snapshot sends, as a client gets them: plain, compressed (with what is
// added per answer), and the document without "watch".
struct Sent {
    std::string metrics, gunzipped, fleet;
};
// Appends a line the way a reply adds per-request text: stored blocks of the added text follow
// metricsGzipHead. The gzip trailer's CRC combines the snapshot's CRC with the added text's, and
// its size is the sum of both lengths. If the kept head, CRC or size were wrong, Gunzip would fail
// or differ.
Sent SentOf(const Snapshot& snapshot) {
    const std::string added = "process_open_fds 7\n";
    BodyPieces gzip;
    gzip.head = snapshot.metricsGzipHead;
    const std::string tail =
        StoredBlocks(added) + GzipTrailer(CombineCrc(snapshot.metricsCrc, Crc(added), added.size()),
                                          snapshot.metricsSize + added.size());
    gzip.pieces.emplace_back(tail);
    std::string fleet = Joined(*snapshot.fleetJson);
    // The kept fleet document ends with its watch array. Cutting at the last ",\"watch\":[" and
    // closing the object gives the document WholeFleetDocument writes.
    fleet = fleet.substr(0, fleet.rfind(",\"watch\":[")) + "}\n";
    const std::string plain = Joined(*snapshot.metrics);
    // A plain scrape sends the text inflated once for the poll: the same bytes, every time.
    EXPECT_EQ(Joined(*snapshot.MetricsPlain()), plain);
    // Equal pointers show that the second call returns the object made by the first.
    EXPECT_EQ(snapshot.MetricsPlain(), snapshot.MetricsPlain());
    return {plain + added, Gunzip(Joined(gzip)), fleet};
}

// What is kept from poll to poll is what would be written anew, plain, compressed and in
// the document: a server whose answer changed, one renamed (gone and come), a repeated
// name, and the response times of all; for a fleet of one block, of several, and of
// several chunks of the series written every poll.
TEST(KitewatchSnapshot, KeptTextIsTheTextWrittenAnew) {
    // Each extra copy adds a server named ps-k with the first server's address and answer, so 90
    // and 300 copies make the metrics text much longer than the fleet alone.
    for (const std::size_t copies : {1, 90, 300}) {
        device::PolledHosts polled = MadeUpFleet();
        for (std::size_t k = 1; k < copies; ++k) {
            polled.hosts.push_back({"ps-" + std::to_string(k), true, "192.0.2.9", ""});
            polled.addresses.push_back(polled.addresses[0]);
            polled.answers.push_back(polled.answers[0]);
        }
        PollFacts facts;
        facts.hostsFile = "corvane.ini";
        std::shared_ptr<const Snapshot> last = MakeSnapshot(polled, facts, nullptr);
        // Each check makes the next snapshot from the previous one, so kept parts are reused, then
        // compares what is sent with text written from scratch. The 19 characters removed are the
        // added "process_open_fds 7" line with its line feed.
        const auto check = [&](const char* step) {
            facts.number++;
            last = MakeSnapshot(polled, facts, last.get());
            const Sent sent = SentOf(*last);
            EXPECT_EQ(sent.metrics.substr(0, sent.metrics.size() - 19),
                      FleetMetricsText(polled, facts))
                << step;
            EXPECT_EQ(sent.gunzipped, sent.metrics) << step;
            EXPECT_EQ(sent.fleet, WholeFleetDocument(polled, facts)) << step;
        };
        check("the same");
        // The first server changes a port's reply, its response time and its name, so none of its
        // old lines may be reused.
        SetReply(polled.answers[0].ports[1], "No entries\n");
        polled.answers[0].responseTime = std::chrono::microseconds(2500);
        polled.hosts[0].name = "renamed";
        check("changed and renamed");
        // The last server's timed-out port now answers and its outcome becomes kNoSettings,
        // changing a server that sits after all the unchanged copies.
        polled.answers.back().ports[3].error = 0;
        SetReply(polled.answers.back().ports[3], "It is offline; no entries\n");
        polled.answers.back().outcome = device::ReadOutcome::kNoSettings;
        check("the last changed");
        // The renamed server's lines must carry the new name, the new port state and 0.0025
        // seconds.
        const std::string text = FleetMetricsText(polled, facts);
        EXPECT_NE(text.find("server=\"renamed\",port=\"lpt2\",state=\"ready\"} 1"),
                  std::string::npos);
        EXPECT_NE(text.find("corvane_response_seconds{server=\"renamed\"} 0.0025"),
                  std::string::npos);
    }
}

// The desired settings compared at every poll: a server whose settings reply changed in a
// field /api/fleet does not show compares anew, and so does every server when the file
// changed; what is kept is what would be written anew.
TEST(KitewatchSnapshot, DriftFollowsTheSettingsAndTheFile) {
    device::PolledHosts polled = MadeUpFleet();
    polled.hosts[0].name = "ps-a";
    // Parses YAML text into a settings file; a parse failure prints the fault's text.
    const auto desired = [](const char* text) {
        auto file = std::make_shared<device::settings_file::SettingsFile>();
        device::settings_file::Fault fault;
        EXPECT_TRUE(device::settings_file::ReadSettings(text, "desired.yaml", file.get(), &fault))
            << fault.Text();
        return file;
    };
    PollFacts facts;
    facts.desired = {true, true,
                     desired("servers:\n  ps-a:\n    ports:\n      LPT1: {postscript: true}\n")};
    std::shared_ptr<const Snapshot> last;
    // Makes a snapshot from the previous one and checks it equals one made from nothing. It
    // returns the character after the ps-a differ series name, which is the value, or "none". 39
    // is the length of that series name with its label and trailing blank. The server with no
    // answer never gets this series.
    const auto differ = [&](const char* step) {
        facts.number++;
        last = MakeSnapshot(polled, facts, last.get());
        const std::string text = Joined(*last->metrics);
        EXPECT_EQ(text, Joined(*MakeSnapshot(polled, facts, nullptr)->metrics)) << step;
        EXPECT_NE(text.find("kitewatch_desired_file_ok 1"), std::string::npos) << step;
        EXPECT_EQ(text.find("corvane_settings_differ{server=\"gone\"}"), std::string::npos);
        const std::size_t at = text.find("corvane_settings_differ{server=\"ps-a\"} ");
        return at == std::string::npos ? std::string("none") : text.substr(at + 39, 1);
    };
    // The reading's LPT1 PostScript setting does not match what the file asks for, so the settings
    // differ.
    EXPECT_EQ(differ("PostScript off"), "1");
    polled.answers[0].reading.settings.ports[0].postScript = 1;
    EXPECT_EQ(differ("PostScript on"), "0");
    // Only the file changes while the server's reply stays the same, yet the comparison runs again
    // and differs.
    facts.desired.file =
        desired("servers:\n  ps-a:\n    ports:\n      LPT1: {postscript: false}\n");
    EXPECT_EQ(differ("the file changed"), "1");
    // The recorded change names its field by path.
    EXPECT_EQ(last->DesiredOf("ps-a")->changes.at(0).field, "ports.LPT1.postscript");
}

// How long each state has lasted: kept while it stays, begun again when it changes; a
// job in hand is the same job only with the same owner, number and file.
TEST(KitewatchSnapshot, TheWatchTellsHowLongEachStateHasLasted) {
    device::PolledHosts polled = MadeUpFleet();
    // ps-two copies the first answer, so the watch has four entries with the repeated name at
    // index 2.
    polled.hosts.push_back({"ps-two", true, "192.0.2.2", ""});
    polled.addresses.push_back(polled.addresses[0]);
    polled.answers.push_back(polled.answers[0]);
    // Builds a printing reply with one active job line whose number is the argument. Owner, number
    // and file decide whether a job is the same job.
    const auto job = [](const char* number) {
        return std::string(
                   "It is printing file a.ps from host h for user u at 10:00:00\n"
                   "Rank   Owner      Job  Files                                 Total Size\n"
                   "active u          ") +
               number + "   a.ps                                  100 bytes\n";
    };
    SetReply(polled.answers[0].ports[0], job("17"));
    std::shared_ptr<const Snapshot> last;
    // The watch of /api/fleet as the library serializes it: keys sorted, the times as
    // numbers or null (a name written straight and one escaped by the stream).
    const auto serializedAsTheLibraryDoes = [&] {
        const std::string fleet = Joined(*last->fleetJson);
        const std::size_t at = fleet.rfind(",\"watch\":") + 9;
        const std::string watch = fleet.substr(at, fleet.rfind('}') - at);
        EXPECT_EQ(watch, nlohmann::json::parse(fleet)["watch"].dump());
    };
    // Each poll builds from the previous snapshot at the given end time and returns the first
    // server's watch.
    const auto poll = [&](double time) {
        PollFacts facts;
        facts.endTime = time;
        last = MakeSnapshot(polled, facts, last.get());
        serializedAsTheLibraryDoes();
        return last->watch[0];
    };
    // Reads the value of the first server's LPT1 job-seconds series, or "-" when no such line is
    // written.
    const auto seconds = [&] {
        const std::string text = Joined(*last->metrics);
        const std::string line =
            "corvane_port_job_seconds{server=\"ps \\\"one\\\"\\\\\\n\",port=\"lpt1\"} ";
        const std::size_t at = text.find(line);
        return at == std::string::npos
                   ? std::string("-")
                   : text.substr(at + line.size(), text.find('\n', at) - at - line.size());
    };
    // On the first poll every time begins at 1000; a port with no job has jobSince 0.
    ServerWatch watch = poll(1000);
    EXPECT_EQ(watch.answeredSince, 1000);
    EXPECT_EQ(watch.ports[0].jobSince, 1000);
    EXPECT_EQ(watch.ports[1].stateSince, 1000);
    EXPECT_EQ(watch.ports[1].jobSince, 0);
    EXPECT_EQ(seconds(), "0");
    polled.answers[0].responseTime = std::chrono::microseconds(1700);  // not a change of state
    watch = poll(1030);
    EXPECT_EQ(watch.ports[0].jobSince, 1000);
    // 30 is 1030 minus 1000, the job's age.
    EXPECT_EQ(seconds(), "30");
    SetReply(polled.answers[0].ports[0], job("18"));  // another job, the same state
    SetReply(polled.answers[0].ports[1], "It is paper_out; no entries\n");
    watch = poll(1060);
    // LPT1 is still printing, so stateSince keeps 1000 while jobSince restarts at 1060 for job 18.
    // LPT2 changed state and restarts as well.
    EXPECT_EQ(watch.ports[0].stateSince, 1000);
    EXPECT_EQ(watch.ports[0].jobSince, 1060);
    EXPECT_EQ(watch.ports[1].stateSince, 1060);
    EXPECT_EQ(watch.answeredSince, 1000);
    EXPECT_EQ(seconds(), "0");
    // A lost connection restarts answeredSince at 1090 and clears the job, so the job-seconds
    // series disappears.
    polled.answers[0].outcome = device::ReadOutcome::kNoConnection;
    watch = poll(1090);
    EXPECT_EQ(watch.answeredSince, 1090);
    EXPECT_EQ(watch.ports[0].jobSince, 0);
    EXPECT_EQ(seconds(), "-");
    // /api/fleet's "watch", parallel to "servers".
    const nlohmann::json document = nlohmann::json::parse(Joined(*last->fleetJson));
    ASSERT_EQ(document["watch"].size(), document["servers"].size());
    EXPECT_EQ(document["watch"][0]["answered_since"], 1090);
    EXPECT_EQ(document["watch"][0]["host"], "ps \"one\"\\\n");
    // A server that is not answering has an empty ports object.
    EXPECT_EQ(document["watch"][0]["ports"], nlohmann::json::object());
    EXPECT_EQ(document["watch"][1]["answered_since"], 1000);  // not answering since then
    // The repeated name is watched at its own place: its answer did not change.
    EXPECT_EQ(document["watch"][2]["ports"]["LPT2"]["state_since"], 1000);
    // A port with no job writes null, not 0.
    EXPECT_TRUE(document["watch"][2]["ports"]["LPT2"]["job_since"].is_null());
    EXPECT_EQ(document["watch"][2]["ports"]["LPT1"]["job_since"], 1000);
}

TEST(KitewatchSnapshot, GzipOnlyWhereTheClientAcceptsIt) {
    // Codings are matched without regard to case, and x-gzip counts as gzip. A wildcard applies
    // only when gzip is not named, so an explicit gzip entry wins over * either way. q=0 refuses,
    // while q above 1 and a longer token such as gzipx do not count as gzip.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"gzip", true},
        {"GZip", true},
        {"deflate, gzip;q=1.0", true},
        {"x-gzip", true},
        {"*", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"identity", false},
        {"", false},
        {"*;q=0, gzip", true},
        {"gzip;q=0, *", false},
        {"br;q=1, gzip;q=0.5", true},
        {"gzip;q=2", false},
        {"gzipx", false},
        {"deflate", false},
    };
    for (const auto& [header, accepted] : cases) EXPECT_EQ(AcceptsGzip(header), accepted) << header;
}

TEST(KitewatchMetrics, TheProcessAsExportersDescribeIt) {
    const std::string text = ProcessMetricsText();
    // The line feed and blank around the name keep other names that contain it from matching; -1
    // means the line is absent.
    const auto value = [&text](const std::string& name) {
        const std::size_t at = text.find("\n" + name + " ");
        return at == std::string::npos ? -1.0 : std::stod(text.substr(at + name.size() + 2));
    };
    // The values depend on the machine, so only loose bounds are checked: the start time lies
    // within the past year and at most a second ahead of now.
    EXPECT_GT(value("process_cpu_seconds_total"), -0.5);
    EXPECT_GT(value("process_resident_memory_bytes"), 1e5);
    EXPECT_GT(value("process_virtual_memory_bytes"), value("process_resident_memory_bytes"));
    EXPECT_GT(value("process_open_fds"), 2);
    EXPECT_GE(value("process_max_fds"), value("process_open_fds"));
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_LE(value("process_start_time_seconds"), now + 1);
    EXPECT_GT(value("process_start_time_seconds"), now - 86400 * 365);
    EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos) << text;
}

TEST(KitewatchHistory, AnHourAtMostEveryFiveSeconds) {
    device::PolledHosts polled = MadeUpFleet();
    ResponseHistory history;
    const std::uint32_t start = 1'000'000;
    // A poll every second for two hours: a sample every five seconds is kept, of the last
    // hour only; the repeated name is one server.
    for (std::uint32_t t = 0; t < 7200; ++t) history.Record(polled, start + t);
    // Record is called once a second for 7200 seconds. Samples are kept every kSpacing seconds
    // over the last kSpan, at most kSamplesMax of them, and the repeated name is one server.
    const auto samples = history.Samples("ps \"one\"\\\n");
    ASSERT_FALSE(samples.empty());
    EXPECT_LE(samples.size(), ResponseHistory::kSamplesMax);
    EXPECT_GE(samples.size(), ResponseHistory::kSamplesMax - 1);
    // The oldest sample lies no further than kSpan before the last record at start + 7199.
    EXPECT_GE(samples.front().first + ResponseHistory::kSpan, start + 7199);
    for (std::size_t i = 1; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].first - samples[i - 1].first, ResponseHistory::kSpacing);
    }
    ASSERT_TRUE(samples.back().second.has_value());
    // The last sample is the 1500 microsecond response time.
    EXPECT_NEAR(*samples.back().second, 0.0015, 1e-6);
    // Not answering is a sample without a value; a server gone for an hour is forgotten.
    EXPECT_FALSE(history.Samples("gone").back().second.has_value());
    // Keeping only the first host drops the unresolved one from the fleet. The next record, 3602
    // seconds after the previous one, both stores a failed sample and forgets the server gone for
    // more than an hour.
    polled.hosts.resize(1);
    polled.answers.resize(1);
    polled.addresses.resize(1);
    polled.answers[0].outcome = device::ReadOutcome::kNoConnection;
    history.Record(polled, start + 7200 + 3601);
    EXPECT_FALSE(history.Samples("ps \"one\"\\\n").back().second.has_value());
    EXPECT_TRUE(history.Samples("gone").empty());
}

}  // namespace
