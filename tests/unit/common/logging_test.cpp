#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "log/logging.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions(); }

// The log quotes the user's mail: its folder and every file, the rotated one too, are the
// owner's alone, even when the process runs with an open umask.
TEST(Logging, WritesInformationAndAboveWithTheTargetAndRotatesAtTheLimit) {
  const fs::path dir = fs::temp_directory_path() / ("orvex-log-" + std::to_string(::getpid())) / "logs";
  fs::remove_all(dir.parent_path());
  const mode_t umask_before = ::umask(0);
  log::setup({dir / "Orvex.log", 40'000});  // the directory is created
  EXPECT_EQ(mode_of(dir), fs::perms::owner_all);
  EXPECT_EQ(mode_of(dir / "Orvex.log"), fs::perms::owner_read | fs::perms::owner_write);
  auto logger = log::get("supervisor");
  logger->debug("a debug record");
  logger->info("first record");
  std::ifstream first(dir / "Orvex.log");
  std::string line;
  std::getline(first, line);
  EXPECT_NE(line.find("[info] [supervisor] first record"), std::string::npos) << line;

  for (int i = 0; i < 1000; ++i) logger->warn("filler record number {} with some more text to fill it", i);
  EXPECT_LE(fs::file_size(dir / "Orvex.log"), 40'000u);
  EXPECT_TRUE(fs::exists(dir / "Orvex.1.log"));
  std::ifstream all(dir / "Orvex.1.log");
  const std::string text{std::istreambuf_iterator<char>(all), std::istreambuf_iterator<char>()};
  EXPECT_EQ(text.find("a debug record"), std::string::npos);
  for (const char* name : {"Orvex.log", "Orvex.1.log"})
    EXPECT_EQ(mode_of(dir / name), fs::perms::owner_read | fs::perms::owner_write) << name;
  ::umask(umask_before);
  fs::remove_all(dir.parent_path());
}

}  // namespace
}  // namespace orvex
