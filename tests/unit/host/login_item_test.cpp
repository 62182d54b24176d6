/*
 * Tests the desktop autostart entry that starts the program at login. The first tests cover the
 * path rules that tell an installed program from one run elsewhere. Next, the Exec line is written
 * by autostart_entry() and read back both through GLib and through exec_arguments(), which must
 * agree. The file tests then classify an entry with entry_state(), let keep_current() act on it
 * and classify it again, so that outdated entries are replaced while disabled or foreign ones keep
 * their exact bytes.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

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
  // Whole path components are compared, so /usr/localx is not under /usr/local, and a trailing
  // slash on the prefix changes nothing. ".." is resolved first: /usr/local/../home/orvex means
  // /usr/home/orvex.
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

TEST(LoginItem, TheInstalledProgramLivesUnderThePrefixesBin) {
  struct Case {
    const char* executable;
    const char* prefix;
    bool installed;
  };
  // The bin/../lib row resolves to /usr/local/lib/orvex, so it fails although its text begins with
  // the prefix's bin directory.
  const Case cases[] = {
      {"/usr/local/bin/orvex", "/usr/local", true},
      {"/usr/bin/orvex", "/usr", true},
      {"/opt/orvex/bin/orvex", "/opt/orvex/", true},
      {"/usr/local/lib/orvex/orvex", "/usr/local", false},  // under the prefix, not its bin/
      {"/usr/local/bin/orvex", "/usr", false},              // /usr/local/bin is not /usr/bin
      {"/usr/local/sbin/orvex", "/usr/local", false},
      {"/usr/local/binx/orvex", "/usr/local", false},
      {"/usr/local/bin/../lib/orvex", "/usr/local", false},
      {"/usr/local/orvex", "/usr/local", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(runs_from_install(c.executable, c.prefix), c.installed) << c.executable << " from " << c.prefix;
  }
}

// How a desktop reads an entry's Exec: GLib's key-file string (none when GLib reports the
// value as one that cannot be interpreted), then its shell-style argument split, then "%%"
// as "%".
std::optional<std::vector<std::string>> desktop_reads_exec(const std::string& entry) {
  GKeyFile* file = g_key_file_new();
  std::optional<std::vector<std::string>> arguments;
  if (g_key_file_load_from_data(file, entry.data(), entry.size(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
    gint argc = 0;
    gchar** argv = nullptr;
    // A value that comes with an error counts as unreadable, so any string returned beside it is
    // dropped and the split below is skipped.
    if (error) g_clear_pointer(&exec, g_free);
    g_clear_error(&error);
    if (exec && g_shell_parse_argv(exec, &argc, &argv, nullptr)) {
      arguments.emplace();
      for (gint i = 0; i < argc; ++i) {
        std::string argument = argv[i];
        // Searching on from at + 1 keeps the "%" just produced from pairing with the next one:
        // "%%%%" becomes "%%", not "%".
        for (auto at = argument.find("%%"); at != std::string::npos; at = argument.find("%%", at + 1)) {
          argument.erase(at, 1);
        }
        arguments->push_back(argument);
      }
      g_strfreev(argv);
    }
    // Reached whether or not the split worked; g_free accepts null, which is what exec holds after
    // an error.
    g_free(exec);
  }
  g_key_file_free(file);
  return arguments;
}

TEST(LoginItem, ExecQuotesAwkwardPathsSoTheDesktopReadsThemBack) {
  const std::string entry = autostart_entry("/opt/my apps/50%/\"o$\"/orvex");
  // Argument quoting (\" \$ and %%), then the string escapes, which double each backslash.
  EXPECT_NE(entry.find("Exec=\"/opt/my apps/50%%/\\\\\"o\\\\$\\\\\"/orvex\" --hidden\n"), std::string::npos) << entry;

  for (const char* path : {"/usr/local/bin/orvex", "/opt/my apps/50%/\"o$\"/orvex", "/opt/a\\b/`x`/orvex",
                           "/opt/tab\there/orvex", "/opt/new\nline/orvex"}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> expected = {path, "--hidden"};
    EXPECT_EQ(desktop_reads_exec(autostart_entry(path)), expected);
    // The 6 skips "\nExec=". The slice is the raw line, so exec_arguments() has to undo the string
    // escapes as well as the quoting. A newline within the path is written as an escape, so the
    // first real one ends the line.
    const std::string line = autostart_entry(path).substr(autostart_entry(path).find("\nExec=") + 6);
    EXPECT_EQ(exec_arguments(line.substr(0, line.find('\n'))), expected);
  }
}

class LoginItemFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. The directory is only
    // cleared here, not created; each test makes what it needs.
    dir_ = fs::temp_directory_path() / ("orvex-login-item-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A file that cannot be opened reads as an empty string.
  static std::string read(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  fs::path dir_;
};

TEST_F(LoginItemFiles, AnEntryOfOursFollowsTheProgramAndOneTheUserTurnedOffStaysOff) {
  const fs::path exe = "/usr/local/bin/orvex";
  const std::string current = autostart_entry(exe);
  const std::string old_path = autostart_entry("/opt/orvex-0.1/bin/orvex");
  struct Case {
    const char* what;
    std::optional<std::string> existing;  // none: no entry yet
    EntryState state;
    bool rewritten;  // else left exactly as it was
  };
  // An entry is ours when the program's file name in Exec is exactly orvex, whatever its
  // directory, so orvex-wrapper is foreign. Being turned off outranks both current and outdated.
  // Only keys in the [Desktop Entry] group count: the Hidden=true under [Desktop Action x]
  // disables nothing. Spaces around "=" and CRLF line ends are tolerated. An extra key such as
  // X-Note leaves a current entry current.
  const Case cases[] = {
      {"no entry yet", std::nullopt, EntryState::missing, true},
      {"ours and current", current + "X-Note=kept\n", EntryState::current, false},
      {"ours, at an old path", old_path, EntryState::outdated, true},
      {"ours, without --hidden", "[Desktop Entry]\nType=Application\nExec=\"/usr/local/bin/orvex\"\n",
       EntryState::outdated, true},
      {"ours, unquoted", "[Desktop Entry]\nExec=/usr/local/bin/orvex --hidden\n", EntryState::outdated, true},
      {"ours, by PATH", "[Desktop Entry]\nExec=orvex --hidden\n", EntryState::outdated, true},
      {"ours, its Exec after another group's",
       "[Desktop Entry]\nExec=/opt/old/bin/orvex --hidden\n[Desktop Action x]\nHidden=true\nExec=/bin/true\n",
       EntryState::outdated, true},
      {"turned off with Hidden", old_path + "Hidden=true\n", EntryState::disabled, false},
      {"turned off for GNOME", "[Desktop Entry]\nExec=\"/opt/old/bin/orvex\" --hidden\nX-GNOME-Autostart-enabled=false\n",
       EntryState::disabled, false},
      {"turned off, spaced", "[Desktop Entry]\r\nExec=/opt/old/bin/orvex\r\nX-GNOME-Autostart-enabled = false\r\n",
       EntryState::disabled, false},
      {"current but turned off", current + "Hidden=true\n", EntryState::disabled, false},
      {"another program", "[Desktop Entry]\nExec=/usr/bin/orvex-wrapper --hidden\n", EntryState::foreign, false},
      {"no Exec", "[Desktop Entry]\nType=Application\nName=Orvex\n", EntryState::foreign, false},
      {"Exec only in another group", "[Desktop Action x]\nExec=/opt/old/bin/orvex --hidden\n", EntryState::foreign,
       false},
      {"empty", "", EntryState::foreign, false},
  };
  const fs::path entry = dir_ / "autostart" / "com.quellion.orvex.desktop";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removes the parent directory too, so with no entry yet keep_current() has to create it.
    fs::remove_all(dir_);
    if (c.existing) {
      fs::create_directories(entry.parent_path());
      // The temporary stream closes at the end of this statement, so the text is on disk before
      // entry_state() reads it.
      std::ofstream(entry, std::ios::binary) << *c.existing;
    }
    EXPECT_EQ(entry_state(entry, exe), c.state);
    ASSERT_TRUE(keep_current(entry, exe));
    // The case without an existing entry is marked rewritten, so the empty optional is never
    // dereferenced.
    EXPECT_EQ(read(entry), c.rewritten ? current : *c.existing);
    EXPECT_EQ(entry_state(entry, exe), c.rewritten ? EntryState::current : c.state);
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
  }
}

TEST_F(LoginItemFiles, AnEntryAnEarlierVersionEscapedAgainstTheRulesIsRewritten) {
  // A single backslash before $ is no string escape: GLib reports the Exec value as one
  // that cannot be interpreted.
  const fs::path exe = "/opt/o$/bin/orvex";
  const fs::path entry = dir_ / "com.quellion.orvex.desktop";
  fs::create_directories(dir_);
  // "\\$" in the source puts a single backslash in the file.
  std::ofstream(entry) << "[Desktop Entry]\nExec=\"/opt/o\\$/bin/orvex\" --hidden\n";
  // Confirms the premise, that GLib really rejects this value, before testing the repair.
  ASSERT_EQ(desktop_reads_exec(read(entry)), std::nullopt);
  // The entry is still recognised as ours; were it foreign, keep_current() would leave it alone.
  EXPECT_EQ(entry_state(entry, exe), EntryState::outdated);
  ASSERT_TRUE(keep_current(entry, exe));
  EXPECT_EQ(desktop_reads_exec(read(entry)), (std::vector<std::string>{exe.string(), "--hidden"}));
}

TEST_F(LoginItemFiles, AnEntryThatCannotBeWrittenIsAnErrorNamingTheDirectory) {
  fs::create_directories(dir_);
  // A regular file of this name makes it impossible to create the directory.
  std::ofstream(dir_ / "autostart") << "a file where the directory should be";
  auto kept = keep_current(dir_ / "autostart" / "com.quellion.orvex.desktop", "/usr/local/bin/orvex");
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().starts_with((dir_ / "autostart").string() + ": ")) << kept.error();
}

}  // namespace
}  // namespace orvex::login_item
