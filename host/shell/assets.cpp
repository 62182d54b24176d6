/*
 * Answers page requests from Brotli-compressed files held in the program. serve_asset turns a
 * request path into an asset by trying a series of names, then decompresses it anew on each call,
 * since nothing is cached. The content type and the policy follow the path that matched, not the
 * one requested.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "shell/embedded_assets.hpp"

namespace orvex::shell {
namespace {

const EmbeddedAsset* find_asset(std::string_view path) {
  for (const auto& asset : embedded_assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string decompress(const EmbeddedAsset& asset) {
  std::string out(asset.size, '\0');
  // Goes in as the buffer's capacity and comes back as the decoded length, so a result shorter
  // than the recorded size is caught as well as a decoding error.
  size_t size = out.size();
  auto status = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                        &size, reinterpret_cast<uint8_t*>(out.data()));
  // The bytes were produced by our own build; a failure here means a corrupt binary.
  if (status != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) std::abort();
  return out;
}

std::string content_type_for(std::string_view path) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 9> types{{
      {".html", "text/html; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".ico", "image/x-icon"},
  }};
  // The match is case-sensitive: "/a.png" is an image, while "/a.PNG" falls through to the generic
  // type.
  for (const auto& [suffix, type] : types) {
    if (path.ends_with(suffix)) return std::string(type);
  }
  return "application/octet-stream";
}

}  // namespace

std::string content_security_policy(bool with_entry_digest) {
  std::string script_src = "'self'";
  // With digest D the source list becomes 'self' 'sha256-D'; the quotes are part of the policy's
  // syntax.
  if (with_entry_digest) {
    script_src += " 'sha256-";
    script_src += entry_script_digest();
    script_src += "'";
  }
  // Directives in name order, each with its exact source list.
  const std::array<std::pair<std::string_view, std::string>, 9> directives{{
      {"connect-src", "'self' ipc: http://ipc.localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-ancestors", "'none'"},
      {"img-src", "'self' data:"},
      {"object-src", "'none'"},
      {"script-src", script_src},
      {"style-src", "'self' 'unsafe-inline'"},
  }};
  std::string policy;
  for (const auto& [name, sources] : directives) {
    if (!policy.empty()) policy += "; ";
    policy += name;
    policy += ' ';
    policy += sources;
  }
  return policy;
}

ServedAsset serve_asset(std::string_view request_path) {
  std::string path(request_path.empty() ? "/" : request_path);
  const EmbeddedAsset* asset = find_asset(path);
  // For "/settings" the names tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". A missing "/x.js" ends there too, so it is answered with the application's HTML
  // rather than an error.
  if (!asset) asset = find_asset(path + ".html");
  if (!asset) asset = find_asset(path + (path.ends_with('/') ? "" : "/") + "index.html");
  if (!asset) asset = find_asset("/index.html");
  if (!asset) std::abort();  // the build guarantees index.html

  ServedAsset served{std::string(asset->path), decompress(*asset), content_type_for(asset->path), std::nullopt};
  if (served.path.ends_with(".html")) {
    // Compares the matched path, so a client-side route that fell back to "/index.html" gets the
    // digest too.
    served.content_security_policy = content_security_policy(served.path == "/index.html");
  }
  return served;
}

}  // namespace orvex::shell
