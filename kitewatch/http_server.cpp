/*
 * Serves HTTP and server-sent events on one io_context. Impl owns the acceptors and the list of
 * live connections, and it admits each accepted socket under the per-address and total caps. It
 * wraps each admitted socket in a Connection over a plain or TLS stream. A Connection loops
 * through Read, the handler, Answer and OnWritten; Answer is reached only through a post back to
 * the io_context, so a handler may respond from any thread. Impl keeps only weak_ptrs to
 * connections, while each pending completion handler holds a shared_ptr, so a connection lives
 * exactly as long as it has an operation outstanding or an unanswered request.
 */
#include "kitewatch/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <list>
#include <optional>
#include <sstream>
#include <unordered_map>

namespace kitewatch {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

using Clock = std::chrono::steady_clock;

// Events waiting for a slow event stream before it is dropped.
constexpr std::size_t kEventBacklogMax = 16;

// The body used when a reply carries none, so Answer can always dereference body_ and give a
// Content-Length of 0.
const std::shared_ptr<const std::string> kEmpty = std::make_shared<const std::string>();

}  // namespace

// A connection as the server keeps it, whatever its stream.
class ConnectionBase : public std::enable_shared_from_this<ConnectionBase> {
  public:
    virtual ~ConnectionBase() = default;
    virtual void Close() = 0;
    virtual void SendEvent(const std::shared_ptr<const std::string>& text) = 0;

    /// Waiting for its request (idle or still receiving it): it may make room.
    bool waiting = true;
    /// Writing an answer or events, since `writeSince`: once that is long ago, it may
    /// make room too.
    bool writing = false;
    // Set by BeginWriting at each answer or event write; MakeRoom compares it with now minus
    // stalledWrite.
    Clock::time_point writeSince;
    // The client's address string: the key into perClient_ and the address whose event streams
    // AddListener counts.
    std::string client;
    // This connection's entry in connections_, valid while listed is true; list iterators survive
    // other insertions and erasures, so Forget can erase through it directly.
    std::list<std::weak_ptr<ConnectionBase>>::iterator place;
    // Keeps Forget from erasing or decrementing twice, and tells OpenListeners that a stream has
    // already closed.
    bool listed = false;
};

// Holds shared_from_this so that pending accepts, posted broadcasts and every Connection keep Impl
// alive after HttpServer releases impl_.
class HttpServer::Impl : public std::enable_shared_from_this<HttpServer::Impl> {
  public:
    Impl(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls, Handler handler,
         ServerLimits limits)
        : io_(io), tls_(std::move(tls)), handler_(std::move(handler)), limits_(limits) {}

    bool Listen(const ListenAddress& address, std::string* why);
    // Starts only the acceptors Listen has added so far, so every Listen call must come before
    // Start.
    void Start() {
        for (auto& acceptor : acceptors_) Accept(*acceptor);
    }
    void Stop();
    void Broadcast(std::string text);
    void Forget(ConnectionBase& connection);
    bool AddListener(const std::shared_ptr<ConnectionBase>& connection);
    void SetTls(std::shared_ptr<asio::ssl::context> tls) { tls_ = std::move(tls); }

    asio::io_context& io_;
    std::shared_ptr<asio::ssl::context> tls_;
    Handler handler_;
    ServerLimits limits_;
    // Set into every header before the reply's own headers; header.set replaces, so a reply header
    // of the same name wins.
    std::vector<std::pair<std::string, std::string>> commonHeaders_;

  private:
    void Accept(tcp::acceptor& acceptor);
    void Admit(tcp::socket socket);
    template <typename Stream>
    void Open(Stream stream, const Peer& peer);
    bool MakeRoom();
    /// The event streams still open, oldest first.
    std::vector<std::shared_ptr<ConnectionBase>> OpenListeners();

    std::vector<std::unique_ptr<tcp::acceptor>> acceptors_;
    std::list<std::weak_ptr<ConnectionBase>> connections_;  ///< oldest first
    // Open connections per address: incremented by Admit after Open, decremented by Forget and
    // erased when it reaches zero.
    std::unordered_map<std::string, std::size_t> perClient_;
    // Event streams in the order AddListener took them; expired or unlisted entries are pruned
    // lazily by OpenListeners and Broadcast.
    std::vector<std::weak_ptr<ConnectionBase>> listeners_;
    // Set by Stop so that accept completions arriving afterwards neither admit a socket nor start
    // another accept.
    bool stopped_ = false;
};

