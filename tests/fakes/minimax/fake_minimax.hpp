#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qz::fake {

enum class Mode {
  answer,        // a reply with one fact quoted from the message and one invented
  server_error,  // HTTP 500
  garbage,       // HTTP 200 whose reply holds no JSON
};

struct SeenRequest {
  std::string authorization;
  std::string model;
  std::string user_content;
};

// Serves POST /v1/chat/completions on 127.0.0.1 from a thread of its own. Requests
// whose Authorization is not "Bearer <key>" get 401.
class FakeMinimax {
 public:
  FakeMinimax(std::string key, Mode mode = Mode::answer);
  ~FakeMinimax();
  FakeMinimax(const FakeMinimax&) = delete;
  FakeMinimax& operator=(const FakeMinimax&) = delete;

  std::string url() const;
  std::vector<SeenRequest> requests() const;

  // What the answer mode quotes, and what it invents.
  static constexpr const char* invented_quote = "This sentence was never written by anyone.";
  static constexpr const char* topic = "Provider topic";

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qz::fake
