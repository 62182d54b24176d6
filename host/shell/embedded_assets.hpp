#pragma once
#include <cstddef>
#include <span>
#include <string_view>

// Defined in the source that orvex_embed generates at build time.
namespace orvex::shell {

struct EmbeddedAsset {
  std::string_view path;    // "/index.html", "/assets/onb-onboarding-<hash>.js", …
  std::string_view brotli;  // the file, compressed
  std::size_t size;         // its size once decompressed
};

std::span<const EmbeddedAsset> embedded_assets();

// Base64 of the SHA-256 of the entry module script.
std::string_view entry_script_digest();

// Host files embedded as they are.
extern const std::string_view page_api_script;      // the page's bridge, injected at document start
extern const std::string_view window_icon_png;      // the default window and status icon
extern const std::string_view permission_manifest;  // what the page may call (JSON)

}  // namespace orvex::shell