namespace {

template <typename Stream>
class Connection : public ConnectionBase {
  public:
    Connection(std::shared_ptr<HttpServer::Impl> server, Stream stream, Peer peer)
        : server_(std::move(server)), stream_(std::move(stream)), peer_(std::move(peer)) {}

    // For TLS, the request deadline also bounds the handshake, since Read sets a new one only
    // after the handshake succeeds; a failed handshake closes the connection.
    void Begin() {
        if constexpr (kTls) {
            beast::get_lowest_layer(stream_).expires_after(server_->limits_.requestDeadline);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = Self()](const error_code& error) {
                                        if (error) {
                                            self->Close();
                                            return;
                                        }
                                        self->Read();
                                    });
        } else {
            Read();
        }
    }

    // closed_ makes Close idempotent. Shutting down and closing the socket ends the pending reads
    // and writes, whose handlers then see an error or closed_ and stop. The object lives on until
    // those handlers release their shared_ptrs.
    void Close() override {
        if (closed_) return;
        closed_ = true;
        error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
        server_->Forget(*this);
    }

    // Before the stream's headers are accepted (eventStream_ false) the event is dropped. The
    // queue holds at most kEventBacklogMax events besides the one being written: with 16 already
    // waiting, a 17th closes the stream rather than growing memory for a client that does not
    // read.
    void SendEvent(const std::shared_ptr<const std::string>& text) override {
        if (closed_ || !eventStream_) return;
        if (events_.size() >= kEventBacklogMax) {
            Close();
            return;
        }
        events_.push_back(text);
        if (!writing_) WriteEvents();
    }

  private:
    // Decided at compile time from the stream type, so plain connections compile neither the
    // handshake nor the split TLS write.
    static constexpr bool kTls = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;

    std::shared_ptr<Connection> Self() {
        return std::static_pointer_cast<Connection>(shared_from_this());
    }

    // A Beast parser handles one message, so each request needs a fresh one. buffer_ persists, so
    // bytes of a pipelined next request that have already been read stay available. Setting
    // waiting lets MakeRoom close this connection while it is idle.
    void Read() {
        if (closed_) return;
        waiting = true;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(ServerLimits::kHeaderMax));
        parser_->body_limit(server_->limits_.bodyMax);
        beast::get_lowest_layer(stream_).expires_after(server_->limits_.requestDeadline);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = Self()](const error_code& error, std::size_t) { self->OnRead(error); });
    }

    // waiting is cleared first, so MakeRoom does not treat a connection whose request is with the
    // handler as idle.
    void OnRead(const error_code& error) {
        waiting = false;
        if (closed_) return;
        if (error) {
            if (error == http::error::header_limit) {
                Simple(431, "the request line or headers are over 8 KiB\n");
            } else if (error == http::error::body_limit) {
                Simple(413, "the request body is too large\n");
            } else if (error.category() ==
                           http::make_error_code(http::error::bad_method).category() &&
                       error != http::error::end_of_stream &&
                       error != http::error::partial_message) {
                Simple(400, "malformed request\n");
            } else {
                Close();
            }
            return;
        }
        // The handler may take as long as it needs; Answer sets the write deadline again.
        beast::get_lowest_layer(stream_).expires_never();
        // The request is a local that is gone when OnRead returns, so what Answer needs is kept in
        // members.
        Request request = parser_->release();
        keepAlive_ = request.keep_alive();
        version_ = request.version();
        head_ = request.method() == http::verb::head;
        // The answer holds the connection until it is given (every route answers, a
        // probe at the latest when its time is up).
        asio::io_context& io = server_->io_;
        // The lambda owns a shared_ptr to the connection, so the connection stays alive until the
        // handler responds. The post runs Answer on the io_context thread whichever thread calls
        // respond.
        Respond respond = [self = Self(), &io](Reply reply) {
            asio::post(
                io, [self, reply = std::move(reply)]() mutable { self->Answer(std::move(reply)); });
        };
        server_->handler_(request, peer_, std::move(respond));
    }

    // An answer to a request that could not be read; the connection closes after it.
    void Simple(unsigned status, const char* text) {
        Reply reply;
        reply.status = status;
        reply.body = std::make_shared<const std::string>(text);
        keepAlive_ = false;
        // HTTP/1.1 (Beast writes version 1.1 as 11), since no request version was parsed.
        version_ = 11;
        head_ = false;
        Answer(std::move(reply));
    }

    void Answer(Reply reply) {
        if (closed_) return;
        http::response_header<> header;
        header.version(version_);
        header.result(reply.status);
        header.set(http::field::server, "kitewatch");
        header.set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : server_->commonHeaders_) header.set(name, value);
        for (const auto& [name, value] : reply.headers) header.set(name, value);
        // Kept in a member because the write's buffer points into it until OnWritten.
        body_ = reply.body ? reply.body : kEmpty;
        pieces_ = reply.pieces;
        // For HEAD of an event stream, the headers are sent and the connection closes without
        // joining listeners_.
        if (reply.eventStream && head_) {
            // The head of a stream, and no stream: nothing follows it.
            header.set(http::field::cache_control, "no-store");
            header.set(http::field::connection, "close");
            keepAlive_ = false;
        } else if (reply.eventStream) {
            header.set(http::field::cache_control, "no-store");
            header.set(http::field::connection, "close");
            // A refused stream is answered with a 503 built from scratch. With eventStream unset
            // it takes the Content-Length branch, and keepAlive_ false adds Connection: close.
            if (!server_->AddListener(shared_from_this())) {
                Reply busy;
                busy.status = 503;
                busy.body = std::make_shared<const std::string>(
                    "too many event streams from this address, or in all: try again later\n");
                busy.headers.emplace_back("Retry-After", "10");
                keepAlive_ = false;
                Answer(std::move(busy));
                return;
            }
            eventStream_ = true;
            keepAlive_ = false;
        } else {
            header.set(http::field::content_length,
                       std::to_string(pieces_ ? pieces_->Size() : body_->size()));
            if (!keepAlive_) header.set(http::field::connection, "close");
        }
        std::ostringstream text;
        text << header;
        headText_ = std::move(text).str();
        // One deadline covers the whole answer. For an event stream it covers only the headers,
        // and OnWritten clears it.
        beast::get_lowest_layer(stream_).expires_after(server_->limits_.writeDeadline);
        BeginWriting();
        const std::string_view body = head_ ? std::string_view() : std::string_view(*body_);
        if (pieces_) {
            // The head, then the pieces a buffer at a time.
            asio::async_write(stream_, asio::buffer(headText_),
                              [self = Self()](const error_code& error, std::size_t) {
                                  if (error || self->head_) {
                                      self->OnWritten(error);
                                      return;
                                  }
                                  // The pieces are walked by a cursor only after the head has
                                  // gone; for HEAD the callback goes straight to OnWritten.
                                  self->cursor_.emplace(self->pieces_);
                                  self->WritePieces();
                              });
            return;
        }
        if constexpr (kTls) {
            // Over TLS the head and the body go as two writes of one buffer each: Beast's
            // ssl_stream (1.81) ends a gathered write whose second buffer is past its 16 KiB
            // flattening limit after the first buffer, reporting success, and the client
            // is left with a head and no body.
            asio::async_write(stream_, asio::buffer(headText_),
                              [self = Self(), body](const error_code& error, std::size_t) {
                                  // An empty body skips a zero-length second write.
                                  if (error || body.empty()) {
                                      self->OnWritten(error);
                                      return;
                                  }
                                  asio::async_write(self->stream_, asio::buffer(body),
                                                    [self](const error_code& error, std::size_t) {
                                                        self->OnWritten(error);
                                                    });
                              });
        } else {
            // Over plain TCP, head and body go in one gathered write.
            const std::array<asio::const_buffer, 2> buffers{asio::buffer(headText_),
                                                            asio::buffer(body)};
            asio::async_write(
                stream_, buffers,
                [self = Self()](const error_code& error, std::size_t) { self->OnWritten(error); });
        }
    }

    // Sets the private writing_, which makes SendEvent queue instead of starting a write, and the
    // public writing and writeSince, which MakeRoom reads.
    void BeginWriting() {
        writing_ = true;
        writing = true;
        writeSince = Clock::now();
    }

    // The 64 KiB buffer is made on first use and freed in OnWritten, so idle connections hold
    // none. make_unique_for_overwrite leaves it uninitialised, since Next fills it. Each
    // completion refills it until Next returns 0, the end of the pieces.
    void WritePieces() {
        if (!piecesBuffer_) piecesBuffer_ = std::make_unique_for_overwrite<char[]>(kPiecesBuffer);
        const std::size_t n = cursor_->Next(piecesBuffer_.get(), kPiecesBuffer);
        if (n == 0) {
            OnWritten({});
            return;
        }
        asio::async_write(stream_, asio::buffer(piecesBuffer_.get(), n),
                          [self = Self()](const error_code& error, std::size_t) {
                              if (error) {
                                  self->OnWritten(error);
                                  return;
                              }
                              self->WritePieces();
                          });
    }

    // The body and buffers are released before deciding what comes next, so a keep-alive
    // connection waiting for its next request holds no answer.
    void OnWritten(const error_code& error) {
        writing_ = false;
        writing = false;
        body_.reset();
        pieces_.reset();
        cursor_.reset();
        piecesBuffer_.reset();
        if (error || closed_) {
            Close();
            return;
        }
        // After a stream's headers, the connection has no deadline, only a read that notices the
        // client leaving, and it sends the events queued while the headers were written.
        if (eventStream_) {
            beast::get_lowest_layer(stream_).expires_never();
            WatchForClose();
            if (!events_.empty()) WriteEvents();
            return;
        }
        if (!keepAlive_) {
            Close();
            return;
        }
        Read();
    }

    // An event stream reads nothing more; a read ends when the client goes.
    void WatchForClose() {
        if (watching_) return;
        watching_ = true;
        beast::get_lowest_layer(stream_).async_read_some(
            asio::buffer(discard_), [self = Self()](const error_code& error, std::size_t) {
                self->watching_ = false;
                if (error) {
                    self->Close();
                    return;
                }
                self->WatchForClose();
            });
    }

    // Sends one event at a time from the front. current_ keeps the shared string alive while its
    // buffer is in flight, and each write refreshes writeSince, so MakeRoom sees a stall per
    // event.
    void WriteEvents() {
        if (closed_ || events_.empty()) return;
        BeginWriting();
        current_ = events_.front();
        events_.pop_front();
        asio::async_write(stream_, asio::buffer(*current_),
                          [self = Self()](const error_code& error, std::size_t) {
                              self->writing_ = false;
                              self->writing = false;
                              self->current_.reset();
                              if (error) {
                                  self->Close();
                                  return;
                              }
                              self->WriteEvents();
                          });
    }

    std::shared_ptr<HttpServer::Impl> server_;
    Stream stream_;
    Peer peer_;
    // The constructor argument is the buffer's maximum size: a full header block plus 1 KiB.
    beast::flat_buffer buffer_{ServerLimits::kHeaderMax + 1024};
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = false;
    unsigned version_ = 11;
    bool head_ = false;
    std::string headText_;
    std::shared_ptr<const std::string> body_;
    /// A body sent from its pieces, through a buffer of the connection's own.
    static constexpr std::size_t kPiecesBuffer = std::size_t{64} * 1024;
    std::shared_ptr<const BodyPieces> pieces_;
    std::optional<PieceCursor> cursor_;
    std::unique_ptr<char[]> piecesBuffer_;
    bool writing_ = false;
    bool closed_ = false;
    bool eventStream_ = false;
    bool watching_ = false;
    std::deque<std::shared_ptr<const std::string>> events_;
    std::shared_ptr<const std::string> current_;
    // Bytes a client sends on an event stream are read into this and dropped.
    std::array<char, 256> discard_{};
};

}  // namespace

