#pragma once
#include <filesystem>
#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace orvex::log {

struct Options {
  // Where the rotating file lives; empty = standard output only.
  std::filesystem::path file;
  std::size_t max_file_bytes = 40'000;
};

// Installs the shared sinks (standard output and, when a file is given, a rotating
// file, 0600 in a 0700 folder) at information level. Safe to call once per process; later loggers made by
// `get` share the sinks. A file that cannot be opened leaves standard output alone.
void setup(const Options& options);

// The logger for one module of the program; its name is the record's target.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace orvex::log
