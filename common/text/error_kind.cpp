/*
 * Builds error texts from a fixed name per kind: not_ready with "x" gives "not_ready: x".
 */
#include "text/error_kind.hpp"

namespace orvex {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::credential_missing: return "credential_missing";
    case ErrorKind::unsupported_credential: return "unsupported_credential";
    case ErrorKind::url_not_allowed: return "url_not_allowed";
    case ErrorKind::not_ready: return "not_ready";
    case ErrorKind::transport: return "transport";
  }
  // Reached only by a value outside the enumerators, such as a cast integer, so a prefix is still
  // returned.
  return "transport";
}

std::string kind_error(ErrorKind kind, std::string_view message) {
  std::string text(error_kind_name(kind));
  text += ": ";
  text += message;
  return text;
}

}  // namespace orvex
