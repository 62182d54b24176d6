// The event log on real files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "event_log.hpp"
#include "log_file_fixture.hpp"

namespace qz {
namespace {

class LogFile : public LogFileTest {};

TEST_F(LogFile, ReadsCompleteLinesAndCutsATornTail) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
    std::size_t warnings;
    std::string after_append;
  };
  // Complete lines come back without their newline; blank ones are skipped but stay in the file. A
  // tail without a newline costs one warning and is removed, so "partial" alone leaves just the
  // appended event.
  const std::vector<Case> cases = {
      {"", {}, 0, "{\"n\":9}\n"},
      {"{\"n\":1}\n{\"n\":2}\n", {"{\"n\":1}", "{\"n\":2}"}, 0, "{\"n\":1}\n{\"n\":2}\n{\"n\":9}\n"},
      {"{\"n\":1}\n{\"n\":2", {"{\"n\":1}"}, 1, "{\"n\":1}\n{\"n\":9}\n"},
      {"{\"n\":1}\n\n\n{\"n\":2}\n", {"{\"n\":1}", "{\"n\":2}"}, 0, "{\"n\":1}\n\n\n{\"n\":2}\n{\"n\":9}\n"},
      {"partial", {}, 1, "{\"n\":9}\n"},
  };
  for (const auto& c : cases) {
    write(c.content);
    {
      // The enclosing block destroys the log before the file is read back. That also releases its
      // lock, without which the next case's open would be refused.
      auto opened = EventLog::open(file());
      ASSERT_TRUE(opened.has_value()) << opened.error();
      EXPECT_EQ(opened->lines, c.lines) << c.content;
      EXPECT_EQ(opened->warnings.size(), c.warnings) << c.content;
      ASSERT_TRUE(opened->log.append("{\"n\":9}").has_value());
    }
    EXPECT_EQ(read(), c.after_append) << c.content;
  }
}

TEST_F(LogFile, IsLockedWhileOpen) {
  // Has to stay in scope: its lock is what turns the second open away, even within one process.
  auto first = EventLog::open(file());
  ASSERT_TRUE(first.has_value());
  auto second = EventLog::open(file());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "the state directory is in use by another qz-runtime (" + file().string() + " is locked)");
}

TEST_F(LogFile, ReportsWhyItCannotOpen) {
  // open doesn't create a missing parent directory; the error carries the path and the system's
  // reason.
  auto opened = EventLog::open(dir_ / "missing-dir" / "log.jsonl");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "open " + (dir_ / "missing-dir" / "log.jsonl").string() + ": No such file or directory");
}

}  // namespace
}  // namespace qz
