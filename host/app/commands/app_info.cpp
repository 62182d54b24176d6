#include "app/commands/app_info.hpp"

#include <boost/json.hpp>

#include "orvex/deployment.hpp"

namespace orvex::commands {

CommandResult get_app_version(const boost::json::object&, AppState&) {
  boost::json::object answer;
  answer["build"] = deployment::build_number;
  answer["version"] = deployment::version;
  return boost::json::serialize(answer);
}

}  // namespace orvex::commands
