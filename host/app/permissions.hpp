#pragma once
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace orvex {

// The permission manifest: which commands and facility operations exist, and which of
// them each window's page may call (with URL scopes where an operation has one).
//
// Identifiers: a command defines "allow-<name>" and "deny-<name>" with underscores turned
// into hyphens ("allow-runtime-base-url"); a facility operation called as
// "plugin:<facility>|<operation>" defines "<facility>:allow-<operation>" and
// "<facility>:deny-<operation>" ("http:allow-fetch-cancel").
class Permissions {
 public:
  static Result<Permissions> parse(std::string_view manifest_json);
  // The manifest compiled into the program.
  static const Permissions& embedded();

  static std::string allow_id(std::string_view command);
  static std::string deny_id(std::string_view command);

  // Whether the manifest defines this command or facility operation at all.
  bool defines(std::string_view command) const;
  // Whether a page in `window` may call `command`: some capability for the window grants
  // its allow permission and none lists its deny permission.
  bool granted(std::string_view window, std::string_view command) const;
  // The URL patterns granted with the command's allow permission to `window` (empty when
  // the permission carries no scope).
  std::vector<std::string> url_scope(std::string_view window, std::string_view command) const;

  // Every allow identifier granted to `window` (for tests and review).
  std::set<std::string> granted_ids(std::string_view window) const;

 private:
  std::set<std::string> defined_;  // permission identifiers
  // window → permission identifier → URL patterns
  std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>> granted_;
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> denied_;
};

}  // namespace orvex
