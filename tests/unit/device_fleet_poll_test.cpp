// The device client's fleet engine against fake servers on loopback addresses of the
// test's own: its requests are byte for byte those of the blocking client and its
// readings the same; a dead address, a silent server and a good one are each reported
// as they are within one time limit; a socket budget of one still gets every answer; a
// queue reply that comes in pieces is read whole, one past the bound is kept cut; the
// answers are handed over in order, each as soon as the ones before it are in; a budget
// per server bounds everything asked of a server, in the fleet engine and the blocking
// client alike.
#include "device/fleet_poll.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/lpd_client.h"
#include "device/queue_reply.h"
#include "device/queue_view.h"
#include "device/read_device.h"
#include "tests/support/fake_control_server.h"
#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using namespace device;
using test_support::ControlBytes;
using test_support::FakeControlServer;
using test_support::ScriptedServer;

constexpr const char* kPrinting =
    "It is printing file report.ps from host ws7 for user anna at 12:34:56\n";

sockaddr_in AddressOf(const std::string& text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

ScriptedServer::Script Answering(const std::string& bytes) {
    return [bytes](const std::string&) { return ScriptedServer::Answer{bytes}; };
}

std::vector<std::string> AsStrings(const std::vector<ControlBytes>& records) {
    std::vector<std::string> out;
    for (const ControlBytes& r : records) out.emplace_back(r.begin(), r.end());
    return out;
}

// A socket that listens and is never served: connects succeed, nothing ever answers.
struct SilentListener {
    explicit SilentListener(const std::string& address) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at = AddressOf(address);
        at.sin_port = htons(CONTROL_PORT);
        ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
             ::listen(fd, 16) == 0;
    }
    ~SilentListener() { ::close(fd); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int fd = -1;
    bool ok = false;
};

// A line printer daemon that sends each connection's reply in pieces, `gap` apart, then
// closes; one connection at a time.
class PiecewiseDaemon {
  public:
    struct Reply {
        std::string bytes;
        std::size_t piece;
    };
    using Script = std::function<Reply(const std::string& request)>;

    PiecewiseDaemon(const std::string& address, Script script, std::chrono::milliseconds gap)
        : script_(std::move(script)), gap_(gap) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in at = AddressOf(address);
        at.sin_port = htons(kLpdPort);
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
                     ::listen(fd_, 16) == 0;
        if (listening_) thread_ = std::thread([this] { Serve(); });
    }
    ~PiecewiseDaemon() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    PiecewiseDaemon(const PiecewiseDaemon&) = delete;
    PiecewiseDaemon& operator=(const PiecewiseDaemon&) = delete;

    [[nodiscard]] bool Listening() const { return listening_; }

  private:
    void Serve() {
        for (int rounds = 0; !stop_ && rounds < 200; ++rounds) {  // 20 s at most
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            char request[6];
            if (::recv(client, request, sizeof request, MSG_WAITALL) == sizeof request) {
                const Reply reply = script_(std::string(request, sizeof request));
                for (std::size_t at = 0; at < reply.bytes.size(); at += reply.piece) {
                    if (at > 0) std::this_thread::sleep_for(gap_);
                    const std::size_t n = std::min(reply.piece, reply.bytes.size() - at);
                    if (::send(client, reply.bytes.data() + at, n, MSG_NOSIGNAL) < 0) break;
                }
            }
            ::close(client);
        }
    }

    Script script_;
    std::chrono::milliseconds gap_;
    int fd_ = -1;
    bool listening_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(FleetPoll, RequestsAndReadingsAreThoseOfTheBlockingClient) {
    const std::string ip = test_support::UniqueLoopbackAddress(41);
    FakeControlServer control(ip);
    ASSERT_TRUE(control.Listening());
    test_support::DeviceState state;
    state.serial = "03212345";
    state.address = ip;
    state.gateway = "10.1.2.254";
    state.speedCode = 3;
    state.portFlags = {0x01, 0x40, 0x41, 0x00};
    state.baudCodes = {7, 2};
    control.SetState(state);
    ScriptedServer daemon(ip, kLpdPort, 6, Answering(kPrinting));
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    const sockaddr_in server = AddressOf(ip);
    const TimeLimit limit = TimeLimit::Of(2s);

    // The blocking client: SHOW's reading, then the four queue states.
    Session session = Session::At("", server, limit);
    DeviceReading blocking;
    ASSERT_EQ(ReadDevice(session, blocking), ReadOutcome::kRead);
    std::vector<ReplyBuffer> replies(4);
    for (int port = 1; port <= 4; ++port) {
        ASSERT_EQ(QueryQueueState(session, QueueName(port), replies[port - 1]), 0);
    }
    const std::vector<std::string> blockingControl = AsStrings(control.Requests());
    std::vector<std::string> blockingLpd = daemon.WaitForRequests(4);
    control.ClearLog();

    FleetOptions options;
    options.limit = limit;
    const std::vector<ServerAnswer> answers = PollServers({&server, 1}, options);
    ASSERT_EQ(answers.size(), 1U);
    const ServerAnswer& answer = answers[0];
    EXPECT_EQ(answer.outcome, ReadOutcome::kRead);
    EXPECT_EQ(answer.controlError, 0);

    ASSERT_EQ(blockingControl.size(), 2U);
    EXPECT_EQ(AsStrings(control.Requests()), blockingControl);
    std::vector<std::string> lpd = daemon.WaitForRequests(8);
    ASSERT_EQ(lpd.size(), 8U);
    std::vector<std::string> fleetLpd(lpd.begin() + 4, lpd.end());
    blockingLpd.resize(4);
    std::sort(fleetLpd.begin(), fleetLpd.end());  // asked all at once: in any order
    std::sort(blockingLpd.begin(), blockingLpd.end());
    EXPECT_EQ(fleetLpd, blockingLpd);

    EXPECT_EQ(answer.reading.identity.serial, blocking.identity.serial);
    EXPECT_EQ(answer.reading.identity.ports, blocking.identity.ports);
    const DeviceSettings& a = answer.reading.settings;
    const DeviceSettings& b = blocking.settings;
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.gateway, b.gateway);
    EXPECT_EQ(a.subnetMask, b.subnetMask);
    EXPECT_EQ(a.reportedSpeedCode, b.reportedSpeedCode);
    EXPECT_STREQ(a.speedText, "S4");
    for (int port = 0; port < 4; ++port) {
        EXPECT_EQ(a.ports[port].report, b.ports[port].report) << port;
        EXPECT_EQ(a.ports[port].postScript, b.ports[port].postScript) << port;
        EXPECT_TRUE(answer.ports[port].asked);
        EXPECT_EQ(answer.ports[port].error, 0);
        // The whole reply; its first line is the text the blocking client's one
        // receive gives.
        EXPECT_EQ(answer.ports[port].reply, kPrinting) << port;
        EXPECT_FALSE(answer.ports[port].cut) << port;
        EXPECT_EQ(ReadQueueState(answer.ports[port].reply).text,
                  std::string_view(replies[port].data()))
            << port;
    }
    EXPECT_EQ(a.reportedBaudCode[0], b.reportedBaudCode[0]);
    EXPECT_EQ(a.reportedBaudCode[1], b.reportedBaudCode[1]);
    EXPECT_GT(answer.totalTime, 0us);
}

