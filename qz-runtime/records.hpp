#pragma once
// The records the runtime keeps: the lists of the view, how each names and creates its
// records, and the helpers every part that reads or builds a record shares.
#include <boost/json/object.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace qz {

// One list of the view and how its records are named and created.
struct Kind {
  std::string list;      // member of the view
  std::string singular;  // for the action names
  std::string ref;       // reference member
  std::string prefix;    // of created references
  std::string type;      // entity type in the statistics; "" = not counted
  std::vector<std::string> inputs;
  std::string title;  // the input that must not be empty on create
  bool in_view = true;
};

const std::vector<Kind>& kinds();
const Kind* kind_named(std::string_view list);

// A name or value inside an error text: double-quoted, with quotes, backslashes and
// control characters escaped.
std::string quote_name(std::string_view s);
// The member's string value, or "" when it is absent or not a string.
std::string text_of(const boost::json::object& o, std::string_view key);
// Adds what `incoming` has and `existing` lacks; lists gain their missing elements.
// What is already there stands. Answers whether anything changed (or would, when
// `apply` is false).
bool merge_into(boost::json::object& existing, const boost::json::object& incoming, bool apply);
// An article's reference made from a title or a project key: lower-case letters and
// digits, runs of anything else as one "-"; "item" when nothing is left.
std::string slugify(std::string_view s);
// Whether the view lists the conflict: open, or waiting for its correction.
bool listed_conflict(const boost::json::object& conflict);

}  // namespace qz
