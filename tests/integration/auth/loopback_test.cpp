// The loopback callback listener on real sockets: a real HTTP/1.1 client (or a
// raw TCP one where the test needs a silent or half-open connection) against
// the listener.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "async/worker_pool.hpp"
#include "auth/loopback/listener.hpp"
#include "http/client.hpp"
#include "log/logging.hpp"

namespace orvex::loopback {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view k_landing = "https://cloud.test/authorized";

// A TCP connection that sends only what the test writes.
class RawClient {
 public:
  // Connects at once but keeps a failure in connect_error_ instead of asserting, because
  // refuses_connections() counts on the connection being turned down. The error is copied from
  // errno right after connect(), before another system call can change it.
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect_error_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    // Reads give up after 20 s, so a listener that neither answers nor closes cannot hang the test
    // run.
    timeval generous{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
  }
  ~RawClient() { close(); }
  // The destructor closes fd_, so a copy would close the same descriptor number twice, and by then
  // the number may belong to another socket.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int connect_error() const { return connect_error_; }
  void send(std::string_view bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Resetting fd_ to -1 lets a test hang up early; the destructor then finds nothing to close.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Reads until the peer closes; "" when it closed without a word.
  std::string read_all() {
    std::string out;
    char buffer[4096];
    for (;;) {
      // Zero is the peer's close, a negative value an error or the 20 s timeout. Both end the
      // loop, and the bytes read so far are returned.
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, std::size_t(n));
    }
    return out;
  }
  // Whether anything arrives within `window` (a check that something does NOT
  // happen).
  bool quiet_for(std::chrono::milliseconds window) {
    // The window goes into the microseconds field alone, so 500 ms becomes 500000; it has to stay
    // below one second, the limit of that field.
    timeval short_wait{0, static_cast<suseconds_t>(window.count() * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &short_wait, sizeof short_wait);
    char byte;
    // MSG_PEEK leaves the byte in the socket's queue, so a later read_all() still gets the answer
    // from its first character.
    const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK);
    timeval generous{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
    // Only the timeout counts as quiet. Data gives 1 and a peer that closed gives 0, and both
    // return false.
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

 private:
  int fd_ = -1;
  int connect_error_ = 0;
};

// ECONNREFUSED is what loopback gives when no socket listens on the port; any other outcome,
// success included, is false. The temporary client closes its connection when the expression ends.
bool refuses_connections(std::uint16_t port) { return RawClient(port).connect_error() == ECONNREFUSED; }

// Collects what the "loopback" logger writes.
class LogCapture {
 public:
  // stream_ is declared before sink_ because the sink keeps a reference to it. Create the capture
  // before start(): spdlog does not lock the list of sinks while a logger writes.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_)) {
    logger_ = log::get("loopback");
    logger_->sinks().push_back(sink_);
  }
  // The sink is found by pointer and taken out, since the logger can outlive this object and would
  // otherwise write to a destroyed stream.
  ~LogCapture() { std::erase(logger_->sinks(), sink_); }
  std::string text() {
    // Call this after task->wait(): str() reads the stream without holding the sink's lock.
    sink_->flush();
    return stream_.str();
  }

 private:
  std::ostringstream stream_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The handler of these tests: "state=good" is the attempt's answer, anything
// else is not.
struct Handler {
  // Guards calls, which the listener's threads append to while the test's thread counts.
  std::mutex mutex;
  std::vector<CallbackParams> calls;
  std::string location = std::string(k_landing);

  // The returned function holds a pointer to this Handler, so the Handler has to live for as long
  // as the listener may call it.
  CallbackHandler callback() {
    return [this](CallbackParams params, Answer answer) {
      bool good = false;
      {
        std::lock_guard lock(mutex);
        // Decided before the next line moves params away.
        good = params.contains("state") && params.at("state") == "good";
        calls.push_back(std::move(params));
      }
      // Runs after the lock is released, so whatever answering sets off never waits on this mutex.
      // A location leads to a redirect and ends the listener; nullopt leads to a 404 and the
      // listener goes on.
      answer(good ? std::optional<std::string>(location) : std::nullopt);
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

class LoopbackListener : public ::testing::Test {
 protected:
  std::shared_ptr<ListenerTask> start(CallbackHandler handler, ServeLimits limits = {}) {
    auto socket = bind();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return the task.
    EXPECT_TRUE(socket.has_value()) << socket.error();
    // Read before the socket is moved into serve_one(); get() and the port checks use it.
    port = socket->port();
    return serve_one(pool.context(), std::move(*socket), std::move(handler), limits);
  }
  http::ClientResponse get(std::string target, std::string method = "GET", std::string body = {}) {
    http::ClientRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.body = std::move(body);
    if (!request.body.empty()) request.content_type = "application/x-www-form-urlencoded";
    auto response = http::send("127.0.0.1", port, request, 20s);
    // A failed request is recorded here and an empty response returned, so the caller's own checks
    // still run.
    EXPECT_TRUE(response.has_value()) << response.error();
    return response.value_or(http::ClientResponse{});
  }

  WorkerPool pool{2};
  std::uint16_t port = 0;
};

TEST_F(LoopbackListener, BindsLoopbackWithASystemPort) {
  auto first = bind();
  // Bound while the first socket is still held; had that one been released, the system could hand
  // out the same port again.
  auto second = bind();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->port(), 0);
  EXPECT_NE(first->port(), second->port());
}

TEST_F(LoopbackListener, AnswersEverythingButTheCallbackWith404AndKeepsListening) {
  Handler handler;
  auto task = start(handler.callback());
  struct Case {
    std::string method, target;
  };
  // Near misses: the path is matched whole and with its case, so "/callback/extra" and "/Callback"
  // fail even with a good state. The last two have the right path but not the state the handler
  // wants.
  for (const Case& c : std::vector<Case>{{"GET", "/"},
                                         {"GET", "/favicon.ico"},
                                         {"GET", "/callback/extra?state=good"},
                                         {"GET", "/Callback?state=good"},
                                         {"HEAD", "/other"},
                                         {"GET", "/callback?state=wrong&code=c"},
                                         {"GET", "/callback"}}) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto response = get(c.target, c.method);
    EXPECT_EQ(response.status, 404u);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("Connection"), "close");
    EXPECT_EQ(response.header("Location"), "");
    EXPECT_EQ(response.header("Content-Type"), "");
  }
  EXPECT_FALSE(task->finished());
  // Only the two "/callback" requests reached the handler, with their query
  // decoded.
  ASSERT_EQ(handler.count(), 2u);
  // Read without the mutex: the handler stores each call before it answers, and get() has returned
  // for every request.
  EXPECT_EQ(handler.calls[0], (CallbackParams{{"state", "wrong"}, {"code", "c"}}));
  EXPECT_EQ(handler.calls[1], CallbackParams{});

  // The real callback still works afterwards, and ends the listener.
  auto response = get("/callback?state=good&code=abc");
  EXPECT_EQ(response.status, 302u);
  EXPECT_EQ(response.header("Location"), k_landing);
  EXPECT_EQ(response.header("Connection"), "close");
  EXPECT_EQ(response.body, "");
  // The client can have its 302 before the port is closed, so the check for refusal comes after
  // the listener has ended.
  task->wait();
  EXPECT_TRUE(refuses_connections(port));
}

TEST_F(LoopbackListener, PostCallbackIsTreatedLikeGet) {
  Handler handler;
  auto task = start(handler.callback());
  auto response = get("/callback?state=good&code=abc", "POST", "ignored=body");
  EXPECT_EQ(response.status, 302u);
  EXPECT_EQ(response.header("Location"), k_landing);
  task->wait();
  EXPECT_TRUE(refuses_connections(port));
}

TEST_F(LoopbackListener, QueryDecodingKeepsTheLastOfRepeatedNames) {
  EXPECT_EQ(decode_query(""), CallbackParams{});
  // The second "a" replaces the first, "+" turns into a space, "%2F%3D" into "/=", and a name
  // without "=" gets an empty value.
  EXPECT_EQ(decode_query("a=1&a=2&b=x+y&c=%2F%3D&d"),
            (CallbackParams{{"a", "2"}, {"b", "x y"}, {"c", "/="}, {"d", ""}}));
}

TEST_F(LoopbackListener, TwoValidCallbacksAtOnceGetOne302AndOne404) {
  // Both requests reach the handler before either is answered, so only the
  // handled flag decides between them.
  std::mutex mutex;
  std::condition_variable both_in;
  int arrived = 0;
  auto task = start([&](CallbackParams, Answer answer) {
    // Each call waits on a thread of its own, because two calls blocked inside the handler could
    // hold both workers of the pool.
    std::thread([&, answer] {
      std::unique_lock lock(mutex);
      ++arrived;
      both_in.notify_all();
      // The first call sees arrived at 1 and sleeps; the second makes it 2, wakes the first and
      // passes straight through.
      both_in.wait(lock, [&] { return arrived == 2; });
      // The other thread needs the mutex to leave its wait. From here on this thread uses only its
      // own copy of answer, not the test's locals.
      lock.unlock();
      answer(std::string(k_landing));
    }).detach();
  });
  // launch::async is needed: a deferred first request would run alone inside first.get() and wait
  // for a second that had not been sent.
  auto first = std::async(std::launch::async, [&] { return get("/callback?state=good&code=c"); });
  auto second = std::async(std::launch::async, [&] { return get("/callback?state=good&code=c"); });
  std::vector<unsigned> statuses{first.get().status, second.get().status};
  // Either request may win, so the order is taken out before comparing.
  std::sort(statuses.begin(), statuses.end());
  EXPECT_EQ(statuses, (std::vector<unsigned>{302, 404}));
  task->wait();
  EXPECT_TRUE(refuses_connections(port));
}

TEST_F(LoopbackListener, AnUnusableLocationIsAnswered502) {
  LogCapture log;
  Handler handler;
  // Copied as it stands, the line break would end the Location header and begin a Set-Cookie
  // header of its own.
  handler.location = "https://cloud.test/\r\nSet-Cookie: x=y";
  auto task = start(handler.callback());
  auto response = get("/callback?state=good");
  EXPECT_EQ(response.status, 502u);
  EXPECT_EQ(response.header("Set-Cookie"), "");
  EXPECT_EQ(response.header("Connection"), "close");
  // The 502 ends the listener just as a 302 does; without that, this wait would last until the
  // serve limit.
  task->wait();
  EXPECT_NE(log.text().find("loopback redirect response malformed:"), std::string::npos);
}

TEST_F(LoopbackListener, CancellingClosesThePortAtOnce) {
  Handler handler;
  auto task = start(handler.callback());
  EXPECT_EQ(get("/").status, 404u);
  task->cancel();
  // No wait() comes before this check, so the port has to be closed by the time cancel() returns.
  EXPECT_TRUE(refuses_connections(port));
  task->wait();
  task->cancel();  // again: nothing happens
}

TEST_F(LoopbackListener, DropsAClientThatSendsNoRequestHead) {
  Handler handler;
  ServeLimits limits;
  limits.request_head = 300ms;
  auto task = start(handler.callback(), limits);
  // The second text names a valid callback but lacks the blank line that ends a request head, so
  // the handler must not see it.
  for (std::string_view sent :
       {std::string_view(""), std::string_view("GET /callback?state=good HTTP/1.1\r\nHost: x")}) {
    SCOPED_TRACE(sent);
    RawClient silent(port);
    ASSERT_EQ(silent.connect_error(), 0);
    if (!sent.empty()) silent.send(sent);
    EXPECT_EQ(silent.read_all(),
              "");  // closed by the listener without an answer
  }
  EXPECT_EQ(handler.count(), 0u);
  // Dropping a client costs only that connection; the listener itself goes on.
  EXPECT_FALSE(task->finished());
  task->cancel();
}

TEST_F(LoopbackListener, ThirtyTwoSilentClientsHoldEveryPermit) {
  Handler handler;
  auto task = start(handler.callback());  // the real limits: 32 connections, 30 s per head
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 32; ++i) {
    silent.push_back(std::make_unique<RawClient>(port));
    ASSERT_EQ(silent.back()->connect_error(), 0);
  }
  // The 33rd connects (the system queues it) and sends its request, but is not
  // served.
  RawClient waiting(port);
  ASSERT_EQ(waiting.connect_error(), 0);
  waiting.send("GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Half a second is far below the 30 s head limit, so no permit can come back by timeout during
  // the check.
  EXPECT_TRUE(waiting.quiet_for(500ms));
  // One permit comes back: the waiting client is served.
  silent.front()->close();
  // read_all() can wait for the end of the stream because the listener closes the connection after
  // its answer.
  EXPECT_TRUE(waiting.read_all().starts_with("HTTP/1.1 404 Not Found\r\n"));
  task->cancel();
}

TEST_F(LoopbackListener, ReleasesThePortWhenTheServeLimitRunsOut) {
  LogCapture log;
  Handler handler;
  ServeLimits limits;
  limits.serve = 1s;
  auto task = start(handler.callback(), limits);
  // Not a callback, so the listener goes on and only the serve limit can end the wait below.
  EXPECT_EQ(get("/").status, 404u);
  task->wait();
  EXPECT_TRUE(refuses_connections(port));
  EXPECT_NE(log.text().find("loopback callback timed out after 1s; releasing the port"), std::string::npos)
      << log.text();
}

}  // namespace
}  // namespace orvex::loopback