TEST(FleetPoll, DeadSilentAndGoodServersEachReportedWithinOneLimit) {
    const std::string good = test_support::UniqueLoopbackAddress(42);
    const std::string dead = test_support::UniqueLoopbackAddress(43);
    const std::string silent = test_support::UniqueLoopbackAddress(44);
    FakeControlServer control(good);
    ASSERT_TRUE(control.Listening());
    test_support::DeviceState state;
    state.serial = "04512345";  // LPT1 and LPT2
    control.SetState(state);
    ScriptedServer daemon(good, kLpdPort, 6, Answering("No entries\n"));
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    SilentListener quiet(silent);
    ASSERT_TRUE(quiet.ok);

    const std::vector<sockaddr_in> servers{AddressOf(dead), AddressOf(silent), AddressOf(good)};
    FleetOptions options;
    options.limit = TimeLimit::Of(700ms);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<ServerAnswer> answers = PollServers(servers, options);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 1400ms);
    EXPECT_GE(took, 650ms);  // the silent server was given its whole limit
    ASSERT_EQ(answers.size(), 3U);

    EXPECT_EQ(answers[0].outcome, ReadOutcome::kNoConnection);
    EXPECT_EQ(answers[0].controlError, ECONNREFUSED);
    EXPECT_FALSE(answers[0].ports[0].asked);

    EXPECT_EQ(answers[1].outcome, ReadOutcome::kNotIdentified);
    EXPECT_EQ(answers[1].controlError, EAGAIN);  // the identity's receive ran out of time
    EXPECT_GE(answers[1].responseTime, 650ms);

    EXPECT_EQ(answers[2].outcome, ReadOutcome::kRead);
    EXPECT_EQ(answers[2].reading.identity.SerialText(), "04512345");
    EXPECT_TRUE(answers[2].ports[0].asked);
    EXPECT_TRUE(answers[2].ports[1].asked);
    EXPECT_FALSE(answers[2].ports[2].asked);  // absent ports are never asked
    EXPECT_FALSE(answers[2].ports[3].asked);
    EXPECT_EQ(answers[2].ports[0].reply, "No entries\n");
    EXPECT_LT(answers[2].totalTime, 500ms);
}

