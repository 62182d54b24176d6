/*
 * Decides which commands a window may call, from a JSON manifest. Parsing first derives an allow
 * and a deny identifier for each command the manifest lists, then reads the capabilities and files
 * their entries per window, refusing identifiers that were not defined. Queries rebuild the
 * identifiers from a command name, so parsing and lookup depend on the same naming function. A
 * denial outweighs a grant, whichever capability either came from.
 */
#include "app/permissions.hpp"

#include <boost/json.hpp>

#include <cstdlib>

#include "result.hpp"
#include "shell/embedded_assets.hpp"
#include "text/quote.hpp"

namespace orvex {
namespace json = boost::json;
namespace {

std::string hyphenated(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

// "plugin:http|fetch" → {"http", "fetch"}; anything else → {"", name}.
std::pair<std::string_view, std::string_view> split_facility(std::string_view command) {
  // Without a '|' after the prefix the whole text, prefix included, is treated as a plain command
  // name.
  constexpr std::string_view prefix = "plugin:";
  if (command.starts_with(prefix)) {
    auto rest = command.substr(prefix.size());
    if (auto bar = rest.find('|'); bar != std::string_view::npos) return {rest.substr(0, bar), rest.substr(bar + 1)};
  }
  return {"", command};
}

// With the verb "allow", "runtime_start" gives "allow-runtime-start" and "plugin:http|fetch" gives
// "http:allow-fetch". Underscores become hyphens in the operation but not in the facility, so two
// names differing just in that would share an identifier.
std::string permission_id(std::string_view command, std::string_view verb) {
  auto [facility, operation] = split_facility(command);
  std::string id;
  if (!facility.empty()) {
    id += facility;
    id += ':';
  }
  id += verb;
  id += '-';
  id += hyphenated(operation);
  return id;
}

}  // namespace

std::string Permissions::allow_id(std::string_view command) { return permission_id(command, "allow"); }
std::string Permissions::deny_id(std::string_view command) { return permission_id(command, "deny"); }

Result<Permissions> Permissions::parse(std::string_view manifest_json) {
  json::error_code error;
  json::value manifest = json::parse(manifest_json, error);
  if (error) return std::unexpected("permission manifest: " + error.message());
  const json::object* root = manifest.if_object();
  if (!root) return std::unexpected("permission manifest: not an object");

  Permissions permissions;
  // Both identifiers are defined together, so a capability may deny a command as well as allow it.
  auto define = [&](std::string_view command) {
    permissions.defined_.insert(allow_id(command));
    permissions.defined_.insert(deny_id(command));
  };
  // A missing list is accepted here and defines nothing; a grant that relied on it then fails
  // below as unknown.
  if (auto* commands = root->if_contains("commands"); commands && commands->is_array()) {
    for (const auto& command : commands->get_array()) {
      if (!command.is_string()) return std::unexpected("permission manifest: a command name is not a string");
      define(command.get_string());
    }
  }
  if (auto* facilities = root->if_contains("facilities"); facilities && facilities->is_object()) {
    for (const auto& [facility, operations] : facilities->get_object()) {
      if (!operations.is_array()) return std::unexpected("permission manifest: facility operations must be a list");
      for (const auto& operation : operations.get_array()) {
        if (!operation.is_string()) return std::unexpected("permission manifest: an operation is not a string");
        // Rebuilt in the form the bridge uses, so that the identifier made here equals the one a
        // later query makes.
        define("plugin:" + std::string(facility) + "|" + std::string(operation.get_string()));
      }
    }
  }

  // Read after the definitions, since each entry is checked against them. Unlike the two lists
  // above, capabilities are required.
  const json::value* capabilities = root->if_contains("capabilities");
  if (!capabilities || !capabilities->is_array()) return std::unexpected("permission manifest: no capabilities");
  for (const auto& capability_value : capabilities->get_array()) {
    const json::object* capability = capability_value.if_object();
    const json::value* windows = capability ? capability->if_contains("windows") : nullptr;
    const json::value* granted = capability ? capability->if_contains("permissions") : nullptr;
    if (!windows || !windows->is_array() || !granted || !granted->is_array()) {
      return std::unexpected("permission manifest: a capability needs windows and permissions");
    }
    for (const auto& window_value : windows->get_array()) {
      if (!window_value.is_string()) return std::unexpected("permission manifest: a window label is not a string");
      const std::string window(window_value.get_string());
      // The whole permission list is applied to each window of the capability, so two windows and
      // three entries make six records.
      for (const auto& entry : granted->get_array()) {
        std::string id;
        std::vector<std::string> scope;
        if (entry.is_string()) {
          id = entry.get_string();
        } else if (const json::object* scoped = entry.if_object();
                   scoped && scoped->contains("identifier") && scoped->at("identifier").is_string()) {
          id = scoped->at("identifier").get_string();
          if (auto* allow = scoped->if_contains("allow"); allow && allow->is_array()) {
            for (const auto& pattern : allow->get_array()) {
              if (!pattern.is_string()) return std::unexpected("permission manifest: a URL pattern is not a string");
              scope.emplace_back(pattern.get_string());
            }
          }
        } else {
          return std::unexpected("permission manifest: a permission entry is malformed");
        }
        // A misspelled identifier fails the whole manifest instead of being silently without
        // effect.
        if (!permissions.defined_.contains(id)) {
          return std::unexpected("permission manifest: unknown permission " + text::quoted(id));
        }
        // Covers both forms: "deny-runtime-start" for plain commands and "sql:deny-execute" for
        // facilities.
        const bool is_deny = id.starts_with("deny-") || id.find(":deny-") != std::string::npos;
        if (is_deny) {
          // URL patterns given with a denial are dropped: it covers the whole command.
          permissions.denied_[window].insert(id);
        } else {
          // Indexing creates the grant even when there are no patterns. Repeated grants for one
          // window add their patterns to the same list.
          auto& patterns = permissions.granted_[window][id];
          patterns.insert(patterns.end(), scope.begin(), scope.end());
        }
      }
    }
  }
  return permissions;
}

const Permissions& Permissions::embedded() {
  // A function-local static is initialized once, even when several threads arrive together, and
  // the reference stays valid until the program's static objects are destroyed.
  static const Permissions permissions = [] {
    auto parsed = parse(shell::permission_manifest);
    // The manifest is compiled in and checked by the tests; a broken one is a broken build.
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.error().c_str());
      std::abort();
    }
    return *parsed;
  }();
  return permissions;
}

