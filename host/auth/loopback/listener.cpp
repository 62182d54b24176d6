/*
 * Runs a small HTTP server that answers one sign-in callback and then shuts itself down. serve_one
 * posts the set-up to a strand, where the accept loop takes a permit, accepts a connection and
 * starts serve_connection for it on a strand of its own. That coroutine reads one request, passes
 * a callback's query to the handler and waits for the answer through a channel. The first answer
 * with a location claims `handled` and has stop() posted to the listener's strand; a timeout,
 * cancel() or a failed accept also leads to stop(). The done flag is set last, after the socket is
 * closed.
 */
#include "auth/loopback/listener.hpp"

#include <spdlog/spdlog.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "log/logging.hpp"
#include "url/form_urlencoded.hpp"

namespace orvex::loopback {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
constexpr auto as_tuple_awaitable = asio::as_tuple(use_awaitable);

CallbackParams decode_query(std::string_view query) {
  CallbackParams params;
  for (auto& [name, value] : url::parse_form_urlencoded(query)) params[std::move(name)] = std::move(value);
  return params;
}

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("loopback");
  return instance;
}

// A header value may not hold control characters other than horizontal tab, nor
// DEL.
bool is_header_value(std::string_view value) {
  // Bytes are read as unsigned: as a signed char, 0xC3 would be -61, fall below 0x20 and be
  // refused, which would reject non-ASCII text.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

using Permits = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
using AnswerChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<std::string>)>;

}  // namespace

// Everything one listener shares. `acceptor`, `timer` and the flags below them
// belong to the strand; `handled` and the permits are safe from any thread.
struct ListenerTask::State : std::enable_shared_from_this<ListenerTask::State> {
  State(asio::io_context& context, CallbackHandler handler, ServeLimits limits)
      : context(context),
        strand(asio::make_strand(context)),
        acceptor(strand),
        timer(strand),
        permits(context, limits.connections),
        handler(std::move(handler)),
        limits(limits) {}

  // On the strand: ends the accept loop, wherever it waits, and closes the
  // socket.
  void stop() {
    // Closing the channel and the acceptor makes a pending wait on either complete with an error,
    // which is how the loop wakes. A second call finds everything closed and changes nothing.
    stopping = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    permits.close();
    timer.cancel();
  }

  void mark_finished() {
    {
      std::lock_guard lock(done_mutex);
      done = true;
    }
    done_changed.notify_all();
  }

  asio::io_context& context;
  asio::strand<asio::io_context::executor_type> strand;
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  Permits permits;
  std::atomic<bool> handled{false};
  CallbackHandler handler;
  ServeLimits limits;
  bool stopping = false;
  bool timed_out = false;

  mutable std::mutex done_mutex;
  mutable std::condition_variable done_changed;
  bool done = false;
};

