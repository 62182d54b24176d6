/*
 * Turns a decoded domain into its ASCII form or a short error text. domain_to_ascii lower-cases
 * pure ASCII input itself and hands the rest to ICU through one shared instance, opened on first
 * use. Both routes then meet the same empty and forbidden-character checks, because mapping can
 * itself produce a forbidden byte: the full-width solidus U+FF0F becomes "/".
 */
#include "url/idna.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "url/ascii.hpp"

namespace orvex::url::detail {
namespace {

struct UidnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// ICU's IDNA instance is immutable after opening, so one is shared by all threads.
const UIDNA* uts46() {
  // The initializer runs once, even when threads race for the first call. A failed open is kept as
  // null, so later calls fail too and ICU is not tried again.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
  }();
  return instance.get();
}

// ICU always reports these; URL hosts are converted with CheckHyphens and
// VerifyDnsLength off, so they are not failures here.
constexpr std::uint32_t ignored_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::expected<std::string, std::string_view> uts46_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr) return std::unexpected("IDNA unavailable");
  // ICU takes lengths as int32_t. With at most 268435455 bytes here, the buffer of four times that
  // plus 64 still fits.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 8))
    return std::unexpected("host too long");
  const auto length = static_cast<int32_t>(domain.size());
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                                   static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt gets a buffer of that
    // size plus one.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(written) + 1, '\0');
      continue;
    }
    // ICU reports rule violations in info.errors while status can still be a success, so both are
    // tested.
    if (U_FAILURE(status) || (info.errors & ~ignored_errors) != 0)
      return std::unexpected("invalid international domain name");
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return std::unexpected("invalid international domain name");
}

// Must agree with forbidden_domain in host_parser.cpp, which checks the plain names that
// append_domain writes without coming here.
bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case '#':
    case '%':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
    case ' ': return true;
    default: return c <= 0x1F || c == 0x7F;
  }
}

}  // namespace

std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // An ASCII domain only needs lower-casing; its "xn--" labels are kept as
    // written, as the conformance tests expect.
    result.assign(domain);
    lowercase_ascii_in_place(result);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return std::unexpected(converted.error());
    result = std::move(*converted);
  }
  // Mapping can remove everything: a lone soft hyphen (U+00AD) leaves an empty name.
  if (result.empty()) return std::unexpected("empty host");
  for (char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected("forbidden host code point");
  return result;
}

}  // namespace orvex::url::detail
