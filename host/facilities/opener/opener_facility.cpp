#include "facilities/opener/opener_facility.hpp"

#include "facilities/http/allow_list.hpp"
#include "result.hpp"
#include "text/quote.hpp"

namespace orvex::facilities {

Result<void> open_url(std::string_view url, std::span<const std::string> patterns, const OpenUri& open_uri) {
  auto target = allowed_url(url, patterns);
  if (!target) return std::unexpected("opener: not allowed to open " + text::quoted(url));
  return open_uri(target->href());  // what was checked is what is opened
}

}  // namespace orvex::facilities
