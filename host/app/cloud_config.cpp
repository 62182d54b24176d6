/*
 * Finds the cloud sign-in URL in two sources, the environment and a JSON file, with the
 * environment winning. Each failed step on the file becomes an empty optional, so callers see only
 * a value or none.
 */
#include "app/cloud_config.hpp"

#include <boost/json.hpp>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/paths.hpp"

namespace orvex {
namespace {

std::optional<std::string> file_value(const std::optional<std::filesystem::path>& config_file) {
  if (!config_file) return std::nullopt;
  std::ifstream in(*config_file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // With an error code passed in, malformed text is reported through it instead of by an
  // exception; a valid document that is not an object is turned away as well.
  boost::json::error_code error;
  // Boost.JSON rejects text that is not valid UTF-8, as the file must be.
  boost::json::value config = boost::json::parse(text, error);
  if (error || !config.is_object()) return std::nullopt;
  const boost::json::value* url = config.get_object().if_contains("CLOUD_AUTH_URL");
  if (!url || !url->is_string()) return std::nullopt;
  return std::string(url->get_string());
}

}  // namespace

std::optional<std::string> resolve_cloud_auth_url(const std::optional<std::filesystem::path>& config_file) {
  std::optional<std::string> from_file = file_value(config_file);
  // An empty variable counts as unset and lets the file's value through.
  if (const char* from_environment = std::getenv("CLOUD_AUTH_URL"); from_environment && *from_environment) {
    return std::string(from_environment);
  }
  return from_file;
}

std::optional<std::string> resolve_cloud_auth_url() {
  auto resources = paths::resource_dir();
  std::optional<std::filesystem::path> config_file;
  // Without a resource directory the path stays empty, which leaves the environment as the only
  // source.
  if (resources) config_file = *resources / "gate.config.json";
  return resolve_cloud_auth_url(config_file);
}

}  // namespace orvex