// A server that answers every step just inside the limit: with a limit of each call only,
// every step is answered and the steps add up; with a budget per server, the fleet
// engine and the blocking client both give up when the budget is spent, whatever step
// is under way, and the steps after it fail at once.
TEST(FleetPoll, AServerAnsweringEachStepJustInTimeCostsAtMostItsBudget) {
    const std::string ip = test_support::UniqueLoopbackAddress(49);
    FakeControlServer control(ip);
    ASSERT_TRUE(control.Listening());
    test_support::DeviceState state;
    state.serial = "04512345";  // LPT1 and LPT2
    control.SetState(state);
    constexpr auto kLimit = 600ms;
    static constexpr auto kStep = 360ms;  // each answer comes this long after its request
    control.SetResponder([&control](const ControlBytes& request) {
        test_support::ReplyPlan plan = control.DeviceReply(request);
        plan.delay = kStep;
        return plan;
    });
    ScriptedServer daemon(ip, kLpdPort, 6, [](const std::string&) {
        std::this_thread::sleep_for(kStep);
        return ScriptedServer::Answer{"No entries\n"};
    });
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    const std::vector<sockaddr_in> servers{AddressOf(ip)};

    struct Case {
        const char* name;
        TimeLimit limit;
        bool whole;  // every step answered
    };
    for (const Case& c : {Case{"each call", TimeLimit::Of(kLimit), true},
                          Case{"per server", TimeLimit::PerServer(kLimit), false}}) {
        FleetOptions options;
        options.limit = c.limit;
        options.query.portMask = 1;  // LPT1 only: the daemon answers one at a time
        auto start = std::chrono::steady_clock::now();
        const std::vector<ServerAnswer> answers = PollServers(servers, options);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(answers.size(), 1U);
        const ServerAnswer& answer = answers[0];
        EXPECT_EQ(answer.reading.identity.SerialText(), "04512345") << c.name;
        if (c.whole) {
            // Identity, settings and the queue state, one after another.
            EXPECT_GE(took, 3 * kStep) << c.name;
            EXPECT_EQ(answer.outcome, ReadOutcome::kRead) << c.name;
            EXPECT_EQ(answer.ports[0].reply, "No entries\n") << c.name;
        } else {
            EXPECT_GE(took, kLimit - 20ms) << c.name;
            EXPECT_LT(took, kLimit + 250ms) << c.name;
            EXPECT_EQ(answer.outcome, ReadOutcome::kNoSettings) << c.name;
            EXPECT_EQ(answer.controlError, EAGAIN) << c.name;
            EXPECT_TRUE(answer.ports[0].asked) << c.name;
            EXPECT_NE(answer.ports[0].error, 0) << c.name;
        }

        // The blocking client on a session: its connection and two commands share the
        // budget in the same way.
        Session session = Session::At("slow", servers[0], c.limit);
        DeviceReading reading;
        start = std::chrono::steady_clock::now();
        const ReadOutcome outcome = ReadDevice(session, reading);
        took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(outcome, c.whole ? ReadOutcome::kRead : ReadOutcome::kNoSettings) << c.name;
        if (c.whole) {
            EXPECT_GE(took, 2 * kStep) << c.name;
        } else {
            EXPECT_LT(took, kLimit + 250ms) << c.name;
            // Spent: the next exchange of the session gives up at once.
            start = std::chrono::steady_clock::now();
            EXPECT_NE(ReadDevice(session, reading), ReadOutcome::kRead) << c.name;
            EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms) << c.name;
        }
    }
}

