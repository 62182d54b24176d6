// libFuzzer target for the URL parser. Any input must parse or fail cleanly,
// and a parsed URL's serialization must parse back to the same serialization.
// The input is split at the first newline: the first part, when it parses,
// is the base for the second, so relative resolution is fuzzed too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.hpp"
#include "url/url.hpp"

namespace {

using orvex::url::Url;

[[noreturn]] void fail(const char* what, std::string_view first, std::string_view second) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(first.size()), first.data(),
               static_cast<int>(second.size()), second.data());
  std::abort();
}

void check_round_trip(const Url& url) {
  const std::string href = url.href();
  const auto again = Url::parse(href);
  if (!again) fail("serialization does not parse", href, again.error());
  if (again->href() != href) fail("serialization changes when parsed again", href, again->href());
  if (again->origin() != url.origin()) fail("origin changes", url.origin(), again->origin());
  // The getters read component offsets into the href; offsets carried over
  // from a base must agree with those of a fresh parse.
  const auto getters = [](const Url& u) {
    return std::array{u.protocol(), u.username(), u.password(), u.host(), u.hostname(),
                      u.port(),     u.pathname(), u.search(),   u.hash(), u.query().value_or("<none>")};
  };
  if (getters(*again) != getters(url)) fail("getters change when parsed again", href, again->href());
}

void check_form_round_trip(std::string_view text) {
  const auto fields = orvex::url::parse_form_urlencoded(text);
  const std::string serialized = orvex::url::serialize_form_urlencoded(fields);
  if (orvex::url::parse_form_urlencoded(serialized) != fields)
    fail("form fields change after serializing", text, serialized);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto url = Url::parse(input)) check_round_trip(*url);

  if (const std::size_t newline = input.find('\n'); newline != std::string_view::npos) {
    if (const auto base = Url::parse(input.substr(0, newline))) {
      if (const auto url = Url::parse(input.substr(newline + 1), *base)) check_round_trip(*url);
    }
  }

  check_form_round_trip(input);
  return 0;
}
