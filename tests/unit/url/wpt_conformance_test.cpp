// The URL Standard's own conformance data (tests/data/wpt-url/), run case by
// case. Every case is expected to pass except the few listed below with the
// reason they cannot; the pass rate is printed.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using orvex::url::Url;

boost::json::array load_cases(const std::string& file_name) {
  const std::string path = std::string(ORVEX_SOURCE_DIR) + "/tests/data/wpt-url/" + file_name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str()).as_array();
}

std::string describe(const boost::json::object& test_case) { return boost::json::serialize(test_case); }

// Debian 12's ICU 72 carries the IDNA mapping table of Unicode 15.0; these
// cases expect the table of Unicode 15.1, which dropped the IDNA2003-era
// exceptions: U+180E and U+206B are ignored there (disallowed in 15.0),
// U+04C0, U+2F868 and U+2183 are mapped (disallowed in 15.0), and U+1E9E maps
// to U+00DF (to "ss" in 15.0).
const std::set<std::string> idna_data_newer_than_icu = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",     "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

// Compares one urltestdata.json case; returns the mismatches (empty if it passes).
std::vector<std::string> check_url_case(const boost::json::object& test_case) {
  std::vector<std::string> mismatches;
  const std::string input(test_case.at("input").as_string());
  std::optional<Url> base;
  if (const auto* base_text = test_case.if_contains("base"); base_text && base_text->is_string()) {
    auto parsed_base = Url::parse(std::string_view(base_text->as_string()));
    if (!parsed_base) {
      // A base that does not parse makes the whole parse fail.
      if (!test_case.contains("failure")) mismatches.push_back("base failed: " + parsed_base.error());
      return mismatches;
    }
    base = std::move(*parsed_base);
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (test_case.contains("failure")) {
    if (url) mismatches.push_back("expected failure, got " + url->href());
    return mismatches;
  }
  if (!url) {
    mismatches.push_back("unexpected failure: " + url.error());
    return mismatches;
  }
  const auto expect = [&](const char* field, const std::string& actual) {
    const auto* expected = test_case.if_contains(field);
    if (expected == nullptr) return;  // e.g. "origin" is absent for some cases
    if (std::string_view(expected->as_string()) != actual)
      mismatches.push_back(std::string(field) + ": expected \"" + std::string(expected->as_string()) + "\", got \"" +
                           actual + "\"");
  };
  expect("href", url->href());
  expect("origin", url->origin());
  expect("protocol", url->protocol());
  expect("username", url->username());
  expect("password", url->password());
  expect("host", url->host());
  expect("hostname", url->hostname());
  expect("port", url->port());
  expect("pathname", url->pathname());
  expect("search", url->search());
  expect("hash", url->hash());
  // The serialization must parse back to itself.
  if (auto again = Url::parse(url->href()); !again || again->href() != url->href())
    mismatches.push_back("href does not round-trip");
  return mismatches;
}

void print_pass_rate(const char* file_name, int passed, int total) {
  std::cout << "[ rate     ] " << file_name << ": " << passed << "/" << total << " cases pass ("
            << (total ? 100.0 * passed / total : 0.0) << "%)\n";
}

TEST(WptUrlTestData, EveryCaseMatchesTheStandard) {
  int total = 0;
  int passed = 0;
  for (const auto& entry : load_cases("urltestdata.json")) {
    if (!entry.is_object()) continue;  // comments
    const auto& test_case = entry.as_object();
    ++total;
    const auto mismatches = check_url_case(test_case);
    if (mismatches.empty()) {
      ++passed;
      continue;
    }
    std::string report;
    for (const auto& line : mismatches) report += "\n  " + line;
    ADD_FAILURE() << describe(test_case) << report;
  }
  print_pass_rate("urltestdata.json", passed, total);
  EXPECT_GT(total, 800);
}

// Runs each host through the whole parser, as the conformance suite itself does.
TEST(WptToAscii, EveryHostMatchesTheStandard) {
  int total = 0;
  int passed = 0;
  int known = 0;
  for (const auto& entry : load_cases("toascii.json")) {
    if (!entry.is_object()) continue;
    const auto& test_case = entry.as_object();
    const std::string input(test_case.at("input").as_string());
    ++total;
    const auto url = Url::parse("https://" + input + "/x");
    const auto& output = test_case.at("output");
    const bool ok = output.is_null()
                        ? !url.has_value()
                        : (url && url->hostname() == std::string_view(output.as_string()) && url->pathname() == "/x");
    if (idna_data_newer_than_icu.contains(input)) {
      ++known;
      EXPECT_FALSE(ok) << "now passes, remove it from idna_data_newer_than_icu: " << describe(test_case);
      continue;
    }
    if (ok) ++passed;
    else
      ADD_FAILURE() << describe(test_case) << "\n  got "
                    << (url ? "hostname \"" + url->hostname() + "\"" : "failure: " + url.error());
  }
  print_pass_rate("toascii.json", passed, total);
  std::cout << "[ rate     ] toascii.json: " << known
            << " known failures (Unicode 15.1 IDNA data, see idna_data_newer_than_icu)\n";
  EXPECT_GT(total, 80);
}

// Only the UTF-8 outputs apply: this parser always encodes queries as UTF-8.
TEST(WptPercentEncoding, QueryIsEncodedAsUtf8) {
  int total = 0;
  for (const auto& entry : load_cases("percent-encoding.json")) {
    if (!entry.is_object()) continue;
    const auto& test_case = entry.as_object();
    const auto* utf8 = test_case.at("output").as_object().if_contains("utf-8");
    if (utf8 == nullptr) continue;
    ++total;
    const std::string input(test_case.at("input").as_string());
    const auto url = Url::parse("https://doesnotmatter.invalid/?" + input);
    ASSERT_TRUE(url) << describe(test_case);
    std::string expected_search = "?";  // appended, not "?" + ..., which trips g++ 12's -Wrestrict
    expected_search += std::string_view(utf8->as_string());
    EXPECT_EQ(url->search(), expected_search) << describe(test_case);
  }
  EXPECT_GT(total, 5);
}

}  // namespace