TEST(FleetPoll, OneSocketAtATimeStillAsksEverything) {
    const std::string ip = test_support::UniqueLoopbackAddress(45);
    FakeControlServer control(ip);
    ASSERT_TRUE(control.Listening());
    ScriptedServer daemon(ip, kLpdPort, 6, Answering(kPrinting));
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    const std::vector<sockaddr_in> servers(3, AddressOf(ip));
    FleetOptions options;
    options.limit = TimeLimit::Of(2s);
    options.maxSockets = 1;
    options.query.settings = false;
    options.query.portMask = 0x5;  // LPT1 and COM1
    const std::vector<ServerAnswer> answers = PollServers(servers, options);
    ASSERT_EQ(answers.size(), 3U);
    for (const ServerAnswer& answer : answers) {
        EXPECT_EQ(answer.outcome, ReadOutcome::kNoSettings);  // identity only, as asked
        EXPECT_TRUE(answer.ports[0].asked);
        EXPECT_FALSE(answer.ports[1].asked);
        EXPECT_TRUE(answer.ports[2].asked);
        EXPECT_EQ(answer.ports[2].reply, kPrinting);
    }
    EXPECT_EQ(control.Commands(), std::vector<std::uint8_t>(3, CMD_GET_IDENTITY));
    EXPECT_EQ(daemon.WaitForRequests(6).size(), 6U);
}

TEST(FleetPoll, AQueueReplyInPiecesIsReadWholeAndOnePastTheBoundIsKeptCut) {
    const std::string ip = test_support::UniqueLoopbackAddress(46);
    FakeControlServer control(ip);
    ASSERT_TRUE(control.Listening());
    test_support::DeviceState state;
    state.serial = "04512345";  // LPT1 and LPT2
    control.SetState(state);
    const std::string listing = std::string(kPrinting) +
                                "Rank   Owner      Job  File                                 "
                                "Total Size\n"
                                "active anna       42   report.ps                            "
                                "250000 bytes\n"
                                "1st    bob        43   memo.txt                             "
                                "1200 bytes\n"
                                "2nd    carl       44   q3 figures.xls                       "
                                "98000 bytes\n";
    // LPT2's queue lists more jobs than the bound holds.
    const std::string line =
        "7th    dora       45   a.txt                                1 bytes\n";
    std::string longListing = listing;
    while (longListing.size() <= kQueueReplyMax + 4096) longListing += line;
    PiecewiseDaemon daemon(
        ip,
        [&](const std::string& request) {
            return request.substr(1, 4) == "lpt1" ? PiecewiseDaemon::Reply{listing, 97}
                                                  : PiecewiseDaemon::Reply{longListing, 16384};
        },
        15ms);
    ASSERT_TRUE(daemon.Listening());

    const sockaddr_in server = AddressOf(ip);
    FleetOptions options;
    options.limit = TimeLimit::Of(2s);
    const std::vector<ServerAnswer> answers = PollServers({&server, 1}, options);
    ASSERT_EQ(answers.size(), 1U);
    const PortAnswer& lpt1 = answers[0].ports[0];
    EXPECT_EQ(lpt1.error, 0);
    EXPECT_EQ(lpt1.reply, listing);  // some 300 bytes, four pieces
    EXPECT_FALSE(lpt1.cut);
    const QueueView view = ViewOf(lpt1);
    EXPECT_STREQ(view.state, "printing");
    EXPECT_EQ(view.JobCount(), 3U);
    ASSERT_EQ(view.jobs.size(), 3U);
    EXPECT_EQ(view.jobs[2].file, "q3 figures.xls");
    EXPECT_EQ(view.jobs[2].size, "98000 bytes");
    // Its listing skipped: the same state and job in hand, and no job listed.
    const QueueView first = ViewOf(lpt1, Listing::kSkipped);
    EXPECT_STREQ(first.state, view.state);
    EXPECT_EQ(first.file, view.file);
    EXPECT_EQ(first.user, view.user);
    EXPECT_TRUE(first.jobs.empty());
    // Its state only: the same state and job count, no job's fields.
    const QueueView bare = ViewOf(lpt1, Listing::kStateOnly);
    EXPECT_STREQ(bare.state, view.state);
    EXPECT_EQ(bare.shown, view.shown);
    EXPECT_EQ(bare.JobCount(), 1U);
    EXPECT_TRUE(bare.file.empty());

    const PortAnswer& lpt2 = answers[0].ports[1];
    EXPECT_EQ(lpt2.error, 0);
    EXPECT_TRUE(lpt2.cut);
    EXPECT_EQ(lpt2.reply, longListing.substr(0, kQueueReplyMax));
    // Read to its last whole line: every job of a line that came whole.
    const QueueView cut = ViewOf(lpt2);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.JobCount(), 3 + (kQueueReplyMax - listing.size()) / line.size());
    EXPECT_EQ(cut.jobs.back().file, "a.txt");
}

