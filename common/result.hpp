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

}  // namespace orvex
