// The credentialed fetch against real loopback servers: what goes out, and the event
// stream that comes back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "net/platform_fetch.hpp"
#include "result.hpp"

namespace orvex::net {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

// Opened once; waiting on it is bounded so that a fault shows as a failed expectation, not
// a hung test.
class Gate {
 public:
  // The flag is set under the mutex and stays set, so an open() that comes before wait() is not
  // lost: the predicate is already true and the waiter returns at once.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether the gate was opened (rather than the bound running out).
  bool wait() {
    // The predicate covers spurious wakeups as well as an early open(). If twenty seconds pass
    // with the gate still shut, the result is false and the server carries on regardless, which
    // lets a test fail on an expectation.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers each connection with scripted bytes; optionally waits at a gate and sends more,
// and optionally resets the connection after them.
class ScriptedServer {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back. The socket is
  // already listening when the constructor returns, so a client may connect at once and wait in
  // the backlog until serve() accepts it. The thread starts last, when the members it reads have
  // their values. A gate is borrowed, not owned, and has to outlive the server.
  ScriptedServer(std::string response, bool reset_after = false, Gate* gate = nullptr, std::string after_gate = {})
      : response_(std::move(response)), reset_(reset_after), gate_(gate), after_gate_(std::move(after_gate)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes a blocked accept fail, which is how serve() learns to return.
  // The join then keeps the members alive until the thread has stopped using them. A thread still
  // waiting at a gate holds this up until the gate opens or its bound runs out.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Hands out a copy taken under the lock, because the serving thread may be appending at the same
  // moment. The copy does not grow afterwards, so a test calls this again to see later requests.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Whether the last wait at the gate ended because the gate opened.
  bool gate_opened() const { return gate_opened_; }

 private:
  // Serves connections one after another on a single thread: read one whole request, record it,
  // answer, close. A connection held at the gate therefore keeps the next one waiting in the
  // backlog.
  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      char buffer[4096];
      // npos means that the end of the head has not been seen yet, so the total length of the
      // request is still unknown.
      std::size_t wanted = std::string::npos;
      while (wanted == std::string::npos || request.size() < wanted) {
        ssize_t n = ::read(connection, buffer, sizeof buffer);
        // A peer that closes early, or a read error, ends the reading. Whatever arrived by then is
        // still recorded and answered.
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
        if (auto end = request.find("\r\n\r\n"); end != std::string::npos && wanted == std::string::npos) {
          std::size_t body = 0;
          // The name is matched with exactly this spelling, and only inside the head, so the same
          // text in a body cannot change the length. The 16 skips "Content-Length: " itself.
          if (auto at = request.find("Content-Length: "); at != std::string::npos && at < end) {
            body = std::stoul(request.substr(at + 16));
          }
          // The 4 is the blank line's "\r\n\r\n". With the head ending at offset 100 and a body of
          // 7 bytes such as {"a":1}, reading goes on until 111 bytes are in. Without a length
          // header the request ends with its head.
          wanted = end + 4 + body;
        }
      }
      {
        // Recorded before the answer is written, so a test that has seen the response is sure to
        // find the request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      (void)!::write(connection, response_.data(), response_.size());
      if (gate_) {
        // Stored before the remaining bytes or the reset go out, so the value is settled by the
        // time the client sees the transfer end.
        gate_opened_ = gate_->wait();
        (void)!::write(connection, after_gate_.data(), after_gate_.size());
      }
      if (reset_) {
        linger hard{1, 0};  // close with RST: the peer sees a reset, not an end
        ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
      }
      ::close(connection);
    }
  }

  std::string response_;
  bool reset_;
  Gate* gate_;
  std::string after_gate_;
  // Atomic because the serving thread writes it while the test thread reads it through
  // gate_opened().
  std::atomic<bool> gate_opened_{false};
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// A chunk event carries its bytes as padded base64.
std::string from_base64(std::string_view text) {
  // Four characters of base64 make three bytes, so this is the full size with the padding still
  // counted as data.
  std::string bytes(text.size() / 4 * 3, '\0');
  // EVP_DecodeBlock does not subtract padding from the length it returns: the padded positions
  // come out as zero bytes that have to be cut off afterwards.
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  // Bad input turns into a marked text instead of an exception, so the comparison in the test
  // fails and shows what was received.
  if (length < 0 || text.size() % 4 != 0) return "<not base64: " + std::string(text) + ">";
  // For "hello world" the text is "aGVsbG8gd29ybGQ=": 16 characters decode to 12 bytes, and one
  // "=" takes that to 11. "body" is "Ym9keQ==", which decodes to 6 bytes and loses 2.
  bytes.resize(static_cast<std::size_t>(length) - (text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0));
  return bytes;
}

// What one transfer left behind: the result of the call itself and the parsed events in the order
// they came. The two are separate because a transfer that fails after its head reports an "error"
// event while the outcome is still a success.
struct Fetched {
  Result<void> outcome;
  std::vector<json::value> events;
  // Joins the decoded chunks in order, so the result does not depend on how the body was cut up on
  // its way.
  std::string body() const {
    std::string text;
    for (const auto& event : events) {
      if (event.at("event") == "chunk") {
        text += from_base64(event.at("data").at("base64").as_string());
      }
    }
    return text;
  }
  // A run of chunks counts as one entry, since the number of chunks depends on how the reads fall:
  // started, chunk, chunk, finished becomes started, chunk, finished. Other kinds are kept even
  // when repeated, so a doubled "finished" would show.
  std::vector<std::string> kinds() const {
    std::vector<std::string> names;
    for (const auto& event : events) {
      std::string name(event.at("event").as_string());
      if (names.empty() || name != "chunk" || names.back() != "chunk") names.push_back(name);
    }
    return names;
  }
};

// Stored secrets for these tests: "ai" holds an x-api-key credential with a canary token.
constexpr std::string_view k_canary = "CANARY-7f3e-do-not-leak";
// The first callback knows the name "ai" and answers nullopt for other names, which is what makes
// "session" a missing credential in the refusal tests. The empty scheme means that the token
// stands alone in the header value. The token is spelled out again inside the JSON, so it has to
// be changed together with k_canary, or the leak checks would search for the wrong text.
SecretAccess secrets() {
  return {[](std::string_view name) -> Result<std::optional<std::string>> {
            if (name == "ai") {
              return R"({"kind":"bearer","token":"CANARY-7f3e-do-not-leak","header":"x-api-key","scheme":""})";
            }
            return std::nullopt;
          },
          [](std::string_view) { return std::optional<std::string>(); }};
}

// Runs a credentialed fetch to its end and gathers its events. The defaults describe a host
// without a running runtime, so a credential aimed at a loopback URL is refused unless the test
// passes a port. Parsing inside the callback also checks that every event is a complete JSON text
// by itself.
Fetched fetch(FetchRequest request, std::uint16_t runtime_port = 0, std::string_view access_key = {}) {
  Fetched fetched;
  fetched.outcome = run_platform_fetch(request, RuntimeAccess{runtime_port, access_key}, secrets(),
                                       [&](std::string event) { fetched.events.push_back(json::parse(event)); });
  return fetched;
}

// The direct facility's transfer: the request as it leaves the host, no URL rule.
Fetched perform_direct(HttpRequest request, const std::function<void(const json::value&)>& on_event = {}) {
  Fetched fetched;
  fetched.outcome = perform(request, [&](std::string text) {
    fetched.events.push_back(json::parse(text));
    // Called after the event is stored and while the transfer is still running, so a test can
    // react in the middle of it, for instance by opening a gate. The default is an empty function,
    // hence the check.
    if (on_event) on_event(fetched.events.back());
  });
  return fetched;
}

// Sets (or, with none, removes) environment variables for one scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::vector<std::pair<std::string, std::optional<std::string>>> values) {
    for (auto& [name, value] : values) {
      // The old value is copied straight away, because the pointer from getenv may no longer be
      // valid once the environment changes.
      const char* before = std::getenv(name.c_str());
      // nullopt records that the variable did not exist, which is different from an empty value:
      // the destructor removes the first and sets the second.
      saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // Puts back the values found at construction, so an inner scope returns to what the outer scope
  // had set and not to the environment of the process at its start.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::string lowercase_copy(std::string text) {
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The search moves on by one character after a match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view part) {
  std::size_t found = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
  return found;
}

TEST(FetchStream, StreamsStatusHeadersAndBody) {
  // The headers are mixed on purpose: two spellings of one name with another header between them,
  // and a byte, 0xE9, that is not valid UTF-8 here. The "!" also ends the hex escape; a letter
  // from a to f in its place would be read as part of it.
  ScriptedServer server(
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nSet-Cookie: a=1\r\nX-One: 1\r\nset-cookie: b=2\r\n"
      "X-Text: caf\xe9!\r\n\r\nhello world");
  auto fetched = fetch({server.url("/x"), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  EXPECT_EQ(fetched.kinds(), (std::vector<std::string>{"started", "chunk", "finished"}));
  EXPECT_EQ(fetched.body(), "hello world");
  const auto& started = fetched.events.front();
  // Compared as text because equality of JSON objects ignores the order of their keys. rfind with
  // position 0 makes this a check of the prefix.
  EXPECT_EQ(json::serialize(started).rfind(R"({"event":"started","data":{"status":200,"headers":[)", 0), 0u);
  // Names come out in lower case, and repeated names stand together at the place of the first, as
  // separate pairs: "b=2" was sent after X-One but is listed before it. The invalid byte becomes
  // U+FFFD, which keeps the event valid JSON.
  EXPECT_EQ(started.at("data").at("headers"),
            json::parse(R"([["content-length","11"],["set-cookie","a=1"],["set-cookie","b=2"],["x-one","1"],)"
                        R"(["x-text","caf\ufffd!"]])"));
  EXPECT_EQ(json::serialize(fetched.events.back()), R"({"event":"finished"})");
}

TEST(FetchStream, RedirectsAreHandedOverNotFollowed) {
  ScriptedServer server("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n");
  auto fetched = fetch({server.url(), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome);
  EXPECT_EQ(fetched.kinds(), (std::vector<std::string>{"started", "finished"}));
  EXPECT_EQ(fetched.events.front().at("data").at("status"), 302);
  // Location comes first because it was sent first; sorting by name would have put content-length
  // there.
  EXPECT_EQ(fetched.events.front().at("data").at("headers").at(0), json::parse(R"(["location","/elsewhere"])"));
  // A followed redirect would have come back to this same server as a second request, since the
  // Location is relative.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchStream, AResetMidBodyEndsWithAnErrorEventAndTheCommandSucceeds) {
  // The head promises 100000 bytes and 12 are sent, so the transfer cannot pass for complete when
  // the reset arrives.
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\npartial body", /*reset_after=*/true);
  auto fetched = fetch({server.url(), std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  // A lower bound, because a reset may discard bytes that were not read yet: the sequence is valid
  // with a chunk in the middle or without one.
  ASSERT_GE(fetched.kinds().size(), 2u);
  EXPECT_EQ(fetched.kinds().front(), "started");
  EXPECT_EQ(fetched.kinds().back(), "error");
  EXPECT_FALSE(fetched.events.back().at("data").at("message").as_string().empty());
}

// A cancelled (or, at exit, abandoned) transfer stops at the next chunk, not at the next
// progress call: a fast body would otherwise be read and encoded to its end first.
TEST(FetchStream, ACancelledTransferSendsNoChunkAfterTheCancel) {
  // 16 MiB, far more than one chunk holds, so plenty of body is still to come when the first chunk
  // sets the flag.
  const std::size_t size = 16u << 20;
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                        std::string(size, 'a'));
  std::atomic<bool> cancel{false};
  // Kept as a plain list and not through Fetched::kinds(), which would merge a second chunk into
  // the first and hide the very thing this test looks for.
  std::vector<std::string> kinds;
  std::string last;
  auto outcome = perform(
      {server.url(), "GET", {}, std::nullopt},
      [&](std::string text) {
        auto event = json::parse(text);
        kinds.emplace_back(event.at("event").as_string());
        last = text;
        // The flag goes up inside the callback, while the transfer is in progress, so the next
        // piece of the body is already too late.
        if (kinds.back() == "chunk") cancel = true;
      },
      &cancel);
  // A cancel after the head is reported like any other late failure: the call succeeds and the
  // last event is the error.
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(kinds, (std::vector<std::string>{"started", "chunk", "error"}));
  EXPECT_EQ(last, R"({"event":"error","data":{"message":"request cancelled"}})");
}

TEST(FetchStream, TheCredentialReplacesThePagesHeaderAndNothingIsAdded) {
  ScriptedServer server("HTTP/1.1 204 No Content\r\n\r\n");
  ScriptedServer runtime("HTTP/1.1 204 No Content\r\n\r\n");
  // The runtime's port is passed along because a credential for a loopback URL is accepted only
  // when it goes to the runtime. The page's header differs from the stored one in case, so the
  // replacement has to compare names without regard to case.
  auto fetched =
      fetch({runtime.url("/api/act"), "POST", {{"X-Api-Key", "from-page"}, {"x-trace", "a\tb"}}, R"({"a":1})", "ai"},
            runtime.port());
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
  const std::string request = runtime.requests().at(0);
  EXPECT_EQ(request.rfind("POST /api/act HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("x-api-key: CANARY-7f3e-do-not-leak\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("from-page"), std::string::npos) << request;
  // A tab is allowed inside a header value and has to arrive unchanged, unlike the line feed that
  // the next test expects to be refused.
  EXPECT_NE(request.find("x-trace: a\tb\r\n"), std::string::npos) << request;
  // The page gave a body but no type for it, and none may be made up on the way out.
  EXPECT_EQ(request.find("Content-Type"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\n\r\n{\"a\":1}"), std::string::npos) << request;
}

TEST(FetchStream, RefusalsComeBeforeAnythingIsSentAndNeverQuoteSecrets) {
  ScriptedServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  struct Case {
    FetchRequest request;
    std::string error;
  };
  // Every case has one flaw, and the expected text shows which rule caught it. A bad value is
  // reported by its header's name and never quoted. "session" is not stored, yet on the loopback
  // URL it gives "runtime not running": the URL rule is applied before the credential is looked
  // up. On the https URL that rule passes and the missing credential shows. "track" in lower case
  // shows that methods are refused in any case.
  const Case cases[] = {
      {{server.url(), std::nullopt, {{"x-bad", "line\nfeed SECRET-VALUE"}}, std::nullopt, std::nullopt},
       R"(transport: invalid value for header "x-bad")"},
      {{server.url(), std::nullopt, {{"bad name", "v"}}, std::nullopt, std::nullopt},
       R"(transport: invalid header name "bad name")"},
      {{server.url(), "GE T", {}, std::nullopt, std::nullopt}, "transport: bad method"},
      {{server.url(), std::nullopt, {}, std::nullopt, "session"}, "url_not_allowed: runtime not running"},
      {{server.url(), std::nullopt, {}, std::nullopt, "ai"}, "url_not_allowed: runtime not running"},
      {{"https://api.anthropic.com/v1/messages", std::nullopt, {}, std::nullopt, "session"},
       R"(credential_missing: no stored credential "session")"},
      // What the Fetch standard forbids a page to set.
      {{server.url(), std::nullopt, {{"Host", "evil.example"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "Host")"},
      {{server.url(), "POST", {{"content-length", "0"}}, "smuggled", std::nullopt},
       R"(transport: forbidden header name "content-length")"},
      {{server.url(), std::nullopt, {{"Transfer-Encoding", "chunked"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "Transfer-Encoding")"},
      {{server.url(), std::nullopt, {{"Connection", "keep-alive"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "Connection")"},
      {{server.url(), std::nullopt, {{"Proxy-Authorization", "Basic SECRET-VALUE"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "Proxy-Authorization")"},
      {{server.url(), std::nullopt, {{"Sec-Fetch-Site", "none"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "Sec-Fetch-Site")"},
      {{server.url(), std::nullopt, {{"X-HTTP-Method-Override", "TRACE"}}, std::nullopt, std::nullopt},
       R"(transport: forbidden header name "X-HTTP-Method-Override")"},
      {{server.url(), "TRACE", {}, std::nullopt, std::nullopt}, R"(transport: forbidden method "TRACE")"},
      {{server.url(), "track", {}, std::nullopt, std::nullopt}, R"(transport: forbidden method "track")"},
      {{server.url(), "CONNECT", {}, std::nullopt, std::nullopt}, R"(transport: forbidden method "CONNECT")"},
  };
  for (const auto& c : cases) {
    auto fetched = fetch(c.request);
    ASSERT_FALSE(fetched.outcome) << c.error;
    EXPECT_EQ(fetched.outcome.error(), c.error);
    // A refusal comes back in the outcome alone; not even "started" has been sent.
    EXPECT_TRUE(fetched.events.empty());
    EXPECT_EQ(fetched.outcome.error().find("SECRET-VALUE"), std::string::npos);
    EXPECT_EQ(fetched.outcome.error().find(k_canary), std::string::npos);
  }
  // All the loopback cases aim at this one server, so an empty record covers them together.
  EXPECT_TRUE(server.requests().empty());
}

TEST(FetchStream, AConnectionFailureBeforeTheHeadIsATransportError) {
  std::uint16_t closed_port;
  {
    // Made only to obtain a port number. Its destructor closes the listener, which leaves a port
    // where a connection is refused.
    ScriptedServer gone("");
    closed_port = gone.port();
  }
  auto fetched =
      fetch({"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::nullopt, {}, std::nullopt, std::nullopt});
  ASSERT_FALSE(fetched.outcome);
  // Before the head there is no event stream to carry an error, so the failure is the outcome
  // itself. After the head, as in the reset test, it is an event.
  EXPECT_TRUE(fetched.outcome.error().starts_with("transport: ")) << fetched.outcome.error();
  EXPECT_TRUE(fetched.events.empty());
}

// "started" leaves with the response head: the server sends the head, then waits until the
// host has told the page, then sends the body or resets the connection.
TEST(FetchStream, StartedGoesOutWithTheHeadNotWithTheFirstBodyByte) {
  // The interim 100 comes first so that a host which reports the first head it sees would show
  // status 100 and lack X-Final.
  const std::string head = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Final: yes\r\n\r\n";
  struct Case {
    const char* name;
    bool reset;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"a slow body", false, {"started", "chunk", "finished"}},
      {"a reset after the head", true, {"started", "error"}},
  };
  for (const auto& c : cases) {
    for (const bool credentialed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (credentialed ? " (credentialed fetch)" : " (direct transfer)"));
      // Declared before the server, so that it is destroyed after the server's thread has been
      // joined.
      Gate gate;
      ScriptedServer server(head, c.reset, &gate, c.reset ? "" : "body");
      Fetched fetched;
      auto on_event = [&](const json::value& event) {
        // If the host held "started" back until the first body byte, both sides would wait for
        // each other until the gate's bound ran out, and gate_opened() would then be false.
        if (event.at("event") == "started") gate.open();
      };
      if (credentialed) {
        // Called directly because fetch() has no hook for events as they arrive. The server plays
        // the runtime here, since its own port is passed as the runtime's.
        fetched.outcome = run_platform_fetch({server.url("/api/x"), std::nullopt, {}, std::nullopt, "ai"},
                                             RuntimeAccess{server.port(), {}}, secrets(), [&](std::string text) {
                                               fetched.events.push_back(json::parse(text));
                                               on_event(fetched.events.back());
                                             });
      } else {
        fetched = perform_direct({server.url(), "GET", {}, std::nullopt}, on_event);
      }
      ASSERT_TRUE(fetched.outcome) << fetched.outcome.error();
      EXPECT_TRUE(server.gate_opened()) << "the body was held back until \"started\" and it never came";
      EXPECT_EQ(fetched.kinds(), c.kinds);
      ASSERT_FALSE(fetched.events.empty());
      const auto& started = fetched.events.front().at("data");
      EXPECT_EQ(started.at("status"), 200);  // the final head, not the interim 100
      EXPECT_EQ(started.at("headers"), json::parse(R"([["content-length","4"],["x-final","yes"]])"));
      if (!c.reset) {
        EXPECT_EQ(fetched.body(), "body");
      }
    }
  }
}

// Whatever reaches the runtime's port carries the runtime's access key, in place of the
// page's own; nothing else gets it, and no error text repeats it.
TEST(FetchStream, TheRuntimesAccessKeyGoesToTheRuntimesPortOnly) {
  constexpr std::string_view key = "ACCESS-KEY-4c1d-never-echoed";
  ScriptedServer runtime("HTTP/1.1 204 No Content\r\n\r\n");
  ScriptedServer other("HTTP/1.1 204 No Content\r\n\r\n");
  // The page's spelling is in lower case and the host's is "X-Qz-Access-Key", so the exact header
  // line tells which of the two was sent.
  const Headers from_page{{"x-qz-access-key", "from-page"}};
  const auto port = std::to_string(runtime.port());
  struct Case {
    std::string url;
    std::optional<std::string> credential;
    std::string_view key;
    ScriptedServer* reaches;
    const char* expected_header;  // the access-key header line the server sees
  };
  const Case cases[] = {
      {runtime.url("/api/a"), "ai", key, &runtime, "X-Qz-Access-Key: ACCESS-KEY-4c1d-never-echoed\r\n"},
      {runtime.url("/api/b"), std::nullopt, key, &runtime, "X-Qz-Access-Key: ACCESS-KEY-4c1d-never-echoed\r\n"},
      {"http://localhost:" + port + "/api/c", "ai", key, &runtime, "X-Qz-Access-Key: ACCESS-KEY-4c1d-never-echoed\r\n"},
      {runtime.url("/api/d"), "ai", "", &runtime, "x-qz-access-key: from-page\r\n"},  // no key: nothing added
      {other.url("/elsewhere"), std::nullopt, key, &other, "x-qz-access-key: from-page\r\n"},
  };
  for (const auto& c : cases) {
    // The cases share their servers, so each one is measured against the count before it: the
    // runtime receives four requests in all, the other server one.
    const auto before = c.reaches->requests().size();
    auto fetched = fetch({c.url, std::nullopt, from_page, std::nullopt, c.credential}, runtime.port(), c.key);
    ASSERT_TRUE(fetched.outcome) << c.url << ": " << fetched.outcome.error();
    ASSERT_EQ(c.reaches->requests().size(), before + 1) << c.url;
    const std::string request = c.reaches->requests().back();
    EXPECT_EQ(count(request, c.expected_header), 1u) << request;
    // Counted without regard to case to catch a header that was added beside the page's own and
    // not in its place: that would give 2 here while the exact line above was still found once.
    EXPECT_EQ(count(lowercase_copy(request), "x-qz-access-key:"), 1u) << request;
  }
  for (const auto& request : other.requests()) EXPECT_EQ(request.find(key), std::string::npos) << request;

  // The runtime's port with nothing listening: the error does not repeat the key.
  std::uint16_t gone_port;
  {
    ScriptedServer gone("");
    gone_port = gone.port();
  }
  // The closed port is also passed as the runtime's, so this request is one that would carry the
  // key. With another port the check would prove nothing.
  auto failed = fetch({"http://127.0.0.1:" + std::to_string(gone_port) + "/", std::nullopt, {}, std::nullopt, "ai"},
                      gone_port, key);
  ASSERT_FALSE(failed.outcome);
  EXPECT_EQ(failed.outcome.error().find(key), std::string::npos) << failed.outcome.error();
}

// A recording listener stands in for a proxy named by the environment: loopback requests
// never reach it (they would carry the runtime's key and the credential in the clear).
TEST(FetchStream, LoopbackNeverGoesThroughAProxy) {
  // The 502 marks its answers: a status of 502 came through the proxy, a 204 from the runtime.
  ScriptedServer proxy("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
  ScriptedServer runtime("HTTP/1.1 204 No Content\r\n\r\n");
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // The no_proxy variables are removed because an exemption for loopback already set on the
  // machine would let the test pass without the host's own rule.
  ScopedEnv env({{"http_proxy", proxy_url},
                 {"https_proxy", proxy_url},
                 {"ALL_PROXY", proxy_url},
                 {"all_proxy", proxy_url},
                 {"no_proxy", std::nullopt},
                 {"NO_PROXY", std::nullopt}});
  const auto port = std::to_string(runtime.port());
  for (const std::string& url : {runtime.url("/api/view"), "http://localhost:" + port + "/api/view"}) {
    auto fetched = fetch({url, std::nullopt, {}, std::nullopt, "ai"}, runtime.port(), "ACCESS-KEY");
    ASSERT_TRUE(fetched.outcome) << url << ": " << fetched.outcome.error();
    EXPECT_EQ(fetched.events.front().at("data").at("status"), 204) << url;
  }
  EXPECT_EQ(runtime.requests().size(), 2u);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(proxy.requests().empty()) << proxy.requests().front();

  // The variables are honoured elsewhere: a host that is not loopback goes to the proxy.
  auto proxied = perform_direct({"http://orvex-proxy-check.invalid/", "GET", {}, std::nullopt});
  ASSERT_TRUE(proxied.outcome) << proxied.outcome.error();
  EXPECT_EQ(proxied.events.front().at("data").at("status"), 502);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy receives the full URL in the request line, where a server would see just the path.
  EXPECT_EQ(proxy.requests().front().rfind("GET http://orvex-proxy-check.invalid/ HTTP/1.1\r\n", 0), 0u);
}

// Listens on [::1] at a given port and counts the connections it accepts.
class Ipv6Squatter {
 public:
  explicit Ipv6Squatter(std::uint16_t port) {
    listener_ = ::socket(AF_INET6, SOCK_STREAM, 0);
    // Keeps the socket to IPv6 alone, so it does not contend with the IPv4 listener that holds the
    // same port number.
    int only = 1;
    ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    // Fails on a machine without IPv6 loopback, or when the port is taken there. No thread is
    // started then, and the test skips itself.
    listening_ =
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 8) == 0;
    if (listening_) thread_ = std::thread([this] { serve(); });
  }
  ~Ipv6Squatter() {
    // After an explicit stop() the thread is no longer joinable, so it is not stopped twice. For
    // the same reason stop() may be called once only, and only while listening() is true.
    if (thread_.joinable()) stop();
    ::close(listener_);
  }
  bool listening() const { return listening_; }
  // Ends the squat: one last connection of its own wakes the accepting thread, which
  // stops there. Answers how many connections came before it.
  int stop() {
    // Set before the waking connection is made: serve() looks at the flag after each accept, and
    // if it were still false there, the thread would go back to accept and the join would not
    // return.
    stopping_ = true;
    int waker = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    ::connect(waker, reinterpret_cast<sockaddr*>(&address), sizeof address);
    thread_.join();
    ::close(waker);
    // The waker counted itself, so with no other visitor accepted_ is 1 and the answer is 0.
    return accepted_ - 1;
  }

 private:
  void serve() {
    for (;;) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      ++accepted_;
      ::close(connection);  // an empty answer: a fetch that reached here fails
      if (stopping_) return;
    }
  }
  int listener_ = -1;
  bool listening_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST(FetchStream, LoopbackNamesConnectTo127001NotToWhoeverHoldsIpv6) {
  ScriptedServer runtime("HTTP/1.1 204 No Content\r\n\r\n");
  // The same port number on [::1], so that a host which tried IPv6 first for "localhost" would
  // land here and not at the runtime.
  Ipv6Squatter squatter(runtime.port());
  if (!squatter.listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const auto port = std::to_string(runtime.port());
  struct Case {
    std::string url;
    std::optional<std::string> credential;
    std::uint16_t runtime_port;
  };
  // The second URL names the IPv6 address outright and still has to reach the IPv4 listener,
  // because its port is the runtime's. The third has no runtime at all, so the rule for
  // "localhost" cannot depend on one.
  const Case cases[] = {
      {"http://localhost:" + port + "/api/view", "ai", runtime.port()},  // the runtime, by name
      {"http://[::1]:" + port + "/api/view", "ai", runtime.port()},      // its port on any loopback name
      {"http://localhost:" + port + "/page", std::nullopt, 0},           // "localhost" is 127.0.0.1 for every request
  };
  for (const auto& c : cases) {
    auto fetched = fetch({c.url, std::nullopt, {}, std::nullopt, c.credential}, c.runtime_port, "ACCESS-KEY");
    ASSERT_TRUE(fetched.outcome) << c.url << ": " << fetched.outcome.error();
    EXPECT_EQ(fetched.events.front().at("data").at("status"), 204) << c.url;
  }
  EXPECT_EQ(runtime.requests().size(), 3u);
  // Only the address connected to is changed. The name in the request stays as the page wrote it,
  // in either of the two forms used above.
  for (const auto& request : runtime.requests()) {
    EXPECT_TRUE(request.find("\r\nHost: localhost:" + port + "\r\n") != std::string::npos ||
                request.find("\r\nHost: [::1]:" + port + "\r\n") != std::string::npos)
        << "the Host header stays the URL's: " << request;
  }
  // Catches a host that tries IPv6 first and then falls back: its fetches could still succeed, but
  // the attempt would be counted here.
  EXPECT_EQ(squatter.stop(), 0);
}

// A throwaway certificate authority and one server certificate for 127.0.0.1 and 127.0.0.2,
// made with the openssl command; the servers are `openssl s_server` on each address. The
// extra authority is trusted for a loopback name only: 127.0.0.2 stands for any other host.
TEST(FetchStream, TheExtraCertificateAuthorityIsTrustedForLoopbackOnly) {
  // The process id keeps test runs at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("orvex-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string d = dir.string();
  const std::string make =
      "cd " + d +
      " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
      "-subj /CN=orvex-test-ca -keyout ca.key -out ca.pem 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=127.0.0.1 "
      "-keyout server.key -out server.csr 2>/dev/null && "
      "printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile san.ext "
      "-out server.pem 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);

  // One free port number, released again at once, serves both addresses.
  std::uint16_t port;
  {
    ScriptedServer probe("");
    port = probe.port();
  }
  // Cleans up from a destructor so that a failed ASSERT, which returns from the test early, leaves
  // no server running. The processes are ended and reaped before the directory with their key
  // files is removed.
  struct Servers {
    std::vector<pid_t> pids;
    fs::path dir;
    ~Servers() {
      for (const pid_t pid : pids) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
      fs::remove_all(dir);
    }
  } servers{{}, dir};
  for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
    const pid_t server = fork();
    if (server == 0) {
      const std::string accept = std::string(address) + ":" + std::to_string(port);
      execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
             (d + "/server.pem").c_str(), "-key", (d + "/server.key").c_str(), "-www", nullptr);
      // Reached only when openssl could not be started. _exit ends the child without running the
      // destructors and exit handlers it inherited, so it cannot go on as a second copy of the
      // test.
      _exit(127);
    }
    // Recorded right after the fork, so the destructor covers this child even if a later step
    // fails.
    servers.pids.push_back(server);
  }
  ScopedEnv env({{"ORVEX_EXTRA_CA_FILE", d + "/ca.pem"}});
  // Retries only while s_server is not listening yet.
  auto until_listening = [](const std::function<Fetched()>& attempt) {
    Fetched fetched;
    // At most 100 tries with 50 ms between them, about five seconds of waiting on top of the
    // attempts themselves.
    for (int tries = 0; tries < 100; ++tries) {
      fetched = attempt();
      // "onnect" matches both "Connect" and "connect". A success or another kind of error, such as
      // a refused certificate, ends the loop at once and is returned as it is.
      if (fetched.outcome || fetched.outcome.error().find("onnect") == std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return fetched;
  };
  const std::string port_text = std::to_string(port);
  auto loopback = until_listening([&] {
    return fetch({"https://127.0.0.1:" + port_text + "/", std::nullopt, {}, std::nullopt, std::nullopt});
  });
  EXPECT_TRUE(loopback.outcome) << loopback.outcome.error();
  if (loopback.outcome) {
    EXPECT_EQ(loopback.events.front().at("data").at("status"), 200);
  }

  auto other_host = until_listening([&] {
    return perform_direct({"https://127.0.0.2:" + port_text + "/", "GET", {}, std::nullopt});
  });
  ASSERT_FALSE(other_host.outcome);
  // The text has to mention the certificate, since a server that never came up would also give a
  // failed outcome.
  EXPECT_NE(other_host.outcome.error().find("certificate"), std::string::npos) << other_host.outcome.error();

  {
    // Shows that the first fetch succeeded because of the extra authority and not through the
    // machine's own trust store. It also requires the variable to be looked at again for a later
    // fetch, as the same process has already used the file.
    ScopedEnv unset({{"ORVEX_EXTRA_CA_FILE", std::nullopt}});
    auto untrusted = fetch({"https://127.0.0.1:" + port_text + "/", std::nullopt, {}, std::nullopt, std::nullopt});
    ASSERT_FALSE(untrusted.outcome);
    EXPECT_TRUE(untrusted.outcome.error().starts_with("transport: ")) << untrusted.outcome.error();
  }
}

}  // namespace
}  // namespace orvex::net
