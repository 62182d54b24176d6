#pragma once
#include <expected>
#include <string>
#include <utility>

namespace orvex {

// What can fail: a value, or the exact error text that crosses to the caller (for a command,
// to the page). The one result type of the host, the tools and common/. [[nodiscard]]: a
// failure dropped on the floor does not compile under -Werror; ignore one on purpose with a
// (void) cast and a comment saying why.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result() = default;
  Result(Base result) : Base(std::move(result)) {}
};

// Equal when both hold equal values or equal errors. Spelled out because for two results
// libstdc++ 12 picks std::expected's comparison with a plain value, and recurses; a template
// on both sides, so that a plain value still compares as std::expected does.
template <typename T>
bool operator==(const Result<T>& a, const Result<T>& b) {
  return static_cast<const std::expected<T, std::string>&>(a) == static_cast<const std::expected<T, std::string>&>(b);
}

}  // namespace orvex
