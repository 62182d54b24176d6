#pragma once
#include <string_view>

// What a page may not set on a request, as the Fetch standard rules for browsers: headers
// that describe the connection, the message framing or the browser itself, and methods
// that echo or tunnel. Both the credentialed fetch and the direct HTTP facility refuse them.
namespace orvex::net {

// CONNECT, TRACE and TRACK, in any letter case.
bool is_forbidden_method(std::string_view method);

// A forbidden request-header name (any letter case; every "Proxy-" and "Sec-" name), or a
// method-override header ("X-HTTP-Method", "X-HTTP-Method-Override", "X-Method-Override")
// whose value names a forbidden method.
bool is_forbidden_header(std::string_view name, std::string_view value);

}  // namespace orvex::net
