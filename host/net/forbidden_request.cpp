/*
 * Tells which methods and headers a request may not carry. Both public checks lowercase their
 * input first and compare it with lowercase constants. is_forbidden_header calls
 * is_forbidden_method for override headers, so a method refused directly is also refused when
 * named in such a header.
 */
#include "net/forbidden_request.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace orvex::net {
namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold.
std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Entries must be lowercase, since they are compared with a lowercased name. The array size has to
// change along with the list.
constexpr std::array<std::string_view, 21> k_forbidden_names = {
    "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
    "connection",     "content-length",  "cookie",                         "cookie2",
    "date",           "dnt",             "expect",                         "host",
    "keep-alive",     "origin",          "referer",                        "set-cookie",
    "te",             "trailer",         "transfer-encoding",              "upgrade",
    "via",
};

constexpr std::array<std::string_view, 3> k_method_overrides = {"x-http-method", "x-http-method-override",
                                                                 "x-method-override"};

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool is_forbidden_method(std::string_view method) {
  const std::string lower = lowercase(method);
  return lower == "connect" || lower == "trace" || lower == "track";
}

bool is_forbidden_header(std::string_view name, std::string_view value) {
  const std::string lower = lowercase(name);
  if (lower.starts_with("proxy-") || lower.starts_with("sec-")) return true;
  if (std::find(k_forbidden_names.begin(), k_forbidden_names.end(), lower) != k_forbidden_names.end()) return true;
  // Any other header is allowed whatever its value; only override headers go on to have it read.
  if (std::find(k_method_overrides.begin(), k_method_overrides.end(), lower) == k_method_overrides.end()) return false;
  // The value is a comma-separated list of methods; one forbidden method forbids the header.
  while (!value.empty()) {
    const auto comma = value.find(',');
    // With no comma, substr(0, npos) takes the whole rest. For "GET, TRACE" the first pass tests
    // "GET", the second trims " TRACE" and returns true.
    if (is_forbidden_method(trimmed(value.substr(0, comma)))) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace orvex::net