// Stops at the first failing step and reports its message; the acceptor is then destroyed, closing
// its socket.
bool HttpServer::Impl::Listen(const ListenAddress& address, std::string* why) {
    error_code error;
    const asio::ip::address ip = asio::ip::make_address(address.host, error);
    if (error) {
        *why = error.message();
        return false;
    }
    auto acceptor = std::make_unique<tcp::acceptor>(io_);
    const tcp::endpoint endpoint(ip, address.port);
    acceptor->open(endpoint.protocol(), error);
    // reuse_address lets the port be bound again while old connections on it linger in TIME_WAIT.
    if (!error) acceptor->set_option(asio::socket_base::reuse_address(true), error);
    // v6_only keeps an IPv6 listener from also taking IPv4-mapped connections, so an IPv4 listener
    // can bind the same port.
    if (!error && address.ipv6) acceptor->set_option(asio::ip::v6_only(true), error);
    if (!error) acceptor->bind(endpoint, error);
    if (!error) acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        *why = error.message();
        return false;
    }
    acceptors_.push_back(std::move(acceptor));
    return true;
}

// The captured reference stays valid because each acceptor has its own heap allocation, whatever
// happens to the vector.
void HttpServer::Impl::Accept(tcp::acceptor& acceptor) {
    acceptor.async_accept(
        [self = shared_from_this(), &acceptor](const error_code& error, tcp::socket socket) {
            if (self->stopped_) return;
            if (!error) self->Admit(std::move(socket));
            // Out of descriptors, say: the next accept comes after other connections end.
            self->Accept(acceptor);
        });
}

