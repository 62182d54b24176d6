/*
 * Builds a throwaway profile with loose modes, points the XDG variables at it, runs
 * keep_profile_private() and checks the resulting modes. The environment belongs to the whole
 * process, so it is saved first and restored at the end.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/private_profile.hpp"
#include "orvex/deployment.hpp"

namespace orvex {
namespace {
namespace fs = std::filesystem;

// A profile left world-readable by an earlier version (folders 0755, files 0644): the
// runtime's mail log, the state database and the host log are the owner's alone after start.
TEST(PrivateProfile, AProfileLeftReadableIsTightenedOnStart) {
  // The process id keeps parallel runs apart, and remove_all clears what an earlier run with the
  // same id left.
  const fs::path root = fs::temp_directory_path() / ("orvex-profile-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const std::string app_id(deployment::app_id);
  const fs::path files[] = {root / "data" / app_id / "qz" / "log.jsonl", root / "config" / app_id / "orvex-state.db",
                            root / "state" / app_id / "logs" / "Orvex.log"};
  for (const auto& file : files) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
    fs::permissions(file, fs::perms(0644));
    for (fs::path dir = file.parent_path(); dir != root; dir = dir.parent_path()) fs::permissions(dir, fs::perms(0755));
  }
  const char* names[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "QZ_WORK_DIR", "QZ_STATE_DIR"};
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    // Copied into a string before unsetenv, which may invalidate the pointer.
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);

  EXPECT_TRUE(keep_profile_private().empty());
  for (const auto& file : files) {
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write) << file;
    // Stops one level earlier than the setup loop: data/<app_id> and below must be 0700, but the
    // shared base folder "data" is not checked.
    for (fs::path dir = file.parent_path(); dir.parent_path() != root; dir = dir.parent_path())
      EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all) << dir;
  }
  for (std::size_t i = 0; i < std::size(names); ++i) {
    // A variable that was unset is unset again, not left as an empty string.
    if (saved[i]) setenv(names[i], saved[i]->c_str(), 1);
    else unsetenv(names[i]);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace orvex
