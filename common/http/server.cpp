/*
 * Serves HTTP/1.1 over asynchronous accepts, reads and writes on the caller's io_context.
 * Server::listen binds and starts the accept loop in Impl, which makes a Session for each accepted
 * socket. A session reads a request, hands it to the handler with a respond callback, writes the
 * answer, and then reads again or closes. Impl is shared by the Server, the sessions and the
 * pending callbacks, so sessions can go on after the Server is destroyed. Its connection count
 * links the two sides: accepting pauses at the cap, and a session's end resumes it.
 */
#include "http/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

#include "result.hpp"

namespace orvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// The first wait after running out of file handles; each further failure doubles it.
constexpr auto k_first_back_off = std::chrono::milliseconds(50);
constexpr auto k_longest_back_off = std::chrono::milliseconds(1'000);

// The accept errors that a retry cannot mend until something else closes a handle.
bool out_of_handles(const boost::system::error_code& ec) {
  // ENFILE, the system-wide limit, has no name in asio's errors, so it is compared by number.
  return ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory;
}

Response default_refusal(unsigned status, std::string message) {
  boost::json::object body;
  body["error"] = message;
  return Response{status, "application/json", boost::json::serialize(body)};
}

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(asio::io_context& context, Handler h, ServerOptions o)
      : acceptor(context), retry(context), handler(std::move(h)), options(std::move(o)) {}

  void accept();
  void back_off();
  // A session has ended (on any thread): accepting resumes if the cap had paused it.
  void connection_closed();

  tcp::acceptor acceptor;
  asio::steady_timer retry;
  Handler handler;
  ServerOptions options;
  std::uint16_t port = 0;
  std::atomic<std::size_t> connections{0};
  // Set while the cap holds accepting back; cleared on the acceptor's executor.
  std::atomic<bool> paused{false};
  std::chrono::milliseconds next_back_off = k_first_back_off;  // the acceptor's executor only
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<Server::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}
  // The session's count is given back here, when the last callback holding it has gone. server_ is
  // still alive in this body, which connection_closed needs for shared_from_this.
  ~Session() { server_->connection_closed(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() { read(); }

 private:
  void read() {
    // A parser takes a single message, so each request gets a new one. buffer_ stays, since it may
    // already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_->options.body_limit);
    parser_->header_limit(static_cast<std::uint32_t>(server_->options.header_limit));
    stream_.expires_after(server_->options.idle_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    // The peer has gone or the time has run out, so there is nobody to answer.
    if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      shutdown();
      return;
    }
    if (ec == bhttp::error::body_limit) {
      refuse(413, "request body too large");
      return;
    }
    if (ec) {
      refuse(400, "bad request: " + ec.message());
      return;
    }
    auto& message = parser_->get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    request.body = std::move(message.body());
    keep_alive_ = message.keep_alive();
    // Shared by the copies of respond: the first call wins and later ones are ignored. The
    // callback also keeps the session alive while the handler works; if the handler drops it
    // unanswered, the session is destroyed and the connection closes.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Respond respond = [self = shared_from_this(), answered](Response response) {
      if (answered->exchange(true)) return;
      auto executor = self->stream_.get_executor();
      // respond may run on another thread, so the write is posted to the stream's executor instead
      // of being started here.
      asio::post(executor, [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
    };
    try {
      server_->handler(std::move(request), respond);
    } catch (const std::exception& e) {
      // Goes through the same guard, so a handler that answered and then threw does not cause a
      // second response.
      respond(server_->options.refusal(500, std::string("internal error: ") + e.what()));
    }
  }

  void refuse(unsigned status, std::string message) {
    // Parsing stopped inside the request, so what follows cannot be read as a new one. Both flags
    // must be set before write, which puts keep_alive_ in the answer and checks drain_ when it is
    // sent.
    keep_alive_ = false;
    drain_ = true;
    write(server_->options.refusal(status, std::move(message)));
  }

  void write(Response response) {
    auto message =
        std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(response.status), 11);
    if (!response.content_type.empty()) message->set(bhttp::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) message->set(name, value);
    // Set after the handler's headers, so it replaces a Cache-Control given there.
    message->set(bhttp::field::cache_control, "no-store");
    message->body() = std::move(response.body);
    message->keep_alive(keep_alive_);
    message->prepare_payload();
    stream_.expires_after(server_->options.idle_timeout);
    // Capturing message keeps it alive until the write ends, as async_write holds only a
    // reference.
    bhttp::async_write(stream_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (ec) {
        self->shutdown();
      } else if (self->drain_) {
        self->drain();
      } else if (!self->keep_alive_) {
        self->shutdown();
      } else {
        self->read();
      }
    });
  }

  // After a refusal the client may still be sending its body; reading it to the end
  // (within limits) lets the client see the answer instead of a reset connection.
  void drain() {
    beast::error_code ignored;
    // Closes the sending half alone: the client sees the end of the answer while its remaining
    // bytes can still be read.
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(5));
    drain_buffer_.resize(64 * 1024);
    stream_.async_read_some(asio::buffer(drain_buffer_),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              self->drained_ += n;
                              // Stops when the client closes, when one read waits longer than 5 s,
                              // or when the total passes 256 MiB (256 << 20 bytes). The time
                              // starts anew with each read, the total does not.
                              if (ec || self->drained_ > (std::size_t{256} << 20)) {
                                self->shutdown();
                              } else {
                                self->drain();
                              }
                            });
  }

  void shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::shared_ptr<Server::Impl> server_;
  bool keep_alive_ = false;
  bool drain_ = false;
  std::vector<char> drain_buffer_;
  std::size_t drained_ = 0;
};

}  // namespace

