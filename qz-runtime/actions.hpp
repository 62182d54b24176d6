#pragma once
// What POST /api/act can do: one table of actions, listed by GET /api/actions and
// carried out against the model. An action checks its inputs, then writes one event
// through commit(); a refused action leaves the log and the model as they were.
#include <boost/json/object.hpp>

#include <string>

namespace qz {

struct Model;
class EventLog;

// {"operations": [{"name", "inputs"}, ...]}: create and edit for every list of the
// view in its order, and the named actions.
boost::json::object action_catalogue();

// Carries out the body of POST /api/act ({"name", "as_actor", "payload"}); answers the
// JSON text of {"status", "error", "result"}. Never throws.
std::string carry_out(Model& model, EventLog& log, const boost::json::object& body);

}  // namespace qz
