#pragma once
#include <chrono>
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
  // Connections open at once; further ones wait in the listen queue until one closes, so
  // no caller can take every file handle of the process.
  std::size_t max_connections = 128;
  // A connection that sends no complete request (or takes no answer) for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // Told each time accepting fails for want of file handles, with the error and the wait
  // before the next try; called on the server's thread.
  std::function<void(const std::string& error, std::chrono::milliseconds wait)> on_out_of_handles;
  // Builds the answer for a request the server refuses before the handler sees it
  // (400 for a malformed request, 413 for an oversized body). The default answers
  // {"error": message}.
  std::function<Response(unsigned status, std::string message)> refusal;
};

// An HTTP/1.1 server with keep-alive, running on the given io_context. Out of file
// handles (EMFILE, ENFILE), it waits before accepting again instead of retrying at once.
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
