/*
 * Runs an HTTPS server as coroutines on the caller's io_context. The start call sets up TLS and
 * the listening socket, then spawns an accept loop, which spawns one serve coroutine per
 * connection to pass requests to the handler and write its replies. These coroutines hold shared
 * ownership of the Impl, so it can outlive the TlsServer object.
 */
#include "tls_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "result.hpp"

namespace orvex::devcloud {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// Awaited operations hand back their error code in a tuple instead of throwing, so a dropped
// connection is an ordinary branch.
constexpr auto as_tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct TlsServer::Impl {
  Impl(asio::io_context& context, Handler handler)
      : context(context), tls(asio::ssl::context::tls_server), acceptor(context), handler(std::move(handler)) {}
  // Held by reference, so the context must outlive the server.
  asio::io_context& context;
  asio::ssl::context tls;
  tcp::acceptor acceptor;
  Handler handler;
  std::uint16_t port = 0;
};

namespace {

// Covers the handshake, then each read together with its reply, because the deadline is renewed
// only at the top of the loop.
constexpr auto k_idle = std::chrono::seconds(30);

asio::awaitable<void> serve(std::shared_ptr<TlsServer::Impl> server, tcp::socket socket) {
  beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), server->tls);
  beast::get_lowest_layer(stream).expires_after(k_idle);
  auto [handshake_error] = co_await stream.async_handshake(asio::ssl::stream_base::server, as_tuple_awaitable);
  if (handshake_error) co_return;
  // Lives outside the loop because one read may also take in the start of the next request, which
  // the next pass needs.
  beast::flat_buffer buffer;
  for (;;) {
    bhttp::request<bhttp::string_body> message;
    beast::get_lowest_layer(stream).expires_after(k_idle);
    auto [read_error, read] = co_await bhttp::async_read(stream, buffer, message, as_tuple_awaitable);
    if (read_error) break;
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
    request.body = std::move(message.body());
    Response reply;
    // The handler runs synchronously, so a slow one holds up the thread running the context. An
    // exception becomes a 500 reply and the connection carries on.
    try {
      reply = server->handler(request);
    } catch (const std::exception&) {
      reply = Response{500, "application/json", R"({"error":"server_error"})"};
    }
    bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply.status), 11);
    if (!reply.content_type.empty()) response.set(bhttp::field::content_type, reply.content_type);
    for (const auto& [name, value] : reply.headers) response.set(name, value);
    // Set after the handler's headers, and set replaces, so no-store wins over a Cache-Control
    // value from the handler.
    response.set(bhttp::field::cache_control, "no-store");
    response.body() = std::move(reply.body);
    response.keep_alive(message.keep_alive());
    // Derives Content-Length from the body, so it must come after the body is assigned.
    response.prepare_payload();
    auto [write_error, written] = co_await bhttp::async_write(stream, response, as_tuple_awaitable);
    if (write_error || !response.keep_alive()) break;
  }
  // A short limit keeps a peer that never answers the TLS close from holding the connection.
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(as_tuple_awaitable);
}

asio::awaitable<void> accept_loop(std::shared_ptr<TlsServer::Impl> server) {
  for (;;) {
    auto [error, socket] = co_await server->acceptor.async_accept(as_tuple_awaitable);
    if (error) {
      // Closing the acceptor fails the pending accept, and this check ends the loop; after other
      // errors it keeps accepting.
      if (!server->acceptor.is_open()) co_return;
      continue;
    }
    asio::co_spawn(server->context, serve(server, std::move(socket)), asio::detached);
  }
}

}  // namespace

Result<std::unique_ptr<TlsServer>> TlsServer::start(asio::io_context& context, const std::string& address,
                                                    std::uint16_t port, const KeyFiles& keys, Handler handler) {
  auto impl = std::make_shared<Impl>(context, std::move(handler));
  boost::system::error_code error;
  impl->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
  impl->tls.use_certificate_chain_file(keys.server_cert.string(), error);
  if (error) return std::unexpected("certificate " + keys.server_cert.string() + ": " + error.message());
  impl->tls.use_private_key_file(keys.server_key.string(), asio::ssl::context::pem, error);
  if (error) return std::unexpected("key " + keys.server_key.string() + ": " + error.message());

  auto ip = asio::ip::make_address(address, error);
  if (error) return std::unexpected("bad address " + address + ": " + error.message());
  tcp::endpoint endpoint(ip, port);
  impl->acceptor.open(endpoint.protocol(), error);
  // Each step runs only if the one before succeeded, so the error reported below is the first. The
  // option has to precede bind to affect it.
  if (!error) impl->acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) impl->acceptor.bind(endpoint, error);
  if (!error) impl->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected("listen on " + address + ":" + std::to_string(port) + ": " + error.message());
  // Read back from the socket because a requested port of 0 becomes a real number only at bind.
  impl->port = impl->acceptor.local_endpoint().port();
  asio::co_spawn(context, accept_loop(impl), asio::detached);
  return std::unique_ptr<TlsServer>(new TlsServer(std::move(impl)));
}

// Stops new connections only. Open ones continue and may still call the handler, so whatever it
// refers to must live as long as they do.
TlsServer::~TlsServer() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::uint16_t TlsServer::port() const { return impl_->port; }

}  // namespace orvex::devcloud