// The oldest connection still waiting for its request is closed for a new one; when none
// waits, the one whose answer has waited longest for its client, if that is long enough.
bool HttpServer::Impl::MakeRoom() {
    std::shared_ptr<ConnectionBase> stalled;
    // since starts at the stall threshold and moves back to each older writeSince, so the loop
    // ends with the longest-stalled writer. For example, with stalledWrite at 1 s and writers that
    // began 3 s and 2 s ago, the 3 s one is chosen.
    Clock::time_point since = Clock::now() - limits_.stalledWrite;
    for (auto& weak : connections_) {
        const auto connection = weak.lock();
        if (!connection) continue;
        // The first waiting entry in list order is the oldest such connection. Returning at once
        // matters: Close erases this entry through Forget, and that invalidates the loop's
        // iterator.
        if (connection->waiting) {
            connection->Close();
            return true;
        }
        if (connection->writing && connection->writeSince <= since) {
            since = connection->writeSince;
            stalled = connection;
        }
    }
    if (!stalled) return false;
    stalled->Close();
    return true;
}

void HttpServer::Impl::Admit(tcp::socket socket) {
    error_code error;
    // The endpoint fails when the peer has already gone; the socket is then dropped unserved.
    const tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;
    std::string client = remote.address().to_string();
    if (perClient_[client] >= limits_.perClientMax) {
        socket.close(error);
        return;
    }
    if (connections_.size() >= limits_.connectionsMax && !MakeRoom()) {
        socket.close(error);
        return;
    }
    // Option failures are ignored. no_delay sends headers and small events without Nagle's delay.
    socket.set_option(tcp::no_delay(true), error);
    socket.set_option(asio::socket_base::send_buffer_size(limits_.sendBuffer), error);
    // tls_ is read now, so SetTls affects only connections accepted later.
    const Peer peer{client, tls_ != nullptr};
    if (tls_) {
        Open(beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_), peer);
    } else {
        Open(beast::tcp_stream(std::move(socket)), peer);
    }
    ++perClient_[client];
}

