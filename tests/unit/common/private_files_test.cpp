/*
 * Checks that private folders and files end up accessible to their owner alone, whether they are
 * newly made or already exist with wider modes. Each test works in its own temporary root under an
 * umask of 000, so the modes seen come from the code under test and not from the environment. The
 * tests set modes, call the helpers and read the modes back without following links.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/private_files.hpp"

namespace orvex::files {
namespace {
namespace fs = std::filesystem;

constexpr fs::perms k_dir = fs::perms::owner_all;
constexpr fs::perms k_file = fs::perms::owner_read | fs::perms::owner_write;

// symlink_status reports on a link itself, so a link cannot pass off its target's mode as its own.
fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

// Runs with an open umask (000), the case where only an explicit mode keeps files private.
class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    umask_before_ = ::umask(0);
    // The process id and the test name together keep tests apart, even when they run in parallel.
    root_ = fs::temp_directory_path() / ("orvex-private-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    ::umask(umask_before_);
    fs::remove_all(root_);
  }
  fs::path root_;
  mode_t umask_before_ = 022;
};

TEST_F(PrivateFiles, NewFoldersAndFilesAreTheOwnersAloneAndExistingOnesAreTightened) {
  const fs::path nested = root_ / "data" / "orvex" / "qz";
  ASSERT_TRUE(make_private_dir(nested));
  // The parents created on the way must be private too, not just the last folder.
  for (const auto& dir : {root_ / "data", root_ / "data" / "orvex", nested}) EXPECT_EQ(mode_of(dir), k_dir) << dir;

  auto fd = open_private_file(nested / "log.jsonl", O_WRONLY);
  ASSERT_TRUE(fd) << fd.error();
  ::close(*fd);
  EXPECT_EQ(mode_of(nested / "log.jsonl"), k_file);

  // Made readable by an earlier version: tightened when opened or touched again.
  fs::permissions(nested, fs::perms(0755));
  fs::permissions(nested / "log.jsonl", fs::perms(0644));
  std::ofstream(nested / "state.db") << "x";
  // Set explicitly, so the file is certain to start out too open before it is touched.
  fs::permissions(nested / "state.db", fs::perms(0666));
  ASSERT_TRUE(make_private_dir(nested));
  fd = open_private_file(nested / "log.jsonl", O_RDWR);
  ASSERT_TRUE(fd);
  ::close(*fd);
  ASSERT_TRUE(touch_private_file(nested / "state.db"));
  EXPECT_EQ(mode_of(nested), k_dir);
  EXPECT_EQ(mode_of(nested / "log.jsonl"), k_file);
  EXPECT_EQ(mode_of(nested / "state.db"), k_file);

  std::ofstream(root_ / "plain") << "x";
  auto refused = make_private_dir(root_ / "plain");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "make_private_dir " + (root_ / "plain").string() + ": not a folder");
}

TEST_F(PrivateFiles, TighteningAProfileClearsGroupAndOtherBitsAndLeavesLinkedFilesAlone) {
  const fs::path profile = root_ / "profile";
  fs::create_directories(profile / "qz" / "deeper");
  std::ofstream(profile / "qz" / "log.jsonl") << "{}";
  std::ofstream(profile / "orvex-state.db") << "x";
  std::ofstream(profile / "qz" / "deeper" / "script") << "x";
  std::ofstream(root_ / "outside") << "x";
  fs::create_symlink(root_ / "outside", profile / "link");
  // This link points back to an ancestor of the profile. Following it would change root_ and could
  // walk the same tree again and again.
  fs::create_directory_symlink(root_, profile / "qz" / "loop");
  struct Entry {
    fs::path path;
    fs::perms before;
    fs::perms after;
  };
  // Tightening clears bits and adds none: the script goes from 0755 to 0700 and keeps its owner's
  // execute bit, while 0644 becomes 0600. The outside file, reachable only through a link, keeps
  // 0644.
  const Entry entries[] = {
      {profile, fs::perms(0755), k_dir},
      {profile / "qz", fs::perms(0777), k_dir},
      {profile / "qz" / "deeper", fs::perms(0750), k_dir},
      {profile / "qz" / "log.jsonl", fs::perms(0644), k_file},
      {profile / "orvex-state.db", fs::perms(0666), k_file},
      {profile / "qz" / "deeper" / "script", fs::perms(0755), fs::perms(0700)},
      {root_ / "outside", fs::perms(0644), fs::perms(0644)},
  };
  for (const auto& e : entries) fs::permissions(e.path, e.before);
  ASSERT_TRUE(tighten_tree(profile));
  for (const auto& e : entries) EXPECT_EQ(mode_of(e.path), e.after) << e.path;
  // root_ was created under umask 000, so 0777 is its untouched mode.
  EXPECT_EQ(mode_of(root_), fs::perms(0777)) << "a linked folder is not followed";
  EXPECT_TRUE(tighten_tree(root_ / "missing")) << "a profile not made yet is nothing to tighten";
}

}  // namespace
}  // namespace orvex::files
