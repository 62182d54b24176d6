#include "log/logging.hpp"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "files/private_files.hpp"

namespace orvex::log {
namespace {

std::mutex sinks_mutex;
std::vector<spdlog::sink_ptr>& sinks() {
  static std::vector<spdlog::sink_ptr> shared{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  return shared;
}

constexpr const char* k_pattern = "%Y-%m-%d %H:%M:%S.%e [%l] [%n] %v";

}  // namespace

void setup(const Options& options) {
  std::lock_guard lock(sinks_mutex);
  if (!options.file.empty()) {
    try {
      (void)files::make_private_dir(options.file.parent_path());  // a failure shows when the file opens
      // The log can quote the user's mail: the file and its rotated copy are the owner's
      // alone. spdlog opens with fopen (umask mode), so each file is made 0600 first.
      spdlog::file_event_handlers owner_only;
      owner_only.before_open = [](const spdlog::filename_t& name) { (void)files::touch_private_file(name); };
      owner_only.after_open = [](const spdlog::filename_t&, std::FILE* file) {
        ::fchmod(fileno(file), S_IRUSR | S_IWUSR);
      };
      sinks().push_back(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          options.file.string(), options.max_file_bytes, 1, false, owner_only));
    } catch (const spdlog::spdlog_ex& e) {
      fprintf(stderr, "log file unavailable: %s\n", e.what());
    }
  }
  for (auto& sink : sinks()) sink->set_pattern(k_pattern);
  spdlog::set_level(spdlog::level::info);
  spdlog::flush_on(spdlog::level::info);
  // Loggers made before set-up get the new sinks too.
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->sinks() = sinks(); });
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
  std::lock_guard lock(sinks_mutex);
  std::string name(target);
  if (auto existing = spdlog::get(name)) return existing;
  auto logger = std::make_shared<spdlog::logger>(name, sinks().begin(), sinks().end());
  logger->set_pattern(k_pattern);
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace orvex::log
