#include "net/http_transfer.hpp"

#include <curl/curl.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "net/chunk_event.hpp"
#include "net/transport_policy.hpp"
#include "result.hpp"
#include "text/utf8.hpp"
#include "url/url.hpp"

namespace orvex::net {
namespace json = boost::json;
namespace {

std::atomic<bool> g_abort_all{false};

struct Transfer {
  Transfer(const EventSink& sink, const std::atomic<bool>* cancel) : sink(sink), cancel(cancel) {}
  const EventSink& sink;
  const std::atomic<bool>* cancel;
  long status = 0;
  // Header names in order of first appearance, each with its values in order received.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  bool started = false;
  bool in_body = false;

  void start() {
    if (started) return;
    started = true;
    json::array pairs;
    for (const auto& [name, values] : headers) {
      for (const auto& value : values) pairs.push_back(json::array{json::string(name), json::string(value)});
    }
    json::object data;
    data["status"] = status;
    data["headers"] = std::move(pairs);
    json::object event;
    event["event"] = "started";
    event["data"] = std::move(data);
    sink(json::serialize(event));
  }

  void on_header_line(std::string_view line) {
    if (started) return;  // trailers after the body
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) {
      // The end of a head: the final one is "started" at once, before any body byte (a slow
      // body, or a reset after the head, must not hold it back); an interim 1xx head is not.
      if (status >= 200) start();
      return;
    }
    if (line.starts_with("HTTP/")) {
      // A new response head (after a 1xx, or the first): forget earlier headers.
      headers.clear();
      auto space = line.find(' ');
      status = space == std::string_view::npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    auto existing =
        std::find_if(headers.begin(), headers.end(), [&](const auto& entry) { return entry.first == name; });
    if (existing == headers.end()) {
      headers.push_back({std::move(name), {text::repair_utf8(value)}});
    } else {
      existing->second.push_back(text::repair_utf8(value));
    }
  }

  void on_body(std::string_view bytes) {
    start();  // a response without a head line (never for HTTP/1.0 and later)
    sink(chunk_event(bytes));
  }

  static size_t header_callback(char* data, size_t size, size_t count, void* self) {
    static_cast<Transfer*>(self)->on_header_line(std::string_view(data, size * count));
    return size * count;
  }
  bool abandoned() const { return g_abort_all.load() || (cancel && cancel->load()); }

  static size_t write_callback(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    // Checked here as well as in the progress callback: while a fast body keeps arriving,
    // libcurl hands over several megabytes between two progress calls, and encoding them
    // for a page that is gone held up the app's exit by seconds. Taking fewer bytes than
    // offered ends the transfer.
    if (transfer->abandoned()) return 0;
    transfer->on_body(std::string_view(data, size * count));
    return size * count;
  }
  static int progress_callback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(self)->abandoned() ? 1 : 0;
  }
};

bool is_token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

void abort_transfers() { g_abort_all.store(true); }

bool is_field_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) { return is_token_char(c); });
}

bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

bool is_method_token(std::string_view method) { return is_field_name(method); }

Result<void> perform(const HttpRequest& request, const EventSink& sink, const std::atomic<bool>* cancel) {
  auto target = url::Url::parse(request.url);
  if (!target) return std::unexpected("invalid URL: " + target.error());
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected("could not create an HTTP client");
  struct Cleanup {
    CURL* curl;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }
  } cleanup{curl};

  Transfer transfer(sink, cancel);
  char error_buffer[CURL_ERROR_SIZE] = {};
  apply_transfer_basics(curl, request.url, error_buffer);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024);  // fewer, larger chunk events
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::header_callback);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::write_callback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::progress_callback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CurlList connect_to = apply_transport_policy(curl, *target, request.to_runtime);

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    std::string line = name + (value.empty() ? ";" : ": " + value);
    cleanup.headers = curl_slist_append(cleanup.headers, line.c_str());
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "content-type") has_content_type = true;
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    // libcurl would label a body as a form; the request says what it is, or nothing.
    if (!has_content_type) cleanup.headers = curl_slist_append(cleanup.headers, "Content-Type:");
    cleanup.headers = curl_slist_append(cleanup.headers, "Expect:");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, cleanup.headers);

  CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK) {
    std::string message = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
    if (result == CURLE_ABORTED_BY_CALLBACK || (result == CURLE_WRITE_ERROR && transfer.abandoned()))
      message = "request cancelled";
    if (!transfer.started) return std::unexpected(message);
    json::object data;
    data["message"] = message;
    json::object event;
    event["event"] = "error";
    event["data"] = std::move(data);
    sink(json::serialize(event));
    return {};
  }
  transfer.start();  // an empty body: the head still arrives
  sink(R"({"event":"finished"})");
  return {};
}

}  // namespace orvex::net
