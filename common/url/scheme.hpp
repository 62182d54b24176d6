// The special schemes (ftp, file, http, https, ws, wss) and their default
// ports. The parser decides a scheme's kind once, so later checks are an
// integer compare.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvex::url::detail {

enum class SchemeKind : std::uint8_t { not_special, ftp, file, http, https, ws, wss };

// `scheme` is already lower-cased.
SchemeKind scheme_kind(std::string_view scheme);

constexpr bool is_special(SchemeKind kind) { return kind != SchemeKind::not_special; }

// The default port of a special scheme; none for "file" and every other scheme.
constexpr std::optional<std::uint16_t> default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::ftp: return 21;
    case SchemeKind::http:
    case SchemeKind::ws: return 80;
    case SchemeKind::https:
    case SchemeKind::wss: return 443;
    case SchemeKind::file:
    case SchemeKind::not_special: break;
  }
  return std::nullopt;
}

}  // namespace orvex::url::detail