void Server::Impl::accept() {
  if (connections.load() >= options.max_connections) {
    // Paused first, counted again after: a session that closes in between sees the flag
    // and resumes accepting (connection_closed), so the pause never outlives the cap.
    paused.store(true);
    // Returning leaves no accept pending; from here only connection_closed can start one.
    if (connections.load() >= options.max_connections) return;
    paused.store(false);
  }
  acceptor.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    // Close has been called; not accepting again ends the loop and releases its hold on Impl.
    if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
    if (out_of_handles(ec)) {
      // Called before back_off, which doubles next_back_off, so the wait reported is the one about
      // to be used.
      if (self->options.on_out_of_handles) self->options.on_out_of_handles(ec.message(), self->next_back_off);
      return self->back_off();
    }
    if (!ec) {
      self->next_back_off = k_first_back_off;
      // Counted before the next accept checks the cap; the session's destructor takes it off
      // again.
      ++self->connections;
      std::make_shared<Session>(std::move(socket), self)->start();
    }
    // Reached after a success and also after other errors, which concern one connection and need
    // no wait.
    self->accept();
  });
}

// The waiting connection stays in the listen queue; accepting it again at once would fail
// again at once and spin a core.
void Server::Impl::back_off() {
  retry.expires_after(next_back_off);
  // Repeated failures wait 50, 100, 200, 400, 800 and then 1000 ms each; a successful accept
  // returns to 50.
  next_back_off = std::min(next_back_off * 2, k_longest_back_off);
  retry.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && self->acceptor.is_open()) self->accept();
  });
}

void Server::Impl::connection_closed() {
  --connections;
  if (!paused.load()) return;
  // Sessions may end on any thread, so the acceptor is left to its own executor. Several may post
  // before the first runs; the checks are repeated there, and once paused is cleared the others
  // return, so a single accept loop resumes.
  asio::post(acceptor.get_executor(), [self = shared_from_this()] {
    if (!self->paused.load() || !self->acceptor.is_open() || self->connections.load() >= self->options.max_connections)
      return;
    self->paused.store(false);
    self->accept();
  });
}

Result<std::unique_ptr<Server>> Server::listen(asio::io_context& context, const std::string& address,
                                               std::uint16_t port, Handler handler, ServerOptions options) {
  if (!options.refusal) options.refusal = default_refusal;
  auto impl = std::make_shared<Impl>(context, std::move(handler), std::move(options));
  beast::error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return std::unexpected("bad address " + address + ": " + ec.message());
  tcp::endpoint endpoint(ip, port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return std::unexpected("open: " + ec.message());
  // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(endpoint, ec);
  if (ec) return std::unexpected("bind " + address + ":" + std::to_string(port) + ": " + ec.message());
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected("listen: " + ec.message());
  // Read back from the socket, because a requested port of 0 is replaced by one the system picks.
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { close(); }

std::uint16_t Server::port() const { return impl_->port; }

void Server::close() {
  // The posted task holds its own reference, since the destructor also calls this and the Server
  // may be gone when it runs. The io_context must outlive the Server and be running for the close
  // to happen. A second call finds the acceptor closed and changes nothing.
  auto impl = impl_;
  asio::post(impl->acceptor.get_executor(), [impl] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
  });
}

}  // namespace orvex::http
