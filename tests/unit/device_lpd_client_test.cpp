// The device client's line printer daemon requests against a scripted daemon on a
// loopback address of the test's own.
#include "device/lpd_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using device::ReplyBuffer;
using device::Session;
using device::TimeLimit;
using test_support::ScriptedServer;

sockaddr_in AddressOf(const std::string& text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1111);  // whatever the control exchange left there
    ::inet_pton(AF_INET, text.c_str(), &address.sin_addr);
    return address;
}

int QueryQueueState(const sockaddr_in& server, const char* queue, ReplyBuffer& reply) {
    return device::QueryQueueState(Session::At("", server, TimeLimit::Unbounded()), queue, reply);
}

bool RemovePrintJob(const sockaddr_in& server, int port) {
    return device::RemovePrintJob(Session::At("", server, TimeLimit::Unbounded()), port);
}

ScriptedServer::Script Answering(const std::string& bytes, bool closeSilently = false) {
    return [bytes, closeSilently](const std::string&) {
        return ScriptedServer::Answer{bytes, closeSilently};
    };
}

TEST(LpdClient, QueueStateRequestAndReply) {
    const std::string ip = test_support::UniqueLoopbackAddress(11);
    struct Case {
        std::string answer;
        bool closeSilently;
        std::string text;
    };
    const Case cases[] = {
        {"No entries\n", false, "No entries"},
        {"No entries", false, "No entrie"},  // no line feed: the last character is lost
        {"", true, ""},                      // closed without an answer: an empty text
        {std::string(250, 'x'), false, std::string(198, 'x')},  // one receive of 199
    };
    for (const Case& c : cases) {
        ScriptedServer daemon(ip, 515, 6, Answering(c.answer, c.closeSilently));
        ASSERT_TRUE(daemon.Listening()) << daemon.Error();
        sockaddr_in server = AddressOf(ip);
        ReplyBuffer reply{};
        ASSERT_EQ(QueryQueueState(server, "com2", reply), 0);
        EXPECT_EQ(std::string(reply.data()), c.text);
        ASSERT_EQ(daemon.Requests().size(), 1U);
        EXPECT_EQ(daemon.Requests()[0], std::string("\x04") + "com2\n");
    }
}

TEST(LpdClient, QueueStateFailureGivesTheSocketError) {
    // Nothing listens on this address's port 515: connection refused.
    sockaddr_in server = AddressOf(test_support::UniqueLoopbackAddress(12));
    ReplyBuffer reply{};
    EXPECT_EQ(QueryQueueState(server, "lpt1", reply), ECONNREFUSED);
    EXPECT_EQ(reply[0], '\0');
}

TEST(LpdClient, RemoveJobsSendsTheQueueOnly) {
    const std::string ip = test_support::UniqueLoopbackAddress(13);
    ScriptedServer daemon(ip, 515, 6, Answering("whatever the daemon says\n"));
    ASSERT_TRUE(daemon.Listening()) << daemon.Error();
    for (int port = 1; port <= 4; ++port) {
        sockaddr_in server = AddressOf(ip);
        EXPECT_TRUE(RemovePrintJob(server, port));
    }
    sockaddr_in server = AddressOf(ip);
    EXPECT_FALSE(RemovePrintJob(server, 5));  // no such port: connected, nothing sent
    const auto requests = daemon.WaitForRequests(5);
    ASSERT_EQ(requests.size(), 5U);
    EXPECT_EQ(requests[0], "\x05lpt1\n");
    EXPECT_EQ(requests[1], "\x05lpt2\n");
    EXPECT_EQ(requests[2],
              "\x05"
              "com1\n");
    EXPECT_EQ(requests[3],
              "\x05"
              "com2\n");
    EXPECT_EQ(requests[4], "");

    sockaddr_in nobody = AddressOf(test_support::UniqueLoopbackAddress(14));
    EXPECT_FALSE(RemovePrintJob(nobody, 1));
}

TEST(LpdClient, ALimitEndsTheWaitForASilentDaemon) {
    // The daemon takes the request and never answers: with a limit, the receive gives
    // up after it (EAGAIN) instead of waiting for the daemon.
    const std::string ip = test_support::UniqueLoopbackAddress(15);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = [&] {
        sockaddr_in a = AddressOf(ip);
        a.sin_port = htons(515);
        return a;
    }();
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // the kernel completes the connection; nobody reads
    ReplyBuffer reply{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device::QueryQueueState(Session::At("", AddressOf(ip), TimeLimit::Of(300ms)), "lpt1",
                                      reply),
              EAGAIN);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 3s);
    ::close(listener);
}

}  // namespace
