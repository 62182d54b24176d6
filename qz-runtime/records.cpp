/*
 * Holds the table that describes the record lists and the small helpers for reading, merging and
 * naming JSON records. Code that handles a list looks up its `Kind` by list name and takes
 * reference member, prefix and inputs from there, so a new list starts as a new row.
 */
#include "records.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qz {
namespace json = boost::json;

// Built once on first use and never changed, so pointers from `kind_named` stay valid. Rows are
// positional and must follow the field order of `Kind`. Facts take no inputs and are marked as
// outside the view.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> table = {
      {"prospects", "prospect", "id", "prospect", "", {"name", "org", "role", "status"}, "name"},
      {"identities", "identity", "identity_ref", "person", "person", {"name", "email", "org", "role"}, "name"},
      {"organisations", "organisation", "organisation_ref", "org", "organisation", {"name", "domain"}, "name"},
      {"articles", "article", "article_ref", "project", "project", {"title", "tldr", "article"}, "title"},
      {"commitments",
       "commitment",
       "commitment_ref",
       "commitment",
       "commitment",
       {"who", "what", "to", "due", "status"},
       "what"},
      {"conflicts",
       "conflict",
       "conflict_ref",
       "conflict",
       "conflict",
       {"neighbor_article", "authored_claim", "contradicting_quote"},
       "authored_claim"},
      {"facts", "fact", "fact_ref", "fact", "fact", {}, "", false},
  };
  return table;
}

// The match is exact, and an unknown list gives null, which callers must check.
const Kind* kind_named(std::string_view list) {
  for (const auto& k : kinds()) {
    if (k.list == list) return &k;
  }
  return nullptr;
}

std::string quote_name(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string text_of(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

// Merging {"a":2,"l":[1,2]} into {"a":1,"l":[1]} keeps a at 1, makes l [1,2] and answers true.
// Nested objects and values of differing types are left alone.
bool merge_into(json::object& existing, const json::object& incoming, bool apply) {
  bool changed = false;
  for (const auto& kv : incoming) {
    auto it = existing.find(kv.key());
    if (it == existing.end()) {
      changed = true;
      if (apply) existing[kv.key()] = kv.value();
      continue;
    }
    if (it->value().is_array() && kv.value().is_array()) {
      auto& have = it->value().get_array();
      for (const auto& element : kv.value().get_array()) {
        if (std::find(have.begin(), have.end(), element) == have.end()) {
          changed = true;
          if (apply) have.push_back(element);
        }
      }
    }
  }
  return changed;
}

// "Q3 -- Budget!" becomes "q3-budget": a dash is added only after a non-dash, and a trailing one
// is removed.
std::string slugify(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out.push_back(static_cast<char>(std::tolower(u)));
    } else if (!out.empty() && out.back() != '-') {
      out.push_back('-');
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? "item" : out;
}

// A conflict without a string status reads as "" and is not listed.
bool listed_conflict(const json::object& conflict) {
  auto status = text_of(conflict, "status");
  return status == "open" || status == "pending-correction";
}

}  // namespace qz
