// kitewatch's page as the service writes it, without a network: texts from servers and the
// host file as HTML (against what the JSON gives the script for the same bytes), how long
// a problem has lasted in words, and the table of a made-up fleet (problems first, a
// row's worst problem, durations, escaping, the summary).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "device/code_tables.h"
#include "kitewatch/page_html.h"

namespace {

using namespace kitewatch;

std::string Html(std::string_view text) {
    std::string out;
    AppendHtmlText(out, text);
    return out;
}

// What the script shows for the same bytes: the JSON's string (bytes that are not UTF-8
// replaced by nlohmann::json's serializer) with the characters a page does not show as
// U+FFFD, and the markup characters as entities.
std::string AsTheScriptShowsIt(std::string_view bytes) {
    const std::string json = nlohmann::json(std::string(bytes))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::u32string text = [&json] {
        std::u32string decoded;
        const std::string valid = nlohmann::json::parse(json).get<std::string>();
        for (std::size_t i = 0; i < valid.size();) {
            const auto lead = static_cast<unsigned char>(valid[i]);
            const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
            for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (valid[i + k] & 0x3F);
            decoded += c;
            i += n;
        }
        return decoded;
    }();
    std::string out;
    for (char32_t c : text) {
        const bool unshown = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E ||
                             c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                             (c >= 0x2066 && c <= 0x2069);
        if (unshown) c = 0xFFFD;
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') {
            out += c == '&'   ? "&amp;"
                   : c == '<' ? "&lt;"
                   : c == '>' ? "&gt;"
                   : c == '"' ? "&quot;"
                              : "&#39;";
            continue;
        }
        std::string utf8;
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        out += utf8;
    }
    return out;
}

std::string Hex(std::string_view bytes) {
    std::string out;
    for (const char b : bytes) {
        std::array<char, 4> two{};
        std::snprintf(two.data(), two.size(), "%02x ", static_cast<unsigned char>(b));
        out += two.data();
    }
    return out;
}

TEST(KitewatchPage, TextsAsHtml) {
    struct Case {
        std::string bytes;
        const char* html;
    };
    const Case cases[] = {
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
        {"caf\xe9-printer", "caf\uFFFD-printer"},
        {"caf\xc3\xa9", "caf\u00e9"},
        {"bell\a esc\x1b[2J nul" + std::string(1, '\0'), "bell\uFFFD esc\uFFFD[2J nul\uFFFD"},
        {"file\xe2\x80\xaegpj.exe", "file\uFFFDgpj.exe"},        // a right-to-left override
        {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},                  // a surrogate
        {"\xf0\x9f\x96\xa8 \xf0\x9f\x96", "\U0001F5A8 \uFFFD"},  // a printer, then one cut
        {"\xc0\xaf\xf5", "\uFFFD\uFFFD\uFFFD"},                  // overlong, a byte past U+10FFFF
        {"\xc2\x85 \x7f", "\uFFFD \uFFFD"},                      // NEL, DEL
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Html(c.bytes), c.html) << c.bytes;
        EXPECT_EQ(Html(c.bytes), AsTheScriptShowsIt(c.bytes)) << c.bytes;
    }
    // Any bytes: what the service writes is what the script shows of the JSON's string.
    std::mt19937 random(27);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round) {
        std::string bytes(static_cast<std::size_t>(length(random)), '\0');
        for (char& b : bytes) {
            // Mostly bytes that start or continue a sequence, so that sequences form.
            const int value = byte(random);
            b = static_cast<char>(value < 64 ? value : value < 160 ? 0x80 | (value & 0x3F) : value);
        }
        ASSERT_EQ(Html(bytes), AsTheScriptShowsIt(bytes)) << Hex(bytes);
    }
}