template <typename Stream>
void HttpServer::Impl::Open(Stream stream, const Peer& peer) {
    // The list holds only a weak_ptr; made outlives this function because Begin's pending
    // operation captures a shared_ptr.
    auto made = std::make_shared<Connection<Stream>>(shared_from_this(), std::move(stream), peer);
    made->client = peer.address;
    made->place = connections_.insert(connections_.end(), made);
    made->listed = true;
    made->Begin();
}

void HttpServer::Impl::Forget(ConnectionBase& connection) {
    // Reached from Close, which runs once per connection; listed guards the erase and the count
    // all the same.
    if (!connection.listed) return;
    connection.listed = false;
    connections_.erase(connection.place);
    const auto found = perClient_.find(connection.client);
    if (found != perClient_.end() && --found->second == 0) perClient_.erase(found);
}

// Prunes dead or unlisted streams and returns strong references to the rest, in listeners_ order,
// which is oldest first.
std::vector<std::shared_ptr<ConnectionBase>> HttpServer::Impl::OpenListeners() {
    std::vector<std::shared_ptr<ConnectionBase>> open;
    std::erase_if(listeners_, [&open](const auto& weak) {
        auto listener = weak.lock();
        if (!listener || !listener->listed) return true;
        open.push_back(std::move(listener));
        return false;
    });
    return open;
}

