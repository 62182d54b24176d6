/*
 * Checks the real command table and the embedded permission manifest against each other and
 * against literal expectations. Argument cases go through command(), which finds the table entry,
 * and decode_error(), which parses the JSON text and reduces the decoding result to an error
 * string. The permission tests cover how ids are formed from command names, what each window is
 * granted, and how a bad manifest is refused. No command handler is run here, so a new or renamed
 * command shows up as a mismatch in the literal lists below.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <set>
#include <string>

#include "app/command_table.hpp"
#include "app/permissions.hpp"

namespace orvex {
namespace {
namespace json = boost::json;

// Looks a command up by its exact name with a linear scan. The result refers into the table, so
// the storage behind command_table() has to outlive the call.
const CommandSpec& command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return spec;
  }
  // A misspelt name in a test case ends the test with this message instead of passing as a
  // decoding result.
  throw std::runtime_error("no command " + std::string(name));
}

// Returns the decoding error, or an empty string when the arguments are accepted, so that one
// comparison covers both outcomes. The args text must be a JSON object; anything else throws
// before decoding starts.
std::string decode_error(std::string_view name, std::string_view args) {
  auto decoded = decode_arguments(command(name), json::parse(args).as_object());
  return decoded ? "" : decoded.error();
}

TEST(ArgumentDecoding, FollowsEachCommandsArgumentList) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;  // empty: accepted
  };
  // Optional and required arguments differ on null: runtime_start takes a null or absent
  // credential, while auth_begin refuses a null mode. "found" names only the JSON kind, which is
  // why a meta with a number inside reads "expected an object of string values, found an object".
  // For channel ids, 3.0 passes because its value is whole. 9007199254740993 is 2^53 + 1, which a
  // double would round down to 2^53, so the limit has to be tested on the integer itself.
  const Case cases[] = {
      {"get_app_version", R"({})", ""},
      {"get_app_version", R"({"anything":1})", ""},  // extra members are ignored
      {"open_external", R"({"url":"https://example.com"})", ""},
      {"open_external", R"({})", R"(invalid argument "url" for command "open_external": missing, expected a string)"},
      {"open_external", R"({"url":7})",
       R"(invalid argument "url" for command "open_external": expected a string, found a number)"},
      {"secret_set", R"({"name":"ai","credential":{"kind":"bearer"},"meta":{}})", ""},
      {"secret_set", R"({"name":"ai","credential":null,"meta":{}})", ""},  // any JSON value
      {"secret_set", R"({"name":"ai","credential":{}})",
       R"(invalid argument "meta" for command "secret_set": missing, expected an object of string values)"},
      {"secret_set", R"({"name":"ai","meta":{}})",
       R"(invalid argument "credential" for command "secret_set": missing, expected a value)"},
      {"secret_set", R"({"name":"ai","credential":1,"meta":{"provider":1}})",
       R"(invalid argument "meta" for command "secret_set": expected an object of string values, found an object)"},
      {"secret_status", R"({"name":["ai"]})",
       R"(invalid argument "name" for command "secret_status": expected a string, found an array)"},
      {"runtime_start", R"({})", ""},
      {"runtime_start", R"({"credential":null})", ""},
      {"runtime_reconfigure", R"({"credential":"ai"})", ""},
      {"runtime_start", R"({"credential":true})",
       R"(invalid argument "credential" for command "runtime_start": expected a string, found a boolean)"},
      {"auth_begin", R"({"mode":null})",
       R"(invalid argument "mode" for command "auth_begin": expected a string, found null)"},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":3}})", ""},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":"channel"})",
       R"(invalid argument "onEvent" for command "platform_fetch": expected a channel, found a string)"},
      // A channel id is an integer the page can count exactly: 0 to 2^53, nothing else.
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":0}})", ""},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":9007199254740992}})", ""},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":3.0}})", ""},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":9007199254740993}})",
       R"(invalid argument "onEvent" for command "platform_fetch": expected a channel, found an object)"},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":-1}})",
       R"(invalid argument "onEvent" for command "platform_fetch": expected a channel, found an object)"},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":1.5}})",
       R"(invalid argument "onEvent" for command "platform_fetch": expected a channel, found an object)"},
      {"platform_fetch", R"({"req":{"url":"https://x"},"onEvent":{"__orvexChannel":1e300}})",
       R"(invalid argument "onEvent" for command "platform_fetch": expected a channel, found an object)"},
      {"platform_fetch", R"({"onEvent":{"__orvexChannel":3}})",
       R"(invalid argument "req" for command "platform_fetch": missing, expected an object)"},
      {"plugin:sql|execute", R"({"db":"sqlite:orvex-state.db","query":"SELECT 1","values":{}})",
       R"(invalid argument "values" for command "plugin:sql|execute": expected an array, found an object)"},
  };
  // Prints the command and its arguments on failure, since the loop would otherwise not tell which
  // row broke.
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.command, c.args), c.error) << c.command << " " << c.args;
}

// Plugin commands put the plugin's name in front of the verb: "plugin:sql|load" drops "plugin:",
// turns "|" into the split point and becomes "sql:deny-load". Plain commands get the bare "allow-"
// or "deny-" prefix.
TEST(Permissions, IdentifiersTurnUnderscoresIntoHyphens) {
  EXPECT_EQ(Permissions::allow_id("runtime_base_url"), "allow-runtime-base-url");
  EXPECT_EQ(Permissions::deny_id("runtime_base_url"), "deny-runtime-base-url");
  EXPECT_EQ(Permissions::allow_id("plugin:http|fetch_cancel"), "http:allow-fetch-cancel");
  EXPECT_EQ(Permissions::deny_id("plugin:sql|load"), "sql:deny-load");
}

TEST(Permissions, TheMainWindowMayCallExactlyTheCommandsAndFacilityOperations) {
  // Compared as a whole set, so an extra grant fails the test just as a missing one does. A new
  // command needs its id both in the manifest and here.
  const std::set<std::string> expected = {
      "allow-get-app-config",      "allow-get-app-version", "allow-open-external",     "allow-auth-begin",
      "allow-secret-set",          "allow-secret-status",   "allow-secret-delete",     "allow-runtime-start",
      "allow-runtime-reconfigure", "allow-runtime-stop",    "allow-runtime-base-url",  "allow-platform-fetch",
      "allow-show-notification",   "http:allow-fetch",      "http:allow-fetch-cancel", "sql:allow-load",
      "sql:allow-execute",         "sql:allow-select",      "sql:allow-close",         "opener:allow-open-url"};
  const auto& permissions = Permissions::embedded();
  EXPECT_EQ(permissions.granted_ids("main"), expected);
  EXPECT_TRUE(permissions.granted_ids("other").empty());
  // Walks the table rather than the list above, which catches a command that was added to the
  // table but never defined or granted in the manifest.
  for (const auto& spec : command_table()) {
    EXPECT_TRUE(permissions.defines(spec.name)) << spec.name;
    EXPECT_TRUE(permissions.granted("main", spec.name)) << spec.name;
    EXPECT_FALSE(permissions.granted("settings", spec.name)) << spec.name;
  }
  // The comparison is between vectors, so the order of the patterns counts too.
  EXPECT_EQ(permissions.url_scope("main", "plugin:opener|open_url"),
            (std::vector<std::string>{"https://*", "mailto:*", "tel:*"}));
}

// The manifest defines only command "a", so "allow-b" refers to nothing.
TEST(Permissions, AManifestNamingAnUndefinedPermissionIsRejected) {
  auto parsed =
      Permissions::parse(R"({"commands":["a"],"capabilities":[{"windows":["main"],"permissions":["allow-b"]}]})");
  // Stops the test when parsing succeeds, because the next check reads error(), which needs a
  // failed result.
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error(), "permission manifest: unknown permission \"allow-b\"");
  EXPECT_FALSE(Permissions::parse("{"));
}

}  // namespace
}  // namespace orvex