TEST(FleetPoll, AnswersAreHandedOverInOrderEachOnceTheOnesBeforeAreIn) {
    const std::string good = test_support::UniqueLoopbackAddress(47);
    const std::string silent = test_support::UniqueLoopbackAddress(48);
    FakeControlServer control(good);
    ASSERT_TRUE(control.Listening());
    test_support::DeviceState state;
    state.serial = "02512345";  // LPT1 only
    control.SetState(state);
    ScriptedServer daemon(good, kLpdPort, 6, Answering("No entries\n"));
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    SilentListener quiet(silent);
    ASSERT_TRUE(quiet.ok);

    // The first server answers at once; the third and those after it as fast, but after
    // the silent second: all of them are held until it is in.
    std::vector<sockaddr_in> servers{AddressOf(good), AddressOf(silent)};
    servers.resize(14, AddressOf(good));  // more than the engine first keeps places for
    FleetOptions options;
    options.limit = TimeLimit::Of(700ms);
    // Two servers under way at a time: those after the silent one come in while it holds
    // them all up, and so are held, whole, while more start.
    options.maxSockets = 10;
    std::vector<std::pair<std::size_t, std::chrono::steady_clock::duration>> taken;
    std::vector<ReadOutcome> outcomes;
    std::vector<std::string> lpt1;
    const auto start = std::chrono::steady_clock::now();
    PollServers(servers, options, [&](std::size_t index, ServerAnswer& answer) {
        taken.emplace_back(index, std::chrono::steady_clock::now() - start);
        outcomes.push_back(answer.outcome);
        lpt1.push_back(answer.ports[0].reply);
        // The taker's own: some keep it, some leave it where it is.
        if (index % 2 == 0) const ServerAnswer kept = std::move(answer);
    });
    ASSERT_EQ(taken.size(), servers.size());
    for (std::size_t i = 0; i < taken.size(); ++i) {
        EXPECT_EQ(taken[i].first, i);
        EXPECT_EQ(outcomes[i], i == 1 ? ReadOutcome::kNotIdentified : ReadOutcome::kRead) << i;
        EXPECT_EQ(lpt1[i], i == 1 ? "" : "No entries\n") << i;
    }
    EXPECT_LT(taken[0].second, 500ms) << "the first answer waited for the silent server";
    EXPECT_GE(taken[1].second, 650ms);
    EXPECT_GE(taken[2].second, taken[1].second);
}

}  // namespace
