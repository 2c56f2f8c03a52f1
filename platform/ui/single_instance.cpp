#include "single_instance.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wx/toplevel.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "application.h"
#include "io/unique_fd.h"

namespace platform::ui {
namespace {

using platform::io::UniqueFd;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a later start waits for the running instance to answer, and how long the
// running instance waits for a connected start to say what it wants.
constexpr auto kAnswerWait = 3s;
constexpr int kRequestWaitMs = 500;
constexpr std::string_view kRaiseRequest = "raise\n";
constexpr std::string_view kAnswer = "ok\n";

// A directory for the user's eyes only: a real directory (not a link), owned by the
// user, that nobody else may enter.
bool IsPrivateDirectory(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The display the windows go to, as a file name part: ":0.1" and ":0" are one display.
std::string DisplayTag(std::string display) {
    if (display.empty()) {
        GdkDisplay* gdk = gdk_display_get_default();
        const char* name = gdk != nullptr ? gdk_display_get_name(gdk) : nullptr;
        if (name == nullptr) name = std::getenv("DISPLAY");
        if (name == nullptr) name = std::getenv("WAYLAND_DISPLAY");
        display = name != nullptr ? name : "";
    }
    const std::size_t colon = display.rfind(':');
    if (colon != std::string::npos) {
        const std::size_t dot = display.find('.', colon);
        if (dot != std::string::npos) display.resize(dot);
    }
    for (char& c : display) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    return display.empty() ? "nodisplay" : display;
}

bool FitsSocketAddress(const std::string& path) {
    return path.size() < sizeof(sockaddr_un{}.sun_path);
}

// The directory of the lock and the socket; empty when none can be had.
std::string InstanceDirectory(const std::string& name, const std::string& fileName) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime) &&
        FitsSocketAddress(std::string(runtime) + "/" + fileName + ".sock")) {
        return runtime;
    }
    std::string own = "/tmp/" + name + "-" + std::to_string(::getuid());
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (!IsPrivateDirectory(own) || !FitsSocketAddress(own + "/" + fileName + ".sock")) return {};
    return own;
}

sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

bool SendAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one short line (the terminator included) within `waitMs`; empty on failure.
std::string ReadLine(int fd, int waitMs) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (line.size() < 32 && (line.empty() || line.back() != '\n')) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buffer[32];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

// One request of a later start: same user only; "raise" brings the window forward.
void ServeRequest(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        return;
    }
    if (ReadLine(fd, kRequestWaitMs) != kRaiseRequest) return;
    BringFrontWindowForward();
    SendAll(fd, kAnswer);
}

// A later start: asks the running instance to raise its window; true when it answered.
bool AskToRaise(const std::string& socketPath, Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return false;
    const sockaddr_un address = SocketAddress(socketPath);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    if (!SendAll(fd.Get(), kRaiseRequest)) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 && ReadLine(fd.Get(), static_cast<int>(left.count())) == kAnswer;
}

}  // namespace

// The first start's side: the lock it holds and the socket it listens on.
struct SingleInstance::Listener {
    UniqueFd lock;
    UniqueFd socket;
    std::string socketPath;
    guint source = 0;

    static gboolean OnConnection(gint fd, GIOCondition /*condition*/, gpointer /*data*/) {
        for (;;) {
            const UniqueFd client(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (client.Get() < 0) break;
            ServeRequest(client.Get());
        }
        return G_SOURCE_CONTINUE;
    }

    ~Listener() {
        if (source != 0) g_source_remove(source);
        if (socket.Get() >= 0) ::unlink(socketPath.c_str());
        // The socket closes before the lock is let go, so a start that takes the lock
        // next finds no listener of ours.
        socket.Reset();
        lock.Reset();
    }
};

SingleInstance::SingleInstance(const std::string& name, const std::string& display) {
    const std::string program = name.empty() ? ApplicationName() : name;
    const std::string fileName = program + "-" + DisplayTag(display);
    const std::string directory = InstanceDirectory(program, fileName);
    if (program.empty() || program.find('/') != std::string::npos || directory.empty()) return;
    const std::string lockPath = directory + "/" + fileName + ".lock";
    const std::string socketPath = directory + "/" + fileName + ".sock";

    const auto deadline = Clock::now() + kAnswerWait;
    for (;;) {
        UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (lock.Get() < 0) return;  // no lock to be had: run alone
        if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
            auto listener = std::make_unique<Listener>();
            listener->lock.Reset(lock.Release());
            listener->socketPath = socketPath;
            // A socket left by an instance that was killed is in the way: remove it.
            ::unlink(socketPath.c_str());
            listener->socket.Reset(
                ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            const sockaddr_un address = SocketAddress(socketPath);
            if (listener->socket.Get() >= 0 &&
                ::bind(listener->socket.Get(), reinterpret_cast<const sockaddr*>(&address),
                       sizeof address) == 0 &&
                ::listen(listener->socket.Get(), 8) == 0) {
                listener->source = g_unix_fd_add(listener->socket.Get(), G_IO_IN,
                                                 &Listener::OnConnection, nullptr);
            } else {
                listener->socket.Reset();
            }
            // Without a socket the lock still marks this process as the instance.
            listener_ = std::move(listener);
            result_ = Claim::kFirst;
            return;
        }
        if (errno != EWOULDBLOCK) return;
        lock.Reset();
        // Another process holds the lock. It may still be starting (no socket yet) or
        // be ending (its lock goes soon): ask, and try the lock again, until the deadline.
        if (AskToRaise(socketPath, deadline)) {
            result_ = Claim::kRaisedOther;
            return;
        }
        if (Clock::now() >= deadline) {
            result_ = Claim::kOtherNoAnswer;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
}

SingleInstance::~SingleInstance() = default;

void BringFrontWindowForward() {
    // The window on top is the one that holds the input: the modal dialog or message box
    // that runs, else the most recently opened window that is shown.
    GtkWindow* front = nullptr;
    if (GtkWidget* grab = gtk_grab_get_current()) {
        GtkWidget* top = gtk_widget_get_toplevel(grab);
        if (GTK_IS_WINDOW(top)) front = GTK_WINDOW(top);
    }
    if (front == nullptr) {
        for (wxWindow* window : wxTopLevelWindows) {
            if (window->IsShown() && window->GetHandle() != nullptr) {
                front = GTK_WINDOW(window->GetHandle());
            }
        }
    }
    if (front == nullptr) return;
    gtk_window_deiconify(front);
    // Above all others for a moment, then an ordinary window again that stays in front.
    gtk_window_set_keep_above(front, TRUE);
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(front));
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) time = gdk_x11_get_server_time(window);
    gtk_window_present_with_time(front, time);
    gtk_window_set_keep_above(front, FALSE);
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(front)));
}

}  // namespace platform::ui
