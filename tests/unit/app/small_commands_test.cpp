#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/cloud_config.hpp"
#include "app/commands/open_external.hpp"
#include "result.hpp"
#include "shell/shell.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;

class CloudAuthUrl : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvex-cloud-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    unsetenv("CLOUD_AUTH_URL");
  }
  void TearDown() override {
    unsetenv("CLOUD_AUTH_URL");
    fs::remove_all(dir_);
  }
  fs::path file_with(const std::string& text) {
    std::ofstream(dir_ / "gate.config.json") << text;
    return dir_ / "gate.config.json";
  }
  fs::path dir_;
};

TEST_F(CloudAuthUrl, EnvironmentWinsWhenSetAndNotEmptyElseTheFilesStringMember) {
  struct Case {
    const char* file;         // nullptr: no file
    const char* environment;  // nullptr: unset
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, std::nullopt},
      {R"({"CLOUD_AUTH_URL":"https://file.example"})", "", "https://file.example"},
      {R"({"CLOUD_AUTH_URL":"https://file.example"})", "https://env.example", "https://env.example"},
      {nullptr, "https://env.example", "https://env.example"},
      {R"({"CLOUD_AUTH_URL":42})", nullptr, std::nullopt},
      {R"({"CLOUD_AUTH_URL":""})", nullptr, ""},
      {R"({"OTHER":"x"})", nullptr, std::nullopt},
      {"not json", nullptr, std::nullopt},
      {"[\"https://file.example\"]", nullptr, std::nullopt},
      {"{\"CLOUD_AUTH_URL\":\"\xff\"}", nullptr, std::nullopt},  // not UTF-8
  };
  for (const auto& c : cases) {
    std::optional<fs::path> file;
    if (c.file) file = file_with(c.file);
    if (c.environment) setenv("CLOUD_AUTH_URL", c.environment, 1);
    else unsetenv("CLOUD_AUTH_URL");
    EXPECT_EQ(resolve_cloud_auth_url(file), c.expected) << (c.file ? c.file : "(no file)");
    fs::remove(dir_ / "gate.config.json");
  }
}

TEST_F(CloudAuthUrl, IsReadAfreshOnEveryCall) {
  auto file = file_with(R"({"CLOUD_AUTH_URL":"https://one.example"})");
  EXPECT_EQ(resolve_cloud_auth_url(file), "https://one.example");
  file_with(R"({"CLOUD_AUTH_URL":"https://two.example"})");
  EXPECT_EQ(resolve_cloud_auth_url(file), "https://two.example");
}

// Records what would have been opened.
class RecordingShell : public shell::Shell {
 public:
  int run(shell::ShellEvents) override { return 0; }
  Result<void> create_main_window(const shell::WindowSpec&) override { return {}; }
  Result<void> create_status_icon(shell::StatusIconSpec) override { return {}; }
  void show_main() override {}
  void quit() override {}
  void emit_all(std::string_view, std::string) override {}
  shell::PageChannel channel(std::uint64_t) override { return {}; }
  Result<void> open_uri(const std::string& uri) override {
    opened.push_back(uri);
    if (uri == "https://fails.example") return std::unexpected("no handler for this address");
    return {};
  }
  std::vector<std::string> opened;
};

TEST(OpenExternal, OnlyTextsBeginningWithHttpsAreHandedToTheDesktop) {
  struct Case {
    const char* url;
    const char* error;  // empty: opened
  };
  const Case cases[] = {
      {"https://example.com/path?q=1", ""},
      {"https://", ""},
      {"https://fails.example", "no handler for this address"},
      {"http://example.com", "refused: only https URLs may be opened"},
      {"HTTPS://example.com", "refused: only https URLs may be opened"},
      {"mailto:someone@example.com", "refused: only https URLs may be opened"},
      {"https:/", "refused: only https URLs may be opened"},
      {"", "refused: only https URLs may be opened"},
      {" https://example.com", "refused: only https URLs may be opened"},
  };
  for (const auto& c : cases) {
    RecordingShell shell;
    auto opened = open_external_url(shell, c.url);
    if (*c.error) {
      ASSERT_FALSE(opened) << c.url;
      EXPECT_EQ(opened.error(), c.error);
      if (std::string_view(c.url).starts_with("https://")) EXPECT_EQ(shell.opened.size(), 1u);
      else EXPECT_TRUE(shell.opened.empty()) << c.url;
    } else {
      EXPECT_TRUE(opened) << c.url;
      EXPECT_EQ(shell.opened, std::vector<std::string>{c.url});
    }
  }
}

}  // namespace
}  // namespace orvex
