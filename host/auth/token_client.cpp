/*
 * Sends the token requests through one reused libcurl handle and collects the whole reply in
 * memory. post() sets its options anew on each call, lets the callbacks fill a local Received, and
 * turns a failure into a stage and a message. A process-wide flag, polled through the progress
 * callback, ends transfers in any client.
 */
#include "auth/token_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>

#include "net/transport_policy.hpp"
#include "result.hpp"

namespace orvex::auth {
namespace {

std::atomic<bool> g_abort_all{false};

// A nonzero result makes libcurl abort the transfer. Nothing sets the flag back, so later
// transfers end too.
int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return g_abort_all.load() ? 1 : 0; }

struct Received {
  bool head = false;
  std::string body;

  static size_t on_header(char*, size_t size, size_t count, void* self) {
    // The first header line is enough to mark the head as begun, which later tells a body failure
    // from a send failure.
    static_cast<Received*>(self)->head = true;
    return size * count;
  }
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    static_cast<Received*>(self)->body.append(data, size * count);
    return size * count;
  }
};

}  // namespace

void abort_token_exchanges() { g_abort_all.store(true); }

struct TokenClient::Impl {
  CURL* curl = nullptr;
  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
  }
};

TokenClient::TokenClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TokenClient::TokenClient(TokenClient&&) noexcept = default;
TokenClient& TokenClient::operator=(TokenClient&&) noexcept = default;
TokenClient::~TokenClient() = default;

Result<TokenClient> TokenClient::create() {
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (!impl->curl) return std::unexpected("could not create an HTTP client");
  return TokenClient(std::move(impl));
}

std::expected<std::string, PostFailure> TokenClient::post(const std::string& url, std::string_view content_type,
                                                          const std::string& body) {
  CURL* curl = impl_->curl;
  // Clears the last call's options, some of which point at locals that no longer exist; open
  // connections are kept for reuse.
  curl_easy_reset(curl);
  Received received;
  char error_buffer[CURL_ERROR_SIZE] = {};
  const std::string content_type_line = "Content-Type: " + std::string(content_type);
  curl_slist* headers = curl_slist_append(nullptr, content_type_line.c_str());
  headers = curl_slist_append(headers, "Accept: application/json");
  // An empty Expect header stops libcurl from asking for "100 Continue" before larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  net::apply_transfer_basics(curl, url, error_buffer);
  // Progress reports are off by default, and without them the abort flag would never be read.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Received::on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Received::on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  // Declared here so that the list lives until the transfer is over, because libcurl reads it
  // without copying it.
  net::CurlList connect_to(nullptr, &curl_slist_free_all);
  if (auto target = url::Url::parse(url)) connect_to = net::apply_transport_policy(curl, *target);
  const CURLcode result = curl_easy_perform(curl);
  curl_slist_free_all(headers);
  if (result != CURLE_OK) {
    std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
    return std::unexpected(PostFailure{received.head ? PostFailure::Stage::body : PostFailure::Stage::send, message});
  }
  return std::move(received.body);
}

}  // namespace orvex::auth