// A new stream within its address's share; when every place is taken, the oldest stream
// of the address holding the most makes room, if that address holds more than this one.
bool HttpServer::Impl::AddListener(const std::shared_ptr<ConnectionBase>& connection) {
    const std::vector<std::shared_ptr<ConnectionBase>> open = OpenListeners();
    std::unordered_map<std::string, std::size_t> held;
    for (const auto& listener : open) ++held[listener->client];
    const std::size_t own = held[connection->client];
    // An address already holding its per-address share is refused even when places are free.
    if (own >= limits_.eventListenersPerClientMax) return false;
    if (open.size() >= limits_.eventListenersMax) {
        const auto most =
            std::max_element(held.begin(), held.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        // A new stream displaces one only if the crowded address then still holds no fewer. With
        // own 5, most 6 is refused (6 <= 6), while most 7 lets it in and leaves 6 and 6. This
        // stops two addresses trading places back and forth.
        if (most == held.end() || most->second <= own + 1) return false;
        const std::string crowded = most->first;
        for (const auto& listener : open) {
            if (listener->client != crowded) continue;
            // open is oldest first, so the first match is the crowded address's oldest stream.
            listener->Close();
            break;
        }
        // Prunes the stream just closed, whose Close cleared listed; the returned list is not
        // needed.
        OpenListeners();
    }
    listeners_.push_back(connection);
    return true;
}

// Any thread may call this. The string is made shared once, and only the posted lambda touches
// listeners_, on the io_context thread, so every stream gets the same bytes without a copy.
void HttpServer::Impl::Broadcast(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    asio::post(io_, [self = shared_from_this(), shared] {
        std::erase_if(self->listeners_, [](const auto& weak) { return weak.expired(); });
        // A copy: a listener that closes leaves the list meanwhile.
        const auto listeners = self->listeners_;
        for (const auto& weak : listeners) {
            if (auto listener = weak.lock()) listener->SendEvent(shared);
        }
    });
}

// Strong references are gathered first because each Close erases its own entry from connections_
// through Forget. The accepts cancelled by closing the acceptors return at once on stopped_.
void HttpServer::Impl::Stop() {
    stopped_ = true;
    error_code ignored;
    for (auto& acceptor : acceptors_) acceptor->close(ignored);
    std::vector<std::shared_ptr<ConnectionBase>> open;
    for (auto& weak : connections_) {
        if (auto connection = weak.lock()) open.push_back(connection);
    }
    for (auto& connection : open) connection->Close();
}

HttpServer::HttpServer(asio::io_context& io, std::shared_ptr<asio::ssl::context> tls,
                       Handler handler, ServerLimits limits)
    : impl_(std::make_shared<Impl>(io, std::move(tls), std::move(handler), limits)) {}

// Releases only this reference; Impl lives on while connections or posted work hold it.
HttpServer::~HttpServer() = default;

bool HttpServer::Listen(const ListenAddress& address, std::string* why) {
    return impl_->Listen(address, why);
}

void HttpServer::Start() {
    impl_->Start();
}

void HttpServer::Stop() {
    impl_->Stop();
}

void HttpServer::Broadcast(std::string text) {
    impl_->Broadcast(std::move(text));
}

void HttpServer::SetTls(std::shared_ptr<asio::ssl::context> tls) {
    impl_->SetTls(std::move(tls));
}

void HttpServer::SetCommonHeaders(std::vector<std::pair<std::string, std::string>> headers) {
    impl_->commonHeaders_ = std::move(headers);
}

}  // namespace kitewatch
