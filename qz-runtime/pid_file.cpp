/*
 * Publishes the running process id as a file that lives as long as an object: the number goes out
 * under a temporary name, the rename puts it in place, and the returned PidFile owns the final
 * path.
 */
#include "pid_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qz {

std::expected<PidFile, std::string> PidFile::write(const std::filesystem::path& state_dir) {
  auto path = state_dir / "qz-runtime.pid";
  auto temporary = state_dir / "qz-runtime.pid.tmp";
  auto failed = [&](const std::filesystem::path& what) {
    return std::unexpected("cannot write " + what.string() + ": " + std::strerror(errno));
  };
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(temporary);
  char line[24];
  int length = std::snprintf(line, sizeof line, "%ld\n", static_cast<long>(::getpid()));
  bool written = ::write(fd, line, static_cast<std::size_t>(length)) == length;
  // errno is taken before close can change it; EIO stands in when it is zero, as after a short
  // write.
  int saved = errno;
  ::close(fd);
  if (!written) {
    errno = saved ? saved : EIO;
    auto error = failed(temporary);
    ::unlink(temporary.c_str());
    return error;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    auto error = failed(path);
    ::unlink(temporary.c_str());
    return error;
  }
  return PidFile(std::move(path));
}

// A moved-from path need not be empty, and both destructors would then unlink.
PidFile::PidFile(PidFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

PidFile::~PidFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

}  // namespace qz