namespace {

using State = ListenerTask::State;
using Response = bhttp::response<bhttp::empty_body>;

Response empty_response(bhttp::status status) {
  Response response(status, 11);
  response.keep_alive(false);  // "Connection: close"
  response.prepare_payload();
  return response;
}

// Waits for the callback handler's answer; a handler that drops its answer, or
// throws, answers none.
awaitable<std::optional<std::string>> ask_handler(const std::shared_ptr<State>& state, CallbackParams params) {
  auto executor = co_await asio::this_coro::executor;
  // Room for one message lets an answer sent before the receive below starts wait in the channel,
  // as when the handler answers at once.
  auto channel = std::make_shared<AnswerChannel>(executor, 1);
  struct Once {
    std::shared_ptr<AnswerChannel> channel;
    std::atomic<bool> sent{false};
    void send(std::optional<std::string> location) {
      // The exchange lets only the first answer through, even with calls from several threads; the
      // destructor's own send then does nothing.
      if (!sent.exchange(true)) channel->try_send(boost::system::error_code{}, std::move(location));
    }
    ~Once() { send(std::nullopt); }
  };
  auto once = std::make_shared<Once>();
  once->channel = channel;
  try {
    state->handler(std::move(params), [once](std::optional<std::string> location) { once->send(std::move(location)); });
  } catch (const std::exception&) {
    once->send(std::nullopt);
  }
  // Gives up this coroutine's reference. If it were kept, a handler that dropped every copy of its
  // answer would never run ~Once, and the receive below would wait for good.
  once.reset();
  auto [error, location] = co_await channel->async_receive(as_tuple_awaitable);
  if (error) co_return std::nullopt;
  co_return location;
}

// The request handler: the method is not examined.
awaitable<Response> answer_request(const std::shared_ptr<State>& state,
                                   const bhttp::request<bhttp::string_body>& request, bool& finish) {
  std::string_view target = request.target();
  const auto question = target.find('?');
  // For "/callback?code=x", `question` is 9, so the path is "/callback" and the query "code=x".
  // With no "?", find gives npos and substr takes the whole target.
  std::string_view path = target.substr(0, question);
  if (path.empty()) path = "/";
  if (path != "/callback") co_return empty_response(bhttp::status::not_found);
  if (state->handled.load()) co_return empty_response(bhttp::status::not_found);

  const std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  std::optional<std::string> location = co_await ask_handler(state, decode_query(query));
  // No location leaves `handled` unset, so a stray request does not use up the attempt and a later
  // callback can still succeed.
  if (!location) co_return empty_response(bhttp::status::not_found);

  bool expected = false;
  // Two callbacks can both pass the earlier check while their handlers run. The exchange lets one
  // of them win; the other gets 404 even though it has a location.
  if (!state->handled.compare_exchange_strong(expected, true)) co_return empty_response(bhttp::status::not_found);
  // Set before the header check, so an unusable location also ends the listener, with 502 as the
  // answer.
  finish = true;
  if (!is_header_value(*location)) {
    logger()->warn("loopback redirect response malformed: invalid header value");
    co_return empty_response(bhttp::status::bad_gateway);
  }
  Response response = empty_response(bhttp::status::found);
  response.set(bhttp::field::location, *location);
  co_return response;
}

// One connection: one request, one answer, then closed.
awaitable<void> serve_connection(std::shared_ptr<State> state, tcp::socket socket) {
  bool finish = false;
  {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    stream.expires_after(state->limits.request_head);
    auto [error, read] = co_await bhttp::async_read_header(stream, buffer, parser, as_tuple_awaitable);
    // A request without a body is complete once its head is parsed, so there is nothing more to
    // read. Otherwise the deadline starts afresh, and head and body may take up to request_head
    // each.
    if (!error && !parser.is_done()) {
      stream.expires_after(state->limits.request_head);
      std::tie(error, read) = co_await bhttp::async_read(stream, buffer, parser, as_tuple_awaitable);
    }
    if (!error) {
      stream.expires_never();
      Response response = co_await answer_request(state, parser.get(), finish);
      stream.expires_after(state->limits.request_head);
      std::tie(error, read) = co_await bhttp::async_write(stream, response, as_tuple_awaitable);
    }
    if (error) logger()->debug("loopback connection ended: {}", error.message());
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
  }
  // stop() touches state owned by the listener's strand, so it is posted rather than called. The
  // connection is already closed here, so this stop cannot cut off the answer.
  if (finish) asio::post(state->strand, [state] { state->stop(); });  // the shutdown message
  state->permits.try_send(boost::system::error_code{});               // the permit back
}

// The accept loop, on the strand.
awaitable<void> serve_until(std::shared_ptr<State> state) {
  for (;;) {
    if (state->stopping) co_return;
    // Taking the permit before accepting caps the connections served at once: with all 32 default
    // permits out, the loop waits here and new clients stay in the system's backlog.
    auto [no_permit] = co_await state->permits.async_receive(as_tuple_awaitable);
    if (no_permit || state->stopping) co_return;
    auto [error, socket] = co_await state->acceptor.async_accept(asio::make_strand(state->context), as_tuple_awaitable);
    if (error) {
      if (!state->stopping) logger()->warn("loopback accept failed: {}", error.message());
      state->permits.try_send(boost::system::error_code{});
      co_return;
    }
    asio::co_spawn(socket.get_executor(), serve_connection(state, std::move(socket)), asio::detached);
  }
}

}  // namespace

void ListenerTask::cancel() {
  auto state = state_;
  // Shared with the posted work, since the wait below can give up after five seconds and the work
  // must still have a promise to fulfil.
  auto closed = std::make_shared<std::promise<void>>();
  auto closed_future = closed->get_future();
  asio::post(state->strand, [state, closed] {
    state->stop();
    closed->set_value();
  });
  // From one of the context's own threads the strand may need this very thread.
  if (!state->context.get_executor().running_in_this_thread()) {
    closed_future.wait_for(std::chrono::seconds(5));
  }
}

void ListenerTask::wait() const {
  std::unique_lock lock(state_->done_mutex);
  state_->done_changed.wait(lock, [&] { return state_->done; });
}

bool ListenerTask::finished() const {
  std::lock_guard lock(state_->done_mutex);
  return state_->done;
}

std::shared_ptr<ListenerTask> serve_one(asio::io_context& context, ListeningSocket socket, CallbackHandler handler,
                                        ServeLimits limits) {
  auto state = std::make_shared<State>(context, std::move(handler), limits);
  // If the context drops the posted work without running it, the last reference closes the
  // descriptor.
  auto owned = std::make_shared<ListeningSocket>(std::move(socket));
  asio::post(state->strand, [state, owned] {
    boost::system::error_code error;
    const int fd = owned->release();
    state->acceptor.assign(tcp::v4(), fd, error);
    if (error) {
      logger()->error("loopback listener adopt failed: {}", error.message());
      ::close(fd);
      state->stopping = true;
      state->mark_finished();
      return;
    }
    if (state->stopping) {  // cancelled before it started
      state->stop();
      state->mark_finished();
      return;
    }
    for (std::size_t i = 0; i < state->limits.connections; ++i) state->permits.try_send(boost::system::error_code{});
    state->timer.expires_after(state->limits.serve);
    state->timer.async_wait([state](boost::system::error_code error) {
      // stop() cancels the timer, which brings this handler here with an error. The flag catches a
      // timer that had already expired when stop() ran.
      if (error || state->stopping) return;
      state->timed_out = true;
      state->stop();
    });
    asio::co_spawn(state->strand, serve_until(state), [state](std::exception_ptr) {
      if (state->timed_out) {
        logger()->info("loopback callback timed out after {}s; releasing the port", state->limits.serve.count());
      }
      // Needed when an accept failed, as nothing has closed the socket yet. The task is marked
      // finished only afterwards, so wait() returns with the socket closed.
      state->stop();
      state->mark_finished();
    });
  });
  return std::make_shared<ListenerTask>(state);
}

}  // namespace orvex::loopback
