/*
 * Maps a lower-cased scheme to its kind. Switching on the length first leaves at most two names to
 * compare; an empty or upper-case scheme comes back as not_special.
 */
#include "url/scheme.hpp"

namespace orvex::url::detail {

SchemeKind scheme_kind(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeKind::ws;
      break;
    case 3:
      if (scheme == "ftp") return SchemeKind::ftp;
      if (scheme == "wss") return SchemeKind::wss;
      break;
    case 4:
      if (scheme == "http") return SchemeKind::http;
      if (scheme == "file") return SchemeKind::file;
      break;
    case 5:
      if (scheme == "https") return SchemeKind::https;
      break;
    default: break;
  }
  return SchemeKind::not_special;
}

}  // namespace orvex::url::detail
