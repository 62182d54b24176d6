/*
 * Checks how the runtime's file locations follow from environment variables, and which stored
 * secret may become its key. The path tests change this process's own environment, so each makes a
 * guard first and then calls resolve_runtime_paths again after every change it wants to see. The
 * key test needs no environment: it gives resolve_key a lambda in place of the store, so the table
 * row decides what a read answers.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <filesystem>

#include "result.hpp"
#include "runtime/runtime_key.hpp"
#include "runtime/runtime_paths.hpp"

namespace orvex::runtime {
namespace {

// Saves the named variables when made and puts them back when destroyed, even if an ASSERT leaves
// the test early. Only the listed names are restored, so a test must list each variable it changes
// and make the guard before the first change.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      // The value is copied because a later setenv may invalidate the pointer from getenv. nullopt
      // keeps "was unset" apart from "was empty", which the destructor restores differently.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~EnvironmentGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RuntimePaths, VariablesWinWhenSetAndNotEmpty) {
  EnvironmentGuard guard({"QZ_RUNTIME_BIN", "QZ_FIXTURE", "QZ_WORK_DIR", "QZ_STATE_DIR", "XDG_DATA_HOME"});
  setenv("XDG_DATA_HOME", "/tmp/orvex-data", 1);
  unsetenv("QZ_RUNTIME_BIN");
  setenv("QZ_FIXTURE", "", 1);  // empty counts as unset
  unsetenv("QZ_WORK_DIR");
  setenv("QZ_STATE_DIR", "", 1);
  auto defaults = resolve_runtime_paths();
  ASSERT_TRUE(defaults);
  // Test programs run from <build>/tests, with no resources/ beside them: they resolve the
  // installed layout with <build> as the prefix, the program apart from the data.
  const auto prefix = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  ASSERT_FALSE(std::filesystem::exists(prefix / "tests" / "resources"));
  EXPECT_EQ(defaults->bin, prefix / "libexec" / "orvex" / "qz-runtime");
  EXPECT_EQ(defaults->fixture, prefix / "share" / "orvex" / "qz-fixture.jsonl");
  EXPECT_EQ(defaults->work_dir, "/tmp/orvex-data/com.quellion.orvex");
  // With no state folder given, it is the work folder plus "qz", here and below for /w.
  EXPECT_EQ(defaults->state_dir, "/tmp/orvex-data/com.quellion.orvex/qz");

  setenv("QZ_RUNTIME_BIN", "/opt/rt", 1);
  setenv("QZ_FIXTURE", "/opt/seed.jsonl", 1);
  setenv("QZ_WORK_DIR", "/w", 1);
  auto chosen = resolve_runtime_paths();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->bin, "/opt/rt");
  EXPECT_EQ(chosen->fixture, "/opt/seed.jsonl");
  EXPECT_EQ(chosen->work_dir, "/w");
  // QZ_STATE_DIR is still the empty string set above, so the new work folder decides: /w gives
  // /w/qz.
  EXPECT_EQ(chosen->state_dir, "/w/qz");
  setenv("QZ_STATE_DIR", "/s", 1);
  EXPECT_EQ(resolve_runtime_paths()->state_dir, "/s");
  EXPECT_EQ(describe(*resolve_runtime_paths()), "qz-runtime supervisor: bin=/opt/rt state_dir=/s work_dir=/w");
}

TEST(RuntimePaths, NoDataDirectoryIsAnError) {
  // HOME goes too: with it set, a data folder could still be found and no error would come.
  EnvironmentGuard guard({"QZ_WORK_DIR", "XDG_DATA_HOME", "HOME"});
  unsetenv("QZ_WORK_DIR");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  auto paths = resolve_runtime_paths();
  ASSERT_FALSE(paths);
  EXPECT_TRUE(paths.error().starts_with("app data dir: ")) << paths.error();
}

TEST(ResolveKey, OnlyTheAiSecretsStringTokenBecomesTheKeyWithItsProvider) {
  using Stored = Result<std::optional<StoredKey>>;
  using Key = Result<std::optional<RuntimeKey>>;
  auto stored = [](std::string json, std::string provider = "minimax") {
    return Stored(StoredKey{std::move(json), std::move(provider)});
  };
  struct Case {
    std::optional<std::string_view> name;
    Stored stored;
    Key key;
  };
  // A missing or non-string token gives no key and no error, while an empty string token is still
  // a key. Errors are kept for a failed read and for a name other than "ai".
  const Case cases[] = {
      {std::nullopt, stored(R"({"token":"k"})"), Key(std::nullopt)},
      {"ai", stored(R"({"kind":"bearer","token":"sk-1"})"), Key(RuntimeKey{"sk-1", "minimax"})},
      {"ai", stored(R"({"kind":"bearer","token":"sk-2"})", "anthropic"), Key(RuntimeKey{"sk-2", "anthropic"})},
      {"ai", stored(R"({"kind":"bearer","token":"sk-3"})", ""), Key(RuntimeKey{"sk-3", ""})},
      {"ai", stored(R"({"kind":"bearer","token":""})"), Key(RuntimeKey{"", "minimax"})},
      {"ai", stored(R"({"kind":"bearer","token":12345})"), Key(std::nullopt)},
      {"ai", stored(R"({"kind":"bearer"})"), Key(std::nullopt)},
      {"ai", stored(R"("just text")"), Key(std::nullopt)},
      {"ai", Stored(std::nullopt), Key(std::nullopt)},
      {"ai", std::unexpected("keychain is locked"), std::unexpected("keychain is locked")},
      {"session", stored(R"({"token":"t"})"),
       std::unexpected(R"(unsupported_credential: the runtime key may only come from "ai", not "session")")},
      {"a\"i", Stored(std::nullopt),
       std::unexpected(R"(unsupported_credential: the runtime key may only come from "ai", not "a\"i")")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> asked;
    auto key = resolve_key(c.name, [&](std::string_view name) {
      asked.emplace_back(name);
      return c.stored;
    });
    EXPECT_EQ(key, c.key);
    // An absent name also differs from "ai", so the first row too must leave the store unread.
    if (c.name != "ai") {
      EXPECT_TRUE(asked.empty()) << "the store is not read for another name";
    }
  }
}

}  // namespace
}  // namespace orvex::runtime
