#include "platform/ui/single_instance.h"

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

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/io/unique_fd.h"
#include "platform/ui/application.h"

namespace platform::ui {
namespace {

using platform::io::UniqueFd;

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a later start waits for the running instance to answer, and how long the
// running instance waits for a connected start to say what it wants.
constexpr auto kAnswerWait = 3s;
constexpr int kRequestWaitMs = 500;
// The request: "raise", the X time of the user's action that started the later start
// (0 when unknown), and its startup notification id when it has one, on one line.
constexpr std::string_view kRaiseWord = "raise";
constexpr std::string_view kAnswer = "ok\n";
// A startup notification id longer than this is not passed on (they are a few tens of
// characters); a request line longer than this is not served.
constexpr std::size_t kMaxStartupId = 255;
constexpr std::size_t kMaxRequestLine = 512;
constexpr std::size_t kMaxAnswerLine = 32;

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

// Reads one line of at most `limit` bytes (the terminator included) within `waitMs`;
// empty on failure or when the line is longer.
std::string ReadLine(int fd, int waitMs, std::size_t limit) {
    std::string line;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    while (line.empty() || line.back() != '\n') {
        if (line.size() >= limit) return {};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buffer[64];
        const std::size_t room = std::min(sizeof buffer, limit - line.size());
        const ssize_t n = ::recv(fd, buffer, room, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return {};
        line.append(buffer, static_cast<std::size_t>(n));
    }
    return line;
}

// A startup notification id as the protocol carries it: printable ASCII without spaces.
bool IsPlainStartupId(std::string_view id) {
    if (id.empty() || id.size() > kMaxStartupId) return false;
    for (const char c : id) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// The X time of the user's action that a startup notification id carries ("..._TIME<n>"),
// or 0.
std::uint32_t StartupIdTime(std::string_view id) {
    const std::size_t at = id.rfind("_TIME");
    if (at == std::string_view::npos) return 0;
    const std::string_view digits = id.substr(at + 5);
    std::uint32_t time = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
    return error == std::errc() ? time : 0;
}

struct RaiseRequest {
    std::uint32_t userTime = 0;
    std::string startupId;
};

std::string RequestLine(const RaiseRequest& request) {
    std::string line(kRaiseWord);
    line += ' ' + std::to_string(request.userTime);
    if (IsPlainStartupId(request.startupId)) line += ' ' + request.startupId;
    return line + '\n';
}

// "raise", or "raise TIME" or "raise TIME ID"; false for anything else.
bool ParseRequest(std::string_view line, RaiseRequest& request) {
    if (line.empty() || line.back() != '\n') return false;
    line.remove_suffix(1);
    if (line.substr(0, kRaiseWord.size()) != kRaiseWord) return false;
    line.remove_prefix(kRaiseWord.size());
    request = {};
    if (line.empty()) return true;
    if (line.front() != ' ') return false;
    line.remove_prefix(1);
    const std::size_t space = line.find(' ');
    const std::string_view time = line.substr(0, space);
    const auto [end, error] =
        std::from_chars(time.data(), time.data() + time.size(), request.userTime);
    if (error != std::errc() || end != time.data() + time.size()) return false;
    if (space == std::string_view::npos) return true;
    const std::string_view id = line.substr(space + 1);
    if (!IsPlainStartupId(id)) return false;
    request.startupId = id;
    return true;
}

// What a later start tells about how it was started: its startup notification id (which
// the desktop gives a program it launches) and the time of the user's action, taken from
// the id, else the X server's time now, as the start is the answer to that action.
RaiseRequest ThisStart() {
    RaiseRequest request;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return request;
    if (const char* id = gdk_x11_display_get_startup_notification_id(display)) {
        request.startupId = id;
        request.userTime = StartupIdTime(id);
    }
    if (request.userTime == 0) {
        // The server's time comes with the notice of a property change on a window of ours.
        GdkWindowAttr attributes{};
        attributes.window_type = GDK_WINDOW_TOPLEVEL;
        attributes.wclass = GDK_INPUT_ONLY;
        attributes.width = 1;
        attributes.height = 1;
        attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
        GdkWindow* window = gdk_window_new(nullptr, &attributes, 0);
        if (window != nullptr) {
            request.userTime = gdk_x11_get_server_time(window);
            gdk_window_destroy(window);
        }
    }
    return request;
}

// One request of a later start: same user only; "raise" brings the window forward.
void ServeRequest(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid()) {
        return;
    }
    RaiseRequest request;
    if (!ParseRequest(ReadLine(fd, kRequestWaitMs, kMaxRequestLine), request)) return;
    BringFrontWindowForward(request.userTime, request.startupId);
    SendAll(fd, kAnswer);
}

// A later start: asks the running instance to raise its window; true when it answered.
bool AskToRaise(const std::string& socketPath, const RaiseRequest& request,
                Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0) return false;
    const sockaddr_un address = SocketAddress(socketPath);
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    if (!SendAll(fd.Get(), RequestLine(request))) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 &&
           ReadLine(fd.Get(), static_cast<int>(left.count()), kMaxAnswerLine) == kAnswer;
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
    std::optional<RaiseRequest> request;  // taken once another instance is found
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
        if (!request) request = ThisStart();
        if (AskToRaise(socketPath, *request, deadline)) {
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

void BringFrontWindowForward(std::uint32_t userTime, const std::string& startupId) {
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
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(front));
    const bool x11 = window != nullptr && GDK_IS_X11_WINDOW(window);
    guint32 time = userTime;
    if (time == 0) time = x11 ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME;
    // The launcher's startup notification ends here, on the window that answers it.
    if (IsPlainStartupId(startupId)) gtk_window_set_startup_id(front, startupId.c_str());
    // Raised and given the input by the window manager, which lets the window come
    // forward for the user's action of that time, as for a window the action opened.
    gtk_window_present_with_time(front, time);
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(front)));
}

}  // namespace platform::ui
