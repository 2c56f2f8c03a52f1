// corvane-simctl: sends one command to a running corvane-sim over its admin socket and
// prints the answer.
//
//   corvane-simctl [--admin SOCKET] [--server-user NAME] COMMAND [ARGUMENT]...
//
// SOCKET is --admin, else $CORVANE_SIM_ADMIN, else the simulator's default
// (admin_socket.h). It talks only to a simulator of its own user or root, or of the
// user that --server-user names (a simulator run as a service user of its own).
//
// Exit status: 0 the simulator answered "ok", 1 it answered an error, 2 a wrong command
// line, no connection, or an admin interface busy with other commands.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/unique_fd.h"
#include "sim/admin_commands.h"
#include "sim/admin_socket.h"
#include "sim/simctl/command_line.h"
#include "sim/text.h"

namespace {

constexpr const char* kProgram = "corvane-simctl";

int Fail(int status, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
    return status;
}

// The user id of a user name; nothing when there is no such user.
std::optional<uid_t> UserId(const std::string& name) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r(name.c_str(), &entry, buffer, sizeof buffer, &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

// The name of a user, or its number when it has none.
std::string UserName(uid_t uid) {
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) {
        return "user " + std::to_string(uid);
    }
    return found->pw_name;
}

// Who may use an admin socket that this user may not: its owner (the user that started
// the simulator; the socket is made for it alone), and root. The owner is the socket's,
// or the directory's when the socket is out of sight.
std::string WhoMayUse(const std::string& socketPath) {
    struct stat info {};
    const std::size_t slash = socketPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : socketPath.substr(0, slash);
    if (::stat(socketPath.c_str(), &info) != 0 && ::stat(directory.c_str(), &info) != 0) {
        return "; only the user that started the simulator, and root, may use its admin socket";
    }
    if (info.st_uid == 0) {
        return "; the simulator runs as root, and only root may use its admin socket (sudo "
               "corvane-simctl ...)";
    }
    const std::string owner = UserName(info.st_uid);
    return "; the simulator runs as " + owner + ", and only " + owner +
           " and root may use its admin socket (sudo -u " + owner + " corvane-simctl ...)";
}

// The command as the admin protocol carries it: each word percent-encoded (an empty one
// as %00), a blank between them, a line feed at the end.
std::string EncodeCommand(const std::vector<std::string>& command) {
    std::string line;
    for (const std::string& word : command) {
        if (!line.empty()) line += ' ';
        line += word.empty() ? "%00" : sim::PercentEncode(word);
    }
    return line + '\n';
}

// --admin, else $CORVANE_SIM_ADMIN, else the simulator's default (empty when there is
// none: XDG_RUNTIME_DIR is not set).
std::string AdminSocketPath(const sim::SimctlOptions& options) {
    if (!options.adminSocket.empty()) return options.adminSocket;
    const char* fromEnvironment = std::getenv("CORVANE_SIM_ADMIN");
    return fromEnvironment != nullptr ? fromEnvironment : sim::DefaultAdminSocket();
}

// The admin interface at `socketPath` had no room for the command (`reason` in brackets,
// or empty).
std::string BusyText(const std::string& socketPath, const std::string& reason) {
    return "the admin interface at " + socketPath + " is busy" + reason +
           "; nothing was done, try again";
}

// A connection to the admin socket at `socketPath`, blocking once made; without a
// descriptor, and `why` set, when there is none.
platform::io::UniqueFd ConnectToSimulator(const std::string& socketPath, std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        why = "socket path too long: " + socketPath;
        return platform::io::UniqueFd();
    }
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // Not blocking: a connection that the simulator's backlog has no room for fails at
    // once (EAGAIN) instead of waiting for it.
    platform::io::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socket.Get();
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED) {
            why = "no simulator at " + socketPath;
        } else if (error == EAGAIN) {
            why = BusyText(socketPath, "");
        } else {
            why = "cannot reach the simulator at " + socketPath + ": " + std::strerror(error);
            if (error == EACCES || error == EPERM) why += WhoMayUse(socketPath);
        }
        return platform::io::UniqueFd();
    }
    // Connected: the command and its answer go as they always went, blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return socket;
}

