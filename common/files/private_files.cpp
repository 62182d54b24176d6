/*
 * Creates files and folders that only their owner can use, and narrows the modes of existing ones.
 * The functions for single paths check the mode again after creating, since an entry that already
 * existed keeps its old one; tighten_tree applies tighten to a folder and then to what it finds
 * below. Errors come back as text with the path, and changes made before an error stay in place.
 */
#include "files/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace orvex::files {
namespace fs = std::filesystem;

namespace {

std::string failure(const char* what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// Clears group and other bits, and for folders keeps the owner's search bit.
Result<void> tighten(const fs::path& path, bool folder) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::unexpected(failure("stat", path, errno));
  // chmod follows links, so going on would change the link's target, which may lie outside the
  // tree.
  if (S_ISLNK(status.st_mode)) return {};
  // A file keeps no more than the owner bits it has: 0644 becomes 0600 and 0444 becomes 0400.
  const mode_t wanted = folder ? S_IRWXU : (status.st_mode & S_IRWXU);
  if ((status.st_mode & 07777) == wanted) return {};
  if (::chmod(path.c_str(), wanted) != 0) return std::unexpected(failure("chmod", path, errno));
  return {};
}

}  // namespace

Result<void> make_private_dir(const fs::path& dir) {
  if (dir.empty()) return std::unexpected(std::string("make_private_dir: empty path"));
  // Walk down from the nearest existing ancestor, creating each missing folder 0700.
  std::vector<fs::path> missing;
  for (fs::path at = dir; !at.empty(); at = at.parent_path()) {
    struct stat status {};
    if (::stat(at.c_str(), &status) == 0) break;
    if (errno != ENOENT) return std::unexpected(failure("stat", at, errno));
    missing.push_back(at);
    // The parent of the root is the root itself, so the walk would never end there.
    if (at == at.parent_path()) break;
  }
  // Outermost first: with only /a present, /a/b/c collects /a/b/c then /a/b, and the reverse order
  // makes /a/b before its child. EEXIST is accepted because another process may have made the
  // folder meanwhile.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), S_IRWXU) != 0 && errno != EEXIST) return std::unexpected(failure("mkdir", *it, errno));
  }
  struct stat status {};
  // The path may have been there from the start, with a wider mode or as a plain file.
  if (::stat(dir.c_str(), &status) != 0) return std::unexpected(failure("stat", dir, errno));
  if (!S_ISDIR(status.st_mode)) return std::unexpected("make_private_dir " + dir.string() + ": not a folder");
  if ((status.st_mode & 07777) != S_IRWXU && ::chmod(dir.c_str(), S_IRWXU) != 0)
    return std::unexpected(failure("chmod", dir, errno));
  return {};
}

Result<int> open_private_file(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) return std::unexpected(failure("open", path, errno));
  struct stat status {};
  // The mode passed to open counts only when the file is new.
  if (::fstat(fd, &status) == 0 && (status.st_mode & 07777) != (S_IRUSR | S_IWUSR) &&
      ::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return std::unexpected(failure("chmod", path, error));
  }
  return fd;
}

Result<void> touch_private_file(const fs::path& path) {
  auto fd = open_private_file(path, O_WRONLY);
  if (!fd) return std::unexpected(fd.error());
  ::close(*fd);
  return {};
}

Result<void> tighten_tree(const fs::path& dir) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(dir, error))) return {};
  // Done before the walk, because listing the folder needs the owner's read and search bits.
  if (auto done = tighten(dir, true); !done) return done;
  fs::recursive_directory_iterator it(dir, fs::directory_options::none, error), end;
  if (error) return std::unexpected("tighten " + dir.string() + ": " + error.message());
  for (; it != end; it.increment(error)) {
    if (error) return std::unexpected("tighten " + dir.string() + ": " + error.message());
    const auto type = it->symlink_status(error).type();
    if (error) return std::unexpected("tighten " + it->path().string() + ": " + error.message());
    if (type == fs::file_type::symlink) continue;
    // The iterator enters a subfolder on the next increment, so its mode is already 0700 by then.
    if (auto done = tighten(it->path(), type == fs::file_type::directory); !done) return done;
  }
  return {};
}

}  // namespace orvex::files
