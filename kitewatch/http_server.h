// kitewatch's HTTP server: Boost.Beast on one io_context and one thread, so a connection
// waiting for a slow client costs a little memory and no thread. Every connection has a
// deadline for its request (an idle or trickling client is closed when it passes); a
// request line or headers over kHeaderMax bytes get 431 and the connection is closed.
// Connections are capped in all and per client address; when the cap in all is reached,
// the oldest connection still waiting for its request makes room for the new one, or,
// when none waits, the one whose answer has waited longest (at least stalledWrite) for
// its client to take it: so clients that pipeline requests and never read the answers
// cannot shut others out. Event streams are capped in all and per address, and when all
// are taken a new address's stream takes the place of the oldest stream of the address
// holding the most. Optional TLS from the web configuration's certificate, taken by each
// new connection as it stands then (SetTls). What a request gets is the handler's; a
// handler may answer later from another thread (the answer is posted back).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kitewatch/body_pieces.h"
#include "kitewatch/listen_address.h"

namespace kitewatch {

struct ServerLimits {
    static constexpr std::size_t kHeaderMax = 8 * 1024;
    std::size_t bodyMax = 16 * 1024;
    /// From the connection's start (or the end of its last answer) to its request's end.
    std::chrono::milliseconds requestDeadline{10000};
    /// For writing an answer.
    std::chrono::milliseconds writeDeadline{30000};
    std::size_t connectionsMax = 512;
    std::size_t perClientMax = 64;
    /// How long an answer must have waited for its client before the connection may
    /// make room for a new one.
    std::chrono::milliseconds stalledWrite{1000};
    /// Each connection's send buffer (the kernel's grows to megabytes for a client that
    /// does not read): what a client that never reads can make the kernel hold, and how
    /// soon its answer is seen to wait.
    int sendBuffer = 64 * 1024;
    std::size_t eventListenersMax = 64;
    std::size_t eventListenersPerClientMax = 16;
};

using Request = boost::beast::http::request<boost::beast::http::string_body>;

/// An answer. The body is shared, so that the same bytes (a poll's metrics) go to many
/// clients without a copy each.
struct Reply {
    unsigned status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::shared_ptr<const std::string> body;
    /// Instead of `body`: a body sent from its pieces.
    std::shared_ptr<const BodyPieces> pieces;
    std::vector<std::pair<std::string, std::string>> headers;
    /// A stream of server-sent events: the headers are sent, and the connection then
    /// receives every Broadcast until it closes.
    bool eventStream = false;
};

using Respond = std::function<void(Reply reply)>;

/// What the handler knows of the connection.
struct Peer {
    std::string address;  ///< the client's address
    bool tls = false;
};

using Handler = std::function<void(const Request& request, const Peer& peer, Respond respond)>;

class HttpServer {
  public:
    /// `tls`: the TLS context for every listener, or null for plain HTTP.
    HttpServer(boost::asio::io_context& io, std::shared_ptr<boost::asio::ssl::context> tls,
               Handler handler, ServerLimits limits = {});
    /// Connections accepted from now on are served with `tls` (null: plain HTTP); those
    /// open keep theirs. On the io_context's thread.
    void SetTls(std::shared_ptr<boost::asio::ssl::context> tls);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Opens a listener; false with the system's reason.
    bool Listen(const ListenAddress& address, std::string* why);
    /// Starts accepting on every listener.
    void Start();
    /// Closes the listeners and every connection (on the io_context's thread).
    void Stop();

    /// Sends `text` (one or more whole events) to every event stream; from any thread.
    void Broadcast(std::string text);

    /// Headers every answer carries (security headers, say); on the io_context's thread
    /// once it runs.
    void SetCommonHeaders(std::vector<std::pair<std::string, std::string>> headers);

    class Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kitewatch
