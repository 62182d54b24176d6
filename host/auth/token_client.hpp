#pragma once
// A small buffered HTTP client for the sign-in's two token exchanges: one
// libcurl handle reused for both, redirects never followed, the host's
// transport policy applied (net/transport_policy.hpp: no proxy for loopback,
// the extra CA file of ORVEX_EXTRA_CA_FILE trusted for loopback hosts only).
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace orvex::auth {

struct PostFailure {
  enum class Stage {
    send,
    body
  } stage;             // before the response head, or while reading the body
  std::string message; // the client's text
};

// Ends every token exchange in progress, and any started later, at libcurl's next progress
// report (the application is exiting).
void abort_token_exchanges();

class TokenClient {
public:
  // Fails with the client's error text.
  static std::expected<TokenClient, std::string> create();
  TokenClient(TokenClient &&) noexcept;
  TokenClient &operator=(TokenClient &&) noexcept;
  ~TokenClient();

  // POSTs `body` with the given content type and answers the whole response
  // body as text, whatever the status.
  std::expected<std::string, PostFailure> post(const std::string &url,
                                               std::string_view content_type,
                                               const std::string &body);

private:
  struct Impl;
  explicit TokenClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace orvex::auth
