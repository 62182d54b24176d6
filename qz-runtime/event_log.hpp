#pragma once
// The append-only event log: one compact JSON object per line, each line on disk
// (fdatasync) before the event counts as acknowledged.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

class EventLog {
 public:
  struct Opened;

  // Opens (creating when missing) and locks the log, and reads its complete lines.
  // A torn last line (no line feed: a write cut short by a crash) is reported in
  // `warnings` and cut off the file so the next append starts on a fresh line.
  static std::expected<Opened, std::string> open(const std::filesystem::path& path);

  EventLog(EventLog&& other) noexcept;
  EventLog& operator=(EventLog&& other) noexcept;
  ~EventLog();

  // Writes the line and a line feed, then fdatasync. On failure the file is cut
  // back to where it was, so a failed append leaves no partial line behind.
  std::expected<void, std::string> append(std::string_view line);

  std::size_t size_bytes() const { return size_; }

 private:
  EventLog(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::size_t size_ = 0;
};

struct EventLog::Opened {
  EventLog log;
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
};

}  // namespace qz
