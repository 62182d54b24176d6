#pragma once
// The sign-in's loopback callback listener: a one-shot HTTP/1.1 server on
// 127.0.0.1 that waits for the browser's redirect to "/callback", hands its
// query to the sign-in and redirects the browser on. Asio and Beast stay inside
// the .cpp files.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.hpp"

namespace boost::asio {
class io_context;
}

namespace orvex::loopback {

// The callback's query, decoded as application/x-www-form-urlencoded; a
// repeated name keeps its last value.
using CallbackParams = std::map<std::string, std::string>;

// Decodes a query string (without "?"); an empty query gives an empty map.
CallbackParams decode_query(std::string_view query);

// Completes one callback: a location to redirect the browser to, or none (the
// request is not the attempt's answer). Callable once, from any thread; an
// answer dropped without a call counts as none.
using Answer = std::function<void(std::optional<std::string> location)>;
// Called for each "/callback" request while no callback has been handled yet.
// It must not block: long work goes elsewhere and calls `answer` when done.
using CallbackHandler = std::function<void(CallbackParams params, Answer answer)>;

struct ServeLimits {
  std::chrono::seconds serve{300};                 // the whole accept loop
  std::chrono::milliseconds request_head{30'000};  // a connection's complete request head
  std::size_t connections = 32;                    // connections served at once
};

// A listening TCP socket on 127.0.0.1, non-blocking; closed when dropped.
class ListeningSocket {
 public:
  ListeningSocket(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  ListeningSocket(ListeningSocket&& other) noexcept;
  ListeningSocket& operator=(ListeningSocket&& other) noexcept;
  ListeningSocket(const ListeningSocket&) = delete;
  ListeningSocket& operator=(const ListeningSocket&) = delete;
  ~ListeningSocket();

  std::uint16_t port() const { return port_; }
  int release();  // gives up ownership of the descriptor
  void close();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Binds 127.0.0.1 with a port the system picks, listening. Error texts:
// "loopback bind failed: …", "loopback set_nonblocking failed: …",
// "loopback local_addr failed: …" (each with the system's text).
Result<ListeningSocket> bind();

// One running listener (the task `serve_one` started).
class ListenerTask {
 public:
  struct State;
  explicit ListenerTask(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Stops accepting and closes the socket; when called from outside the
  // listener's io_context it returns once the socket is closed. Connections
  // already accepted run on to their end. Idempotent.
  void cancel();
  // Blocks until the accept loop has ended and the socket is closed.
  void wait() const;
  bool finished() const;

 private:
  std::shared_ptr<State> state_;
};

// Serves `socket` on `context` until one callback has been handled (the 302
// written and its connection closed), `limits.serve` has passed, an accept
// fails, or the task is cancelled. Log records go to the "loopback" logger.
std::shared_ptr<ListenerTask> serve_one(boost::asio::io_context& context, ListeningSocket socket,
                                        CallbackHandler handler, ServeLimits limits = {});

}  // namespace orvex::loopback
