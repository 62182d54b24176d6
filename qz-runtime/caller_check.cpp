/*
 * Judges a request by its headers and body and answers with the first refusal that applies, or
 * with nothing when it may go on. The constructor builds the two accepted Host values once; refuse
 * then tests Host, Origin, access key and content type in that order, so a wrong host gives 421
 * whatever else is wrong.
 */
#include "caller_check.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <strings.h>
#include <array>

#include "text/quote.hpp"

namespace qz {

namespace {

constexpr std::string_view k_app_origin = "orvex://localhost";
constexpr std::string_view k_key_header = "X-Qz-Access-Key";

bool same_name(std::string_view a, std::string_view b) {
  // The sizes are compared first because strncasecmp over a.size() characters would accept a mere
  // prefix of b, and could read past a shorter one.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "application/json", in any case, with or without parameters such as a charset.
bool is_json(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value; "Application/JSON ;
  // charset=utf-8" is cut and trimmed to "Application/JSON".
  return same_name(trim(content_type.substr(0, content_type.find(';'))), "application/json");
}

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view text) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace

CallerCheck::CallerCheck(const std::string& bind, std::uint16_t port, std::string access_key)
    : own_host_((bind.find(':') != std::string::npos ? "[" + bind + "]" : bind) + ":" + std::to_string(port)),
      localhost_("localhost:" + std::to_string(port)),
      access_key_(std::move(access_key)) {}

// Compares digests of equal length in constant time, so neither the key's content
// nor its length shows in how long a wrong guess takes.
bool CallerCheck::has_key(const orvex::http::Request& request) const {
  const Digest expected = sha256(access_key_);
  bool sent = false;
  bool all_match = true;
  for (const auto& [name, value] : request.headers) {
    if (!same_name(name, k_key_header)) continue;
    sent = true;
    const Digest given = sha256(value);
    // Every key header sent must match, so a right key next to a wrong one is refused. The
    // comparison stands left of the && so that it runs for each header even after a mismatch.
    all_match = (CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0) && all_match;
  }
  return sent && all_match;
}

std::optional<Refusal> CallerCheck::refuse(const orvex::http::Request& request) const {
  std::size_t hosts = 0;
  std::string host;
  for (const auto& [name, value] : request.headers) {
    if (!same_name(name, "Host")) continue;
    ++hosts;
    // Keeps the last value, which is used only once the count shows it was the sole one.
    host = value;
  }
  if (hosts == 0) return Refusal{421, "refused: the request has no Host header"};
  if (hosts > 1) return Refusal{421, "refused: the request has more than one Host header"};
  // The port is part of both accepted values, so "localhost" alone is refused.
  if (!same_name(host, own_host_) && !same_name(host, localhost_)) {
    return Refusal{421, "refused: the Host header " + orvex::text::quoted(host) + " does not name this runtime"};
  }

  for (const auto& [name, value] : request.headers) {
    // A request without an Origin passes; one that is sent must equal the app's exactly, case
    // included.
    if (same_name(name, "Origin") && value != k_app_origin) {
      return Refusal{403, "refused: requests from origin " + orvex::text::quoted(value) + " are not accepted"};
    }
  }

  if (!access_key_.empty() && !has_key(request)) {
    return Refusal{401, "refused: missing or wrong X-Qz-Access-Key"};
  }

  // A body must be declared as JSON: a browser sends a cross-site form or a plain
  // text body without asking first, but never application/json.
  bool typed = false;
  for (const auto& [name, value] : request.headers) {
    if (!same_name(name, "Content-Type")) continue;
    typed = true;
    // With an empty body a type other than JSON is refused only for POST: a GET marked text/plain
    // passes, an empty POST so marked does not.
    if (!is_json(value) && (!request.body.empty() || request.method == "POST")) {
      return Refusal{415,
                     "unsupported media type " + orvex::text::quoted(value) + ": send the body as application/json"};
    }
  }
  if (!typed && !request.body.empty()) {
    return Refusal{415, "missing Content-Type: send the body as application/json"};
  }
  return std::nullopt;
}

}  // namespace qz
