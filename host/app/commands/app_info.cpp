/*
 * Answers two questions about the application, its build and its cloud address, as small JSON
 * objects.
 */
#include "app/commands/app_info.hpp"

#include <boost/json.hpp>

#include "app/cloud_config.hpp"
#include "orvex/deployment.hpp"
#include "result.hpp"

namespace orvex::commands {

Result<std::string> get_app_version(const boost::json::object&, AppState&) {
  boost::json::object answer;
  // Boost.JSON keeps insertion order, so build has to go in before version for the members to come
  // out sorted.
  answer["build"] = deployment::build_number;
  answer["version"] = deployment::version;
  return boost::json::serialize(answer);
}

Result<std::string> get_app_config(const boost::json::object&, AppState&) {
  boost::json::object answer;
  if (auto url = resolve_cloud_auth_url()) {
    answer["cloudAuthUrl"] = *url;
  } else {
    // The member is written even without a URL, so the page finds null, not a missing key.
    answer["cloudAuthUrl"] = nullptr;
  }
  return boost::json::serialize(answer);
}

}  // namespace orvex::commands
