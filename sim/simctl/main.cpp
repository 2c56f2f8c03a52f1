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

#include "platform/io/unique_fd.h"
#include "sim/admin_commands.h"
#include "sim/admin_socket.h"
#include "sim/simctl_command_line.h"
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
    const char* fromEnvironment = std::getenv("CORVANE_SIM_ADMIN");
    const std::string socketPath = !options.adminSocket.empty() ? options.adminSocket
                                   : fromEnvironment != nullptr ? fromEnvironment
                                                                : sim::DefaultAdminSocket();
    if (socketPath.empty()) {
        return Fail(2, "no admin socket to use: give --admin SOCKET (XDG_RUNTIME_DIR is not set)");
    }
    const char* path = socketPath.c_str();
    std::string line;
    for (const std::string& word : options.command) {
        if (!line.empty()) line += ' ';
        line += word.empty() ? "%00" : sim::PercentEncode(word);
    }
    line += '\n';

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        return Fail(2, "socket path too long: " + socketPath);
    }
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    // Not blocking: a connection that the simulator's backlog has no room for fails at
    // once (EAGAIN) instead of waiting for it.
    const platform::io::UniqueFd socket(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int fd = socket.Get();
    const std::string busy = "the admin interface at " + socketPath + " is busy";
    const std::string tryAgain = "; nothing was done, try again";
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ECONNREFUSED) {
            return Fail(2, "no simulator at " + socketPath);
        }
        if (error == EAGAIN) return Fail(2, busy + tryAgain);
        std::string text =
            "cannot reach the simulator at " + socketPath + ": " + std::strerror(error);
        if (error == EACCES || error == EPERM) text += WhoMayUse(socketPath);
        return Fail(2, text);
    }
    // Connected: the command and its answer go as they always went, blocking.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Only a simulator of this user, root, or the user --server-user names gets the
    // command: a socket that another user put at the path is told nothing.
    uid_t server = 0;
    const bool known = sim::PeerUser(fd, server);
    if (!known || !(sim::IsTrustedUser(server) || (serverUser && server == *serverUser))) {
        const std::string whose = serverUser ? "yours, root's or " + options.serverUser + "'s"
                                             : std::string("yours or root's");
        return Fail(2, socketPath + " is served by a process of user " + std::to_string(server) +
                           ", not by a simulator of " + whose + "; nothing sent");
    }
    // A simulator that has no room for the command says so and closes: the send may
    // fail then, and what it said is read all the same.
    const bool sent =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    const int sendError = errno;
    if (sent) ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, sent ? 10000 : 0) <= 0) {
            if (!sent) break;
            return Fail(2, "no answer from the simulator");
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    if (answer.starts_with(sim::kAdminBusy)) {
        // "error: busy (N commands under way)": the reason in brackets, told as ours.
        std::string reason = answer.substr(sim::kAdminBusy.size());
        if (!reason.empty() && reason.back() == '\n') reason.pop_back();
        return Fail(2, busy + sim::CleanText(reason, 80) + tryAgain);
    }
    if (!sent) return Fail(2, std::string("cannot send: ") + std::strerror(sendError));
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