bool Permissions::defines(std::string_view command) const { return defined_.contains(allow_id(command)); }

// A window or command without a grant is refused by default, and a grant still has to pass the
// denial lookup. Calling "plugin:sql|execute" needs "sql:allow-execute" and the absence of
// "sql:deny-execute".
bool Permissions::granted(std::string_view window, std::string_view command) const {
  auto windows = granted_.find(window);
  if (windows == granted_.end() || !windows->second.contains(allow_id(command))) return false;
  auto denied = denied_.find(window);
  return denied == denied_.end() || !denied->second.contains(deny_id(command));
}

// An empty result has two meanings: the command is not granted, or it is granted without patterns.
// Denials are not consulted here; granted() answers that question.
std::vector<std::string> Permissions::url_scope(std::string_view window, std::string_view command) const {
  auto windows = granted_.find(window);
  if (windows == granted_.end()) return {};
  auto scope = windows->second.find(allow_id(command));
  return scope == windows->second.end() ? std::vector<std::string>{} : scope->second;
}

std::set<std::string> Permissions::granted_ids(std::string_view window) const {
  std::set<std::string> ids;
  auto windows = granted_.find(window);
  if (windows == granted_.end()) return ids;
  for (const auto& [id, scope] : windows->second) {
    auto denied = denied_.find(window);
    // Swaps the six characters of "allow-" for "deny-", turning "sql:allow-execute" into
    // "sql:deny-execute", so the result agrees with granted().
    const std::string deny = std::string(id).replace(id.find("allow-"), 6, "deny-");
    if (denied == denied_.end() || !denied->second.contains(deny)) ids.insert(id);
  }
  return ids;
}

}  // namespace orvex
