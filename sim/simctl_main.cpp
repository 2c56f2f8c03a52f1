// corvane-simctl: sends one command to a running corvane-sim over its admin socket and
// prints the answer.
//
//   corvane-simctl [--admin SOCKET] COMMAND [ARGUMENT]...
//
// SOCKET is --admin, else $CORVANE_SIM_ADMIN, else the simulator's default
// (admin_socket.h). It talks only to a simulator of its own user or root.
//
// Exit status: 0 the simulator answered "ok", 1 it answered an error, 2 usage or no
// connection.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin_socket.h"
#include "state_file.h"

namespace {

void Usage() {
    std::fprintf(
        stderr,
        "Usage: corvane-simctl [--admin SOCKET] COMMAND [ARGUMENT]...\n"
        "SOCKET defaults to $CORVANE_SIM_ADMIN, else to the simulator's own default\n"
        "($XDG_RUNTIME_DIR/corvane-sim/admin, or /run/corvane-sim/admin for root).\n"
        "Commands (see corvane-sim(1)):\n"
        "  list | show SERIAL | offline SERIAL PORT on|off | paper-out SERIAL PORT on|off\n"
        "  add-job SERIAL PORT FILE USER HOST SIZE | clear SERIAL PORT\n"
        "  stop SERIAL | start SERIAL | unaddress SERIAL | print-rate N | help\n");
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* given = std::getenv("CORVANE_SIM_ADMIN");
    if (argc > 2 && std::strcmp(argv[1], "--admin") == 0) {
        given = argv[2];
        first = 3;
    }
    if (first >= argc || std::strcmp(argv[first], "--help") == 0) {
        Usage();
        return 2;
    }
    const std::string socketPath = given != nullptr ? given : sim::DefaultAdminSocket();
    if (socketPath.empty()) {
        std::fprintf(stderr,
                     "corvane-simctl: no admin socket to use: give --admin SOCKET "
                     "(XDG_RUNTIME_DIR is not set)\n");
        return 2;
    }
    const char* path = socketPath.c_str();
    std::string line;
    for (int i = first; i < argc; ++i) {
        if (i > first) line += ' ';
        const std::string word = argv[i];
        line += word.empty() ? "%00" : sim::PercentEncode(word);
    }
    line += '\n';

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::fprintf(stderr, "corvane-simctl: socket path too long: %s\n", path);
        return 2;
    }
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == ENOENT || errno == ECONNREFUSED) {
            std::fprintf(stderr, "corvane-simctl: no simulator at %s\n", path);
        } else {
            std::fprintf(stderr, "corvane-simctl: cannot reach the simulator at %s: %s\n", path,
                         std::strerror(errno));
        }
        return 2;
    }
    // Only a simulator of this user or root gets the command: a socket that another
    // user put at the path is told nothing.
    uid_t server = 0;
    if (!sim::PeerUser(fd, server) || !sim::IsTrustedUser(server)) {
        std::fprintf(stderr,
                     "corvane-simctl: %s is served by a process of user %u, not by a simulator "
                     "of yours or root's; nothing sent\n",
                     path, static_cast<unsigned>(server));
        return 2;
    }
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "corvane-simctl: cannot send: %s\n", std::strerror(errno));
        return 2;
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 10000) <= 0) {
            std::fprintf(stderr, "corvane-simctl: no answer from the simulator\n");
            return 2;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // The last line is "ok" or "error: ..."; what comes before it is the answer.
    std::string body = answer;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    const std::size_t last = body.rfind('\n');
    const std::string verdict = last == std::string::npos ? body : body.substr(last + 1);
    const std::string text = last == std::string::npos ? "" : body.substr(0, last + 1);
    std::fputs(text.c_str(), stdout);
    if (verdict == "ok") return 0;
    std::fprintf(stderr, "corvane-simctl: %s\n",
                 verdict.empty() ? "the simulator closed without an answer" : verdict.c_str());
    return 1;
}
