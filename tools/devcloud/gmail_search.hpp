#pragma once
// The part of Gmail's search syntax (the list's "q") that the stand-in
// understands: after: and before:, each with Unix seconds or a YYYY/MM/DD date
// (midnight UTC), joined by spaces.
#include <cstdint>
#include <optional>
#include <string_view>

#include "result.hpp"

namespace orvex::devcloud {

struct DateBounds {
  std::optional<std::int64_t> after_ms, before_ms;
};

// The bounds of `q`, or the error text for a term it does not understand.
Result<DateBounds> parse_search(std::string_view q);

}  // namespace orvex::devcloud
