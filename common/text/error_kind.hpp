#pragma once
#include <string>
#include <string_view>

namespace orvex {

// The kinds that prefix the error texts the front end must tell apart.
enum class ErrorKind { credential_missing, unsupported_credential, url_not_allowed, not_ready, transport };

std::string_view error_kind_name(ErrorKind kind);

// "<kind>: <message>", the one shape of a kind-prefixed error text.
std::string kind_error(ErrorKind kind, std::string_view message);

}  // namespace orvex