TEST(KitewatchPage, Durations) {
    const std::pair<double, const char*> cases[] = {
        {-5, "under 1 min"},
        {0, "under 1 min"},
        {59.9, "under 1 min"},
        {60, "1 min"},
        {35 * 60 + 59, "35 min"},
        {3600, "1 h"},
        {2 * 3600 + 10 * 60 + 1, "2 h 10 min"},
        {86399, "23 h 59 min"},
        {86400, "1 d"},
        {3 * 86400 + 4 * 3600 + 59, "3 d 4 h"},
    };
    for (const auto& [seconds, words] : cases) EXPECT_EQ(DurationText(seconds), words) << seconds;
}

// A port answer holding `text` as its reply.
void SetReply(device::PortAnswer& answer, std::string_view text) {
    answer.asked = true;
    answer.error = 0;
    answer.reply.assign(text.data(), text.size());
}

constexpr double kNow = 1700000000;

// Six servers: two ready (numbered names), one printing on LPT1 with COM2 out of paper,
// a name the host file cannot resolve, one named as markup with bad bytes and two ports
// off line, and one that refuses the connection.
// A snapshot holds its compressed texts' once-made state, so it stays where it is made.
std::unique_ptr<Snapshot> MadeUpSnapshot() {
    auto made = std::make_unique<Snapshot>();
    Snapshot& snapshot = *made;
    snapshot.poll.number = 7;
    snapshot.poll.endTime = kNow;
    snapshot.poll.seconds = 0.125;
    device::PolledHosts& polled = snapshot.polled;
    const auto add = [&polled](std::string name, device::ServerAnswer answer) {
        polled.hosts.push_back({std::move(name), true, "192.0.2.1", ""});
        polled.addresses.push_back(sockaddr_in{});
        polled.answers.push_back(std::move(answer));
    };
    const auto identified = [](std::initializer_list<std::string_view> replies) {
        device::ServerAnswer answer;
        answer.outcome = device::ReadOutcome::kRead;
        std::memcpy(answer.reading.identity.serial.data(), "03212345", 8);
        answer.reading.identity.ports = device::PortsOfModel('3', '2');
        std::size_t port = 0;
        for (const std::string_view reply : replies) SetReply(answer.ports[port++], reply);
        return answer;
    };
    add("ps-10", identified({"No entries\n", "No entries\n"}));
    add("ps-9", identified({"No entries\n"}));
    add("paper", identified({"It is printing file a.ps from host h for user u at 10:00:00\n",
                             "No entries\n", "No entries\n", "It is paper_out; no entries\n"}));
    polled.hosts.push_back({"gone", false, "", "unknown host 'gone'"});
    add("<b>x</b>\xe9", identified({"It is offline; no entries\n", "It is offline; no entries\n"}));
    device::ServerAnswer refused;
    refused.controlError = ECONNREFUSED;
    add("dead", refused);
    snapshot.watch.resize(polled.hosts.size());
    snapshot.watch[2].ports[0].jobSince = kNow - 35 * 60;
    snapshot.watch[2].ports[3].stateSince = kNow - (2 * 3600 + 10 * 60);
    snapshot.watch[3].answeredSince = kNow - (3 * 86400 + 4 * 3600);
    snapshot.watch[4].ports[0].stateSince = kNow - 20 * 60;
    snapshot.watch[4].ports[1].stateSince = kNow - 50 * 60;
    return made;
}

