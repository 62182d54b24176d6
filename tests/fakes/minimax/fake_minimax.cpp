/*
 * Plays an AI provider for tests: an HTTP server on a thread of its own that notes each request it
 * handles and sends a canned reply. The constructor starts listening and then the thread; the
 * handler passes requests to Impl::answer, which records first and only then picks a reply by key
 * and mode. The test thread reads the record through requests(), so that list is shared under a
 * mutex. The key and mode are set before the thread starts and stay unchanged, so they need no
 * lock.
 */
#include "fake_minimax.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>

#include <mutex>
#include <thread>

#include "http/server.hpp"

namespace qz::fake {
namespace json = boost::json;

struct FakeMinimax::Impl {
  std::string key;
  Mode mode;
  boost::asio::io_context context;
  // Keeps run() from returning when the context has no work left, so the thread lasts until the
  // destructor.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard{context.get_executor()};
  std::unique_ptr<orvex::http::Server> server;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<SeenRequest> seen;

  orvex::http::Response answer(const orvex::http::Request& request) {
    SeenRequest seen_request;
    seen_request.authorization = request.header("Authorization");
    json::error_code ec;
    auto body = json::parse(request.body, ec);
    // A body that is not a JSON object is still recorded, with the model and content left empty.
    if (!ec && body.is_object()) {
      const auto& o = body.get_object();
      if (auto it = o.find("model"); it != o.end() && it->value().is_string())
        seen_request.model = it->value().get_string();
      if (auto it = o.find("messages"); it != o.end() && it->value().is_array() && !it->value().get_array().empty()) {
        const auto& last = it->value().get_array().back();
        if (last.is_object() && last.get_object().contains("content") && last.get_object().at("content").is_string())
          seen_request.user_content = last.get_object().at("content").get_string();
      }
    }
    {
      // Recording comes before the key check, so a test also sees the requests that were answered
      // 401 or 500.
      std::lock_guard lock(mutex);
      seen.push_back(seen_request);
    }
    if (seen_request.authorization != "Bearer " + key) return {401, "application/json", R"({"error":"invalid key"})"};
    if (mode == Mode::server_error) return {500, "application/json", R"({"error":"overloaded"})"};
    std::string content;
    if (mode == Mode::garbage) {
      content = "I could not find anything worth noting.";
    } else {
      std::string subject;
      const auto& text = seen_request.user_content;
      if (auto at = text.find("Subject: "); at != std::string::npos) {
        auto nl = text.find('\n', at);
        // Skips the nine characters of "Subject: " and stops at the line's end. For "Subject:
        // Hi\nBody" at is 0 and nl is 11, so two characters, "Hi", are taken; without a newline
        // the rest of the text is.
        subject = text.substr(at + 9, nl == std::string::npos ? std::string::npos : nl - at - 9);
      }
      json::object reply;
      reply["people"] = json::array{json::object{{"name", "Quinn Harlow"},
                                                 {"email", "quinn.harlow@provider-seen.test"},
                                                 {"org", "Provider Seen"},
                                                 {"role", "Analyst"}}};
      reply["organisations"] = json::array{json::object{{"name", "Provider Seen"}, {"domain", "provider-seen.test"}}};
      reply["projects"] = json::array{json::object{{"title", topic}}};
      // The first fact quotes the subject line as it came in the message; the second carries a
      // quote meant to be absent from it, so a test can tell whether the caller checks quotes
      // against the source.
      reply["facts"] = json::array{json::object{{"project", topic},
                                                {"attribute", "subject line"},
                                                {"value", subject},
                                                {"text", std::string(topic) + ": subject line " + subject},
                                                {"quote", "Subject: " + subject}},
                                   json::object{{"project", topic},
                                                {"attribute", "invented"},
                                                {"value", "never"},
                                                {"text", std::string(topic) + ": an invented claim"},
                                                {"quote", invented_quote}}};
      reply["commitments"] = json::array{};
      // The JSON is wrapped in a think block and a code fence, so the caller has to dig it out
      // before parsing.
      content = "<think>Reading the message.</think>\n```json\n" + json::serialize(reply) + "\n```";
    }
    json::object message{{"role", "assistant"}, {"content", content}};
    json::object choice{{"index", 0}, {"message", message}, {"finish_reason", "stop"}};
    json::object answer{{"id", "fake-1"}, {"model", "MiniMax-M2"}, {"choices", json::array{choice}}};
    return {200, "application/json", json::serialize(answer)};
  }
};

FakeMinimax::FakeMinimax(std::string key, Mode mode) : impl_(std::make_unique<Impl>()) {
  impl_->key = std::move(key);
  impl_->mode = mode;
  auto* impl = impl_.get();
  // Port 0 lets the system choose a free port, which url() then reads back from the server. The
  // handler keeps a plain pointer to Impl, valid because the destructor joins the thread before
  // Impl is freed.
  auto server = orvex::http::Server::listen(
      impl_->context, "127.0.0.1", 0,
      [impl](orvex::http::Request request, orvex::http::Respond respond) { respond(impl->answer(request)); });
  // Thrown before the thread starts, so there is nothing to join.
  if (!server) throw std::runtime_error("fake MiniMax: " + server.error());
  impl_->server = std::move(*server);
  impl_->thread = std::thread([impl] { impl->context.run(); });
}

// The join must come after the stop, or it would wait for a run() that has no reason to end.
FakeMinimax::~FakeMinimax() {
  impl_->server->close();
  impl_->guard.reset();
  impl_->context.stop();
  impl_->thread.join();
}

std::string FakeMinimax::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->server->port()) + "/v1/chat/completions";
}

std::vector<SeenRequest> FakeMinimax::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace qz::fake
