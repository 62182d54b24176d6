#include "routes.hpp"

#include <boost/json.hpp>

#include <string>
#include <string_view>

#include "api.hpp"
#include "recognition_pass.hpp"

namespace qz {
namespace json = boost::json;
using orvex::http::Request;
using orvex::http::Respond;
using orvex::http::Response;

namespace {

void health(Api& api, const Request&, Respond respond) {
  respond(json_response(200, api.ready.load() ? R"({"status":"ok"})" : R"({"status":"starting"})"));
}

void view(Api& api, const Request&, Respond respond) { respond(json_response(200, api.store->view_json())); }

void actions(Api& api, const Request&, Respond respond) { respond(json_response(200, api.store->actions_json())); }

void stats(Api& api, const Request&, Respond respond) { respond(json_response(200, api.store->stats_json())); }

void act(Api& api, const Request& request, Respond respond) {
  json::stream_parser parser;
  json::error_code ec;
  std::size_t consumed = parser.write(request.body, ec);
  if (!ec) parser.finish(ec);
  if (ec) {
    return respond(error_response(
        400, "invalid JSON at offset " + std::to_string(ec ? consumed : request.body.size()) + ": " + ec.message()));
  }
  auto body = parser.release();
  if (!body.is_object()) return respond(error_response(400, "the request body must be a JSON object"));
  respond(json_response(200, api.store->act(body.get_object())));
}

// Answered from the recognition worker when the pass is done.
void recognize(Api& api, const Request&, Respond respond) {
  api.recognition.post([&api, respond] {
    respond(json_response(200, recognition_pass(*api.store, api.recognizer, api.config, api.stopping, *api.log)));
  });
}

enum class Needs {
  nothing,  // answers while the log is still being read
  store,    // answers 503 until the store is loaded
};

// Answers through `respond`, at once or later from another thread.
using RouteHandler = void (*)(Api& api, const Request& request, Respond respond);

struct Route {
  std::string_view method;  // the one method the path takes
  std::string_view path;
  Needs needs;
  RouteHandler handler;
};

constexpr Route k_routes[] = {
    {"GET", "/api/health", Needs::nothing, &health},       // {"status": "ok" or "starting"}
    {"GET", "/api/view", Needs::store, &view},             // every list with its records
    {"GET", "/api/actions", Needs::store, &actions},       // the catalogue of actions
    {"GET", "/api/stats", Needs::store, &stats},           // records counted by type
    {"POST", "/api/act", Needs::store, &act},              // one action, logged before it is answered
    {"POST", "/api/recognize", Needs::store, &recognize},  // a recognition pass, one at a time
};

const Route* route_for(std::string_view path) {
  for (const auto& route : k_routes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

void dispatch(Api& api, const Request& request, Respond respond) {
  const auto path = request.path();
  const Route* route = route_for(path);
  if ((!route || route->needs == Needs::store) && !api.ready.load())
    return respond(error_response(503, "qz-runtime is starting"));
  if (!route) return respond(error_response(404, "no such call: " + std::string(path)));
  if (request.method != route->method)
    return respond(error_response(405, "method not allowed: use " + std::string(route->method)));
  route->handler(api, request, std::move(respond));
}

Response json_response(unsigned status, std::string body) {
  return Response{status, "application/json", std::move(body)};
}

Response error_response(unsigned status, std::string message) {
  json::object body;
  body["error"] = std::move(message);
  return json_response(status, json::serialize(body));
}

}  // namespace qz