TEST(KitewatchPage, TheFleetsTableProblemsFirst) {
    const std::string page = RenderPage(
        "<p id=\"summary\"><!--summary--></p><tbody><!--rows--></tbody>", *MadeUpSnapshot());
    std::vector<std::string> order;
    const std::regex link("<tr><td class=\"host\"><a href=\"#server=([^\"]*)\">");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link);
         it != std::sregex_iterator(); ++it) {
        order.push_back((*it)[1]);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"dead", "gone", "paper",
                                               "%3Cb%3Ex%3C%2Fb%3E%EF%BF%BD", "ps-9", "ps-10"}));
    const char* cells[] = {
        // The row shows its worst problem, where and for how long; the job how long in hand.
        "<td class=\"state\"><span class=\"badge out-of-paper\">out of paper</span><span "
        "class=\"why\">COM2</span><span class=\"since\">for 2 h 10 min</span></td>",
        "<td class=\"port\"><span class=\"badge printing\">printing</span><span "
        "class=\"since\"></span><span class=\"job\">a.ps \u00b7 u@h</span><span "
        "class=\"held\">in hand for 35 min</span></td>",
        "<td class=\"port\"><span class=\"badge out-of-paper\">out of paper</span><span "
        "class=\"since\">for 2 h 10 min</span><span class=\"job\"></span><span "
        "class=\"held\"></span></td>",
        // Two ports off line: both named, the longer time given.
        "\">&lt;b&gt;x&lt;/b&gt;\uFFFD</a><span class=\"location\"></span><span "
        "class=\"drift\"></span></td><td class=\"state\"><span class=\"badge "
        "off-line\">off line</span><span class=\"why\">LPT1, LPT2</span><span "
        "class=\"since\">for 50 min</span></td>",
        "<td class=\"state\"><span class=\"badge down\">unknown host</span><span "
        "class=\"why\">unknown host &#39;gone&#39;</span><span class=\"since\">for 3 d 4 h</span>",
        "<td class=\"state\"><span class=\"badge down\">no answer</span><span "
        "class=\"why\">Connection refused</span><span class=\"since\"></span>",
        // A server without problems, and a port not asked.
        "\">ps-9</a><span class=\"location\"></span><span class=\"drift\"></span></td><td "
        "class=\"state\"><span class=\"badge up\">ok</span><span "
        "class=\"why\"></span><span class=\"since\"></span></td><td class=\"model\">32</td>",
        "<td class=\"port\"><span class=\"absent\">\u2014</span><span class=\"since\"></span>",
        // The summary as the script counts it.
        "<span class=\"figure\" data-figure=\"servers\"><strong>6</strong> servers</span>",
        "<span class=\"figure problem\" data-figure=\"not-answering\"><strong>2</strong> not "
        "answering</span>",
        "<span class=\"figure problem\" data-figure=\"offline\"><strong>2</strong> ports off "
        "line</span>",
        "data-figure=\"jobs\"><strong>1</strong> job in hand</span>",
        ", 0.12 s</span></p>",
    };
    for (const char* cell : cells)
        EXPECT_NE(page.find(cell), std::string::npos) << cell << "\n" << page;
}

// A fleet larger than the rows sent: the first rows in their order, and how many more.
TEST(KitewatchPage, TheFirstRowsOfALargeFleet) {
    Snapshot snapshot;
    snapshot.poll.number = 1;
    const std::size_t more = 5;
    for (std::size_t i = kPageRowsMax + more; i > 0; --i) {
        snapshot.polled.hosts.push_back({"h" + std::to_string(i), false, "", "unknown host"});
    }
    const std::string page = RenderPage("<!--summary--><!--rows-->", snapshot);
    const std::string last = "#server=h" + std::to_string(kPageRowsMax) + "\"";
    EXPECT_NE(page.find(last), std::string::npos);
    EXPECT_EQ(page.find("#server=h" + std::to_string(kPageRowsMax + 1) + "\""), std::string::npos);
    EXPECT_LT(page.find("#server=h9\""), page.find("#server=h10\""));
    EXPECT_NE(page.find("<tr class=\"more\"><td colspan=\"9\">5 more servers: the page's script "
                        "draws them</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<strong>2005</strong> servers"), std::string::npos);
}

TEST(KitewatchPage, BeforeTheFirstPollAndWithoutMarks) {
    EXPECT_EQ(RenderPage("<p><!--summary--></p><tbody><!--rows--></tbody>", Snapshot{}),
              "<p>Waiting for the first poll&hellip;</p><tbody>\n</tbody>");
    EXPECT_EQ(RenderPage("<p>static</p>", *MadeUpSnapshot()), "<p>static</p>");
}

}  // namespace
