#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "result.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::http {

// Completes one request. May be called from any thread, exactly once.
using Respond = std::function<void(Response)>;
using Handler = std::function<void(Request, Respond)>;

struct ServerOptions {
  std::size_t body_limit = std::size_t{1} << 20;  // larger bodies get 413
  std::size_t header_limit = 16 * 1024;
  // Builds the answer for a request the server refuses before the handler sees it
  // (400 for a malformed request, 413 for an oversized body). The default answers
  // {"error": message}.
  std::function<Response(unsigned status, std::string message)> refusal;
};

// An HTTP/1.1 server with keep-alive, running on the given io_context.
class Server {
 public:
  // Binds address:port (port 0 lets the system choose) and starts accepting.
  static Result<std::unique_ptr<Server>> listen(boost::asio::io_context& context, const std::string& address,
                                                std::uint16_t port, Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Stops accepting; connections in progress finish their current exchange.
  void close();

  struct Impl;

 private:
  explicit Server(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvex::http
