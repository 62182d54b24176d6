#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/login_item.hpp"

namespace orvex::login_item {
namespace {
namespace fs = std::filesystem;

TEST(LoginItem, PrefixTestIsComponentWise) {
  struct Case {
    const char* path;
    const char* prefix;
    bool under;
  };
  const Case cases[] = {
      {"/usr/local/bin/orvex", "/usr/local", true},
      {"/usr/local/bin/orvex", "/usr/local/", true},
      {"/usr/bin/orvex", "/usr", true},
      {"/usr/localx/bin/orvex", "/usr/local", false},
      {"/usr/lo/bin/orvex", "/usr/local", false},
      {"/home/me/orvex/build/bin/orvex", "/usr/local", false},
      {"/usr/local/../home/orvex", "/usr/local", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_under(c.path, c.prefix), c.under) << c.path << " under " << c.prefix;
}

class LoginItemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvex-login-item-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(LoginItemFiles, EnableWritesAHiddenStartEntryOnceAndNeverRewritesIt) {
  const auto entry = dir_ / "autostart" / "com.quellion.orvex.desktop";
  EXPECT_FALSE(is_enabled(entry));
  ASSERT_TRUE(enable(entry, "/usr/local/bin/orvex"));
  const std::string written = read(entry);
  EXPECT_NE(written.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(written.find("\nExec=\"/usr/local/bin/orvex\" --hidden\n"), std::string::npos);
  EXPECT_TRUE(is_enabled(entry));

  // An entry the user edited (here: disabled) is left as it is.
  std::ofstream(entry) << "[Desktop Entry]\nHidden=true\n";
  EXPECT_FALSE(is_enabled(entry));
  ASSERT_TRUE(enable(entry, "/usr/local/bin/orvex"));
  EXPECT_EQ(read(entry), "[Desktop Entry]\nHidden=true\n");
}

TEST(LoginItem, ExecQuotesAwkwardPaths) {
  const std::string entry = autostart_entry("/opt/my apps/50%/\"o$\"/orvex");
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/50%%/\\\"o\\$\\\"/orvex\" --hidden\n"), std::string::npos) << entry;
}

}  // namespace
}  // namespace orvex::login_item
