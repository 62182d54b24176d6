/*
 * Performs one blocking HTTP exchange per call, on a connection and an io_context of its own. send
 * builds a request and send_raw takes ready bytes; both hand exchange a write step, which it runs
 * between connecting and reading. Each step starts the next from its completion callback, so a
 * failed step leaves no work behind, context.run() returns, and the recorded text becomes the
 * error.
 */
#include "http/client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <strings.h>
#include <memory>

#include "result.hpp"

namespace orvex::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

std::string ClientResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Lengths are compared first because strncasecmp stops after name.size() characters: "Content"
    // would otherwise match "Content-Type". The first matching header wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return {};
}

namespace {

// Runs one exchange: connect, write what `write` produces, read one response.
template <class WriteStep>
Result<ClientResponse> exchange(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                                WriteStep write_step) {
  asio::io_context context;
  beast::tcp_stream stream(context);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  // Lifts Beast's default cap on response bodies, so a body of whatever size is gathered in
  // memory.
  parser.body_limit(boost::none);
  std::string failure;

  tcp::resolver resolver(context);
  beast::error_code ec;
  auto endpoints = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return std::unexpected("resolve: " + ec.message());

  // Set once and not renewed, so connect, write and read share it: with 30 s, a connect that takes
  // 10 s leaves 20 s for the other two.
  stream.expires_after(timeout);
  stream.async_connect(endpoints, [&](beast::error_code connect_ec, const tcp::endpoint&) {
    if (connect_ec) {
      failure = "connect: " + connect_ec.message();
      return;
    }
    write_step(stream, [&](beast::error_code write_ec) {
      if (write_ec) {
        failure = "write: " + write_ec.message();
        return;
      }
      bhttp::async_read(stream, buffer, parser, [&](beast::error_code read_ec, std::size_t) {
        if (read_ec) failure = "read: " + read_ec.message();
      });
    });
  });
  // Blocks until the chain of callbacks ends. They refer to this function's locals, which is sound
  // only because nothing is pending once run returns.
  context.run();
  if (!failure.empty()) return std::unexpected(failure);
  if (!parser.is_done()) return std::unexpected(std::string("read: incomplete response"));
  auto& message = parser.get();
  ClientResponse response;
  response.status = message.result_int();
  for (const auto& field : message) {
    response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  beast::error_code ignored;
  // The response is already complete, so an error while closing does not matter.
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  return response;
}

}  // namespace

Result<ClientResponse> send(const std::string& host, std::uint16_t port, const ClientRequest& request,
                            std::chrono::milliseconds timeout) {
  // async_write keeps only a reference to the message, so the callbacks share its ownership until
  // the write is done.
  auto message = std::make_shared<bhttp::request<bhttp::string_body>>();
  message->method_string(request.method);
  message->target(request.target);
  message->version(11);
  message->set(bhttp::field::host, host + ":" + std::to_string(port));
  // set replaces a field of the same name: a Host given in headers wins over the one above, while
  // a non-empty content_type wins over a Content-Type given there.
  for (const auto& [name, value] : request.headers) message->set(name, value);
  if (!request.content_type.empty()) message->set(bhttp::field::content_type, request.content_type);
  message->body() = request.body;
  message->keep_alive(false);
  // Derives the length fields from the body, so it must follow the body's assignment.
  message->prepare_payload();
  if (request.body.empty() && request.method == "POST") message->set(bhttp::field::content_length, "0");
  return exchange(host, port, timeout, [message](beast::tcp_stream& stream, auto done) {
    bhttp::async_write(stream, *message, [message, done](beast::error_code ec, std::size_t) { done(ec); });
  });
}

Result<ClientResponse> send_raw(const std::string& host, std::uint16_t port, std::string_view raw,
                                std::chrono::milliseconds timeout) {
  // A copy of the bytes, kept alive by the write's callback.
  auto bytes = std::make_shared<std::string>(raw);
  return exchange(host, port, timeout, [bytes](beast::tcp_stream& stream, auto done) {
    asio::async_write(stream, asio::buffer(*bytes), [bytes, done](beast::error_code ec, std::size_t) { done(ec); });
  });
}

}  // namespace orvex::http
