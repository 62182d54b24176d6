/*
 * Carries out a page's HTTP request from its JSON description and streams the answer back over a
 * channel. http_fetch first turns the description into a checked request, then matches its URL
 * against the granted patterns, and only then performs the transfer, which holds the calling
 * thread until it ends. Fetch and cancel calls meet in one process-wide table of flags keyed by
 * the page's id: the cancel raises a flag, and the transfer that was given its address stops.
 */
#include "facilities/http/http_facility.hpp"

#include <boost/json.hpp>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "app/app_state.hpp"
#include "app/channel_argument.hpp"
#include "app/permissions.hpp"
#include "facilities/http/allow_list.hpp"
#include "net/fetch_rules.hpp"
#include "net/forbidden_request.hpp"
#include "net/http_transfer.hpp"
#include "net/runtime_target.hpp"
#include "text/quote.hpp"

namespace orvex::facilities {
namespace json = boost::json;
namespace {

// Requests in flight that the page may cancel, by the id the page chose.
class InFlight {
 public:
  std::shared_ptr<std::atomic<bool>> add(double id) {
    auto flag = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    flags_[id] = flag;
    return flag;
  }
  // Drops only the table's share of the flag; http_fetch holds its own while the transfer uses the
  // raw pointer.
  void remove(double id) {
    std::lock_guard lock(mutex_);
    flags_.erase(id);
  }
  // An id that is not in the table, such as that of a finished request, is ignored.
  void cancel(double id) {
    std::lock_guard lock(mutex_);
    if (auto found = flags_.find(id); found != flags_.end()) found->second->store(true);
  }

 private:
  // Guards the map alone; the flags are atomic, so a transfer can read its own without the lock.
  std::mutex mutex_;
  std::map<double, std::shared_ptr<std::atomic<bool>>> flags_;
};

InFlight& in_flight() {
  static InFlight requests;
  return requests;
}

std::expected<net::HttpRequest, std::string> request_from(const json::object& req) {
  net::HttpRequest request;
  const json::value* url = req.if_contains("url");
  if (!url || !url->is_string()) return std::unexpected("http: the request needs a url string");
  request.url = url->get_string();
  // A missing or null optional field keeps HttpRequest's default, while one of the wrong type
  // refuses the request.
  if (const json::value* method = req.if_contains("method"); method && !method->is_null()) {
    if (!method->is_string() || !net::is_method_token(method->get_string())) return std::unexpected("http: bad method");
    request.method = method->get_string();
    if (net::is_forbidden_method(request.method)) {
      return std::unexpected("http: forbidden method " + text::quoted(request.method));
    }
  }
  if (const json::value* headers = req.if_contains("headers"); headers && !headers->is_null()) {
    if (!headers->is_object()) return std::unexpected("http: headers must be an object of strings");
    // One bad header refuses the whole request; none is dropped silently.
    for (const auto& [name, value] : headers->get_object()) {
      if (!value.is_string()) return std::unexpected("http: headers must be an object of strings");
      if (!net::is_field_name(name)) return std::unexpected("http: invalid header name " + text::quoted(name));
      if (!net::is_field_value(value.get_string())) {
        return std::unexpected("http: invalid value for header " + text::quoted(name));
      }
      if (net::is_forbidden_header(name, value.get_string())) {
        return std::unexpected("http: forbidden header name " + text::quoted(name));
      }
      request.headers.emplace_back(std::string(name), std::string(value.get_string()));
    }
  }
  if (const json::value* body = req.if_contains("body"); body && !body->is_null()) {
    if (!body->is_string()) return std::unexpected("http: body must be a string");
    request.body = std::string(body->get_string());
  }
  return request;
}

}  // namespace

CommandResult http_fetch(const json::object& args, AppState& state) {
  auto request = request_from(args.at("req").get_object());
  if (!request) return std::unexpected(request.error());
  const auto patterns = state.permissions->url_scope("main", "plugin:http|fetch");
  auto target = allowed_url(request->url, patterns, net::cloud_loopback_origin());
  if (!target) return std::unexpected("http: url not allowed: " + text::quoted(request->url));
  request->url = target->href();  // what was checked is what goes out
  net::RuntimeAccess runtime;
  if (state.runtime_port) runtime = {state.runtime_port->port.load(), state.runtime_port->access_key};
  net::address_runtime(*request, *target, runtime);
  shell::PageChannel channel = channel_argument(args, "onEvent", state);
  std::shared_ptr<std::atomic<bool>> cancel;
  std::optional<double> rid;
  if (const json::value* id = args.if_contains("rid"); id && id->is_number()) {
    rid = id->to_number<double>();
    // Registered before the transfer starts, so that a cancel can find it while perform holds this
    // thread.
    cancel = in_flight().add(*rid);
  }
  // A request without a numeric id still needs a flag, because a failed send to the page stops the
  // transfer through it.
  if (!cancel) cancel = std::make_shared<std::atomic<bool>>(false);
  // Cancelled by the page, or ended because the page that asked went away (reloaded, or the
  // app is ending).
  auto done = net::perform(
      *request, [&channel, &cancel](std::string event) { if (!channel.send(std::move(event))) cancel->store(true); },
      cancel.get());
  // Done before the result is looked at, so a failed transfer leaves no entry behind either.
  if (rid) in_flight().remove(*rid);
  if (!done) return std::unexpected("http: " + done.error());
  return "null";
}

// Only raises the flag and answers at once, also when no such request is in flight; the transfer
// ends on its own thread.
CommandResult http_fetch_cancel(const json::object& args, AppState&) {
  in_flight().cancel(args.at("rid").to_number<double>());
  return "null";
}

}  // namespace orvex::facilities
