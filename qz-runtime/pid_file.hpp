#pragma once
// <state dir>/qz-runtime.pid: the runtime's process id in decimal and a line feed.
// Written once the state directory's lock is ours, removed on a clean exit, so the
// host can find and stop a runtime an earlier run of the app left behind.
#include <expected>
#include <filesystem>
#include <string>

namespace qz {

class PidFile {
 public:
  // Writes a temporary file beside it and renames it into place, so a reader never
  // sees a partial number.
  static std::expected<PidFile, std::string> write(const std::filesystem::path& state_dir);

  PidFile(PidFile&& other) noexcept;
  PidFile& operator=(PidFile&& other) = delete;
  ~PidFile();  // removes the file

 private:
  explicit PidFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace qz