// Only a simulator of this user, root, or the user --server-user names gets the command:
// a socket that another user put at the path is told nothing. Why the server behind `fd`
// is refused; nothing when it is not.
std::optional<std::string> RefuseServer(int fd, const std::string& socketPath,
                                        const sim::SimctlOptions& options,
                                        const std::optional<uid_t>& serverUser) {
    uid_t server = 0;
    const bool known = sim::PeerUser(fd, server);
    if (known && (sim::IsTrustedUser(server) || (serverUser && server == *serverUser))) {
        return std::nullopt;
    }
    const std::string whose = serverUser ? "yours, root's or " + options.serverUser + "'s"
                                         : std::string("yours or root's");
    return socketPath + " is served by a process of user " + std::to_string(server) +
           ", not by a simulator of " + whose + "; nothing sent";
}

// What became of the command: whether it went, and what the simulator said until it
// closed.
struct Exchange {
    bool sent = false;
    int sendError = 0;
    bool timedOut = false;  ///< sent, and no answer within 10 s
    std::string answer;
};

// A simulator that has no room for the command says so and closes: the send may fail
// then, and what it said is read all the same.
Exchange SendCommand(int fd, const std::string& line) {
    Exchange exchange;
    exchange.sent =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    exchange.sendError = errno;
    if (exchange.sent) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, exchange.sent ? 10000 : 0) <= 0) {
            exchange.timedOut = exchange.sent;
            return exchange;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return exchange;
        exchange.answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// The answer's text on standard output, its error on standard error; the exit status.
int Report(const Exchange& exchange, const std::string& socketPath) {
    if (exchange.timedOut) return Fail(2, "no answer from the simulator");
    const std::string& answer = exchange.answer;
    if (answer.starts_with(sim::kAdminBusy)) {
        // "error: busy (N commands under way)": the reason in brackets, told as ours.
        std::string reason = answer.substr(sim::kAdminBusy.size());
        if (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return Fail(2, BusyText(socketPath, sim::CleanText(reason, 80)));
    }
    if (!exchange.sent) {
        return Fail(2, std::string("cannot send: ") + std::strerror(exchange.sendError));
    }
    // The last line is "ok" or "error: ..."; what comes before it is the answer.
    std::string body = answer;
    if (!body.empty() && body.back() == '\n') body.pop_back();
    const std::size_t last = body.rfind('\n');
    const std::string verdict = last == std::string::npos ? body : body.substr(last + 1);
    const std::string text = last == std::string::npos ? "" : body.substr(0, last + 1);
    std::fputs(text.c_str(), stdout);
    if (verdict == "ok") return 0;
    return Fail(1, verdict.empty() ? "the simulator closed without an answer" : verdict);
}

}  // namespace

int main(int argc, char** argv) {
    sim::SimctlOptions options;
    std::string error;
    switch (sim::ParseSimctlCommandLine(argc, argv, options, error)) {
        case sim::SimctlCommandLine::kHelp:
            std::fputs(sim::SimctlUsageText().c_str(), stdout);
            return 0;
        case sim::SimctlCommandLine::kVersion:
            std::printf("%s %s\n", kProgram, CORVANE_VERSION);
            return 0;
        case sim::SimctlCommandLine::kError:
            return Fail(2, error);
        case sim::SimctlCommandLine::kRun:
            break;
    }
    // A command the table does not know, or given the wrong words, is told here with its
    // usage; nothing is sent.
    if (const auto wrong = sim::CheckAdminWords(options.command)) return Fail(2, *wrong);
    std::optional<uid_t> serverUser;
    if (!options.serverUser.empty()) {
        serverUser = UserId(options.serverUser);
        if (!serverUser) return Fail(2, "--server-user " + options.serverUser + ": no such user");
    }
    const std::string socketPath = AdminSocketPath(options);
    if (socketPath.empty()) {
        return Fail(2, "no admin socket to use: give --admin SOCKET (XDG_RUNTIME_DIR is not set)");
    }
    const std::string line = EncodeCommand(options.command);
    const platform::io::UniqueFd socket = ConnectToSimulator(socketPath, error);
    if (socket.Get() < 0) return Fail(2, error);
    if (const auto refused = RefuseServer(socket.Get(), socketPath, options, serverUser)) {
        return Fail(2, *refused);
    }
    return Report(SendCommand(socket.Get(), line), socketPath);
}
