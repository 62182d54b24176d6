/*
 * Answers requests that change the demo mailbox under a running reader. The path prefix is checked
 * first, then the body is parsed, and only then is the rest of the path matched, so a malformed
 * body gets a 400 whatever route it names. Each route checks the method, and any count or labels
 * given, before it calls the LiveMailbox, which holds all the state. The history id in an answer
 * is read after the change.
 */
#include "gmail_control.hpp"

#include <boost/json.hpp>

#include <string>

#include "gmail_live_mailbox.hpp"
#include "gmail_replies.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

// The refusal text in handle() spells this limit out as 500, so the two have to change together.
constexpr std::size_t k_most_added = 500;

Response invalid(std::string_view message) { return gmail_error(400, "invalidArgument", message, "INVALID_ARGUMENT"); }

Response not_found() { return gmail_error(404, "notFound", "Requested entity was not found.", "NOT_FOUND"); }

// The body as a JSON object; an empty body is an empty object.
std::optional<json::object> body_object(const std::string& body) {
  // Lets a request that needs no fields, such as a DELETE, come without a body; an empty string
  // would not parse as JSON.
  if (body.empty()) return json::object{};
  json::error_code error;
  json::value value = json::parse(body, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

// The labels named by fields[name], or the error text for one Gmail lacks.
Result<LabelSet> labels_named(const json::object& fields, std::string_view name) {
  const json::value* given = fields.if_contains(name);
  if (!given) return LabelSet{0};
  if (!given->is_array()) return std::unexpected(std::string(name) + " must be an array of label ids");
  LabelSet labels = 0;
  for (const json::value& id : given->get_array()) {
    const auto bit = id.is_string() ? label_bit(id.get_string()) : std::nullopt;
    // One unknown id refuses the whole list. An id that is not a string shows up as "?".
    if (!bit) return std::unexpected("Invalid label: " + (id.is_string() ? std::string(id.get_string()) : "?"));
    labels |= *bit;
  }
  return labels;
}

}  // namespace

std::optional<Response> GmailControl::handle(const Request& request) const {
  std::string_view path = request.path();
  if (!path.starts_with(k_gmail_control_base)) return std::nullopt;
  path.remove_prefix(k_gmail_control_base.size());
  const auto fields = body_object(request.body);
  if (!fields) return invalid("The body must be a JSON object");
  const std::string_view method = request.method;

  if (path == "history/expire") {
    if (method != "POST") return gmail_error(405, "methodNotAllowed", "Use POST", "INVALID_ARGUMENT");
    mailbox_.expire_history();
    return json_reply(200, {{"historyId", std::to_string(mailbox_.history_id())}});
  }
  if (path == "messages") {
    if (method != "POST") return gmail_error(405, "methodNotAllowed", "Use POST", "INVALID_ARGUMENT");
    std::size_t count = 1;
    if (const json::value* given = fields->if_contains("count")) {
      // Only a signed 64-bit integer counts; 2.5 or "5" turns into 0 here and fails the range
      // check below, as a real 0 does.
      const auto wanted = given->is_int64() ? given->get_int64() : 0;
      if (wanted < 1 || wanted > static_cast<std::int64_t>(k_most_added))
        return invalid("count must be a whole number from 1 to 500");
      count = static_cast<std::size_t>(wanted);
    }
    auto added = mailbox_.add(count, *fields);
    if (!added) return invalid(added.error());
    json::array messages;
    for (const auto& message : *added)
      messages.push_back(json::object{{"id", message.id}, {"threadId", message.thread_id}});
    return json_reply(200, {{"messages", std::move(messages)}, {"historyId", std::to_string(mailbox_.history_id())}});
  }
  constexpr std::string_view messages = "messages/";
  if (!path.starts_with(messages)) return not_found();
  path.remove_prefix(messages.size());
  // For "messages/18c/labels" id is "18c" and rest is "/labels". Without a slash id takes the
  // whole remainder and rest stays empty, which selects the delete route; a trailing slash alone
  // ends in a 404.
  const auto slash = path.find('/');
  const std::string_view id = path.substr(0, slash);
  const std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  if (id.empty()) return not_found();
  if (rest.empty()) {
    if (method != "DELETE") return gmail_error(405, "methodNotAllowed", "Use DELETE", "INVALID_ARGUMENT");
    if (!mailbox_.remove(id)) return not_found();
    return json_reply(200, {{"historyId", std::to_string(mailbox_.history_id())}});
  }
  if (rest != "/labels") return not_found();
  if (method != "POST") return gmail_error(405, "methodNotAllowed", "Use POST", "INVALID_ARGUMENT");
  // Both lists are read before modify() runs, so a bad label in either one leaves the message as
  // it was.
  const auto add = labels_named(*fields, "addLabelIds");
  if (!add) return invalid(add.error());
  const auto remove = labels_named(*fields, "removeLabelIds");
  if (!remove) return invalid(remove.error());
  auto changed = mailbox_.modify(id, *add, *remove);
  if (!changed) return not_found();
  json::object answer = std::move(*changed);
  answer["historyId"] = std::to_string(mailbox_.history_id());
  return json_reply(200, answer);
}

}  // namespace orvex::devcloud
