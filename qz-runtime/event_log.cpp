/*
 * Keeps the event log as one locked file with a line per event. open locks the file, reads it
 * whole, splits it into lines and cuts a torn tail; the EventLog it hands back owns the
 * descriptor, and the lock with it. append writes at size_, the log's own record of its end, and
 * not at the descriptor's offset.
 */
#include "event_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace qz {

namespace {
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }
}  // namespace

std::expected<EventLog::Opened, std::string> EventLog::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(("open " + path.string()).c_str()));
  ::fchmod(fd, 0600);  // a log left readable by an earlier version: the owner's alone from now on
  // Taken before reading, since otherwise another process's half-written line could be mistaken
  // for a torn one and cut. It does not wait, and the kernel drops the lock when the descriptor is
  // closed, even by a crash.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::unexpected("the state directory is in use by another qz-runtime (" + path.string() + " is locked)");
  }
  std::string content;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The text is built before close, which may change errno.
      auto error = errno_text("read log");
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    content.append(buffer, static_cast<std::size_t>(n));
  }
  // From here the EventLog owns the descriptor, so the returns below need no close.
  Opened opened{EventLog(fd, content.size()), {}, {}};
  std::size_t start = 0;
  // For "a\n\nbc" this keeps the line "a", passes over the empty one and cuts the file to 3 bytes,
  // where "bc" began.
  while (start < content.size()) {
    auto nl = content.find('\n', start);
    if (nl == std::string::npos) {
      opened.warnings.push_back("log.jsonl: skipped a torn last line (" + std::to_string(content.size() - start) +
                                " bytes without a line feed)");
      if (::ftruncate(fd, static_cast<off_t>(start)) != 0 || ::fdatasync(fd) != 0) {
        opened.warnings.push_back(errno_text("log.jsonl: could not cut the torn line"));
      } else {
        opened.log.size_ = start;
      }
      break;
    }
    if (nl > start) opened.lines.emplace_back(content, start, nl - start);
    start = nl + 1;
  }
  if (::lseek(fd, static_cast<off_t>(opened.log.size_), SEEK_SET) < 0) return std::unexpected(errno_text("seek log"));
  return opened;
}

// The source gives up the descriptor, so that only one destructor closes it and the lock is not
// lost early.
EventLog::EventLog(EventLog&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

EventLog& EventLog::operator=(EventLog&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

EventLog::~EventLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> EventLog::append(std::string_view line) {
  std::string record(line);
  record.push_back('\n');
  std::size_t written = 0;
  while (written < record.size()) {
    // pwrite may take only part of the record, so each round goes on from the first byte not yet
    // written.
    ssize_t n = ::pwrite(fd_, record.data() + written, record.size() - written, static_cast<off_t>(size_ + written));
    if (n < 0) {
      if (errno == EINTR) continue;
      auto error = errno_text("write log");
      if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
      }
      return std::unexpected(error);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd_) != 0) {
    auto error = errno_text("fdatasync log");
    if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    }
    return std::unexpected(error);
  }
  // Moves only once the line is on disk, so after a failure the next append starts at the same
  // offset.
  size_ += record.size();
  return {};
}

}  // namespace qz
