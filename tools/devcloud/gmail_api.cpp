/*
 * Serves a small read-only part of the Gmail REST API from a mailbox object. Each request passes a
 * fixed series of gates: base path, method, bearer token, user, route and then quota, and only
 * after those are its parameters read and checked. The route handlers turn query fields into a
 * query struct, ask the mailbox, and translate its result or refusal into Gmail-style JSON. A path
 * outside the Gmail base yields no value; from there on every outcome is a reply.
 */
#include "gmail_api.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <ctime>
#include <string>

#include "gmail_live_mailbox.hpp"
#include "gmail_quota.hpp"
#include "gmail_replies.hpp"
#include "gmail_search.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

using Fields = std::multimap<std::string, std::string>;

constexpr std::size_t k_default_results = 100;
constexpr std::size_t k_most_results = 500;

Response invalid(std::string_view message) { return gmail_error(400, "invalidArgument", message, "INVALID_ARGUMENT"); }

// Shared by unknown routes, unknown message ids and history start ids that are too old.
Response not_found() { return gmail_error(404, "notFound", "Requested entity was not found.", "NOT_FOUND"); }

std::string bearer(const Request& request) {
  const std::string authorization = request.header("Authorization");
  constexpr std::string_view prefix = "Bearer ";
  // A scheme with nothing after it counts as no token, which handle() answers with 401.
  if (authorization.size() <= prefix.size() || !authorization.starts_with(prefix)) return {};
  return authorization.substr(prefix.size());
}

// maxResults: 1 or more, at most 500 (larger asks get 500).
std::optional<std::size_t> max_results(const Fields& query) {
  const std::string* text = first_field(query, "maxResults");
  // An absent parameter takes the default; one that is present but malformed is an error, shown by
  // nullopt.
  if (!text) return k_default_results;
  std::size_t wanted = 0;
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), wanted);
  // The whole text must be a number: "10x" stops early, "-5" and an empty value don't parse, and
  // one too large for size_t reports an error. So 20 gives 20, 900 gives 500 and 0 is refused.
  if (error != std::errc() || end != text->data() + text->size() || wanted == 0) return std::nullopt;
  return std::min(wanted, k_most_results);
}

// Every field is checked before the mailbox is asked, so a bad one is answered with 400 and no
// listing is done.
Response list(LiveMailbox& mailbox, const Fields& query) {
  ListQuery wanted;
  const auto most = max_results(query);
  if (!most) return invalid("Invalid value for maxResults");
  wanted.max_results = *most;
  if (const std::string* q = first_field(query, "q")) {
    auto bounds = parse_search(*q);
    if (!bounds) return invalid(bounds.error());
    wanted.after_ms = bounds->after_ms;
    wanted.before_ms = bounds->before_ms;
  }
  // labelIds may be repeated. Each label adds its bit, so a message has to carry all of them, and
  // naming one twice changes nothing.
  const auto [first, last] = query.equal_range("labelIds");
  for (auto it = first; it != last; ++it) {
    const auto bit = label_bit(it->second);
    if (!bit) return invalid("Invalid label: " + it->second);
    wanted.all_of |= *bit;
  }
  if (const std::string* include = first_field(query, "includeSpamTrash")) {
    if (*include != "true" && *include != "false") return invalid("Invalid value for includeSpamTrash");
    wanted.include_spam_trash = *include == "true";
  }
  if (const std::string* token = first_field(query, "pageToken")) wanted.page_token = *token;

  auto page = mailbox.list(wanted);
  if (!page) return invalid(page.error());
  json::array messages;
  for (const auto& [id, thread] : page->messages) messages.push_back(json::object{{"id", id}, {"threadId", thread}});
  // Gmail leaves "messages" out of an empty list.
  json::object body;
  if (!messages.empty()) body["messages"] = std::move(messages);
  // The field is left out when the mailbox gives no further token, which tells the client that
  // this was the last page.
  if (!page->next_page_token.empty()) body["nextPageToken"] = page->next_page_token;
  body["resultSizeEstimate"] = page->result_size_estimate;
  return json_reply(200, body);
}

Response get(const LiveMailbox& mailbox, std::string_view id, const Fields& query) {
  // A missing format counts as "full".
  if (const std::string* format = first_field(query, "format"); format && *format != "full")
    return invalid("This stand-in answers format=full only");
  auto message = mailbox.get(id);
  return message ? json_reply(200, *message) : not_found();
}

Response history(LiveMailbox& mailbox, const Fields& query) {
  HistoryQuery wanted;
  const std::string* start = first_field(query, "startHistoryId");
  if (!start) return invalid("Missing required parameter: startHistoryId");
  auto [end, error] = std::from_chars(start->data(), start->data() + start->size(), wanted.start);
  // As with maxResults, trailing characters are refused: "12a" would otherwise be read as 12.
  if (start->empty() || error != std::errc() || end != start->data() + start->size())
    return invalid("Invalid value for startHistoryId");
  const auto most = max_results(query);
  if (!most) return invalid("Invalid value for maxResults");
  wanted.max_results = *most;
  const auto [first, last] = query.equal_range("historyTypes");
  // The first named type replaces the default selection; without this reset the names would only
  // add to it. With no historyTypes at all the default stays.
  if (first != last) wanted.types = 0;
  for (auto it = first; it != last; ++it) {
    const std::string& type = it->second;
    // Stays 0 for a name that matches none of the four, which is how an unknown type is noticed.
    unsigned bit = 0;
    if (type == "messageAdded") bit = message_added;
    if (type == "messageDeleted") bit = message_deleted;
    if (type == "labelAdded") bit = label_added;
    if (type == "labelRemoved") bit = label_removed;
    if (!bit) return invalid("Invalid value for historyTypes: " + type);
    wanted.types |= bit;
  }
  if (const std::string* token = first_field(query, "pageToken")) wanted.page_token = *token;
  auto answer = mailbox.history(wanted);
  if (answer) return json_reply(200, *answer);
  if (answer.error() == HistoryRefusal::bad_page_token) return invalid("Invalid pageToken");
  // Gmail's answer for a start id older than the history it keeps.
  return not_found();
}

// "2026-12-18T05:00:01.250Z" for a moment of the steady clock.
std::string utc_text(GmailQuota::Clock::time_point at) {
  // A steady-clock moment has no calendar date, so its distance from now is added to the wall
  // clock: a moment 250 ms ahead becomes the current time plus 250 ms.
  const auto wall = std::chrono::system_clock::now() +
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(at - GmailQuota::Clock::now());
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  // strftime has no milliseconds, so they are added by hand. Adding 1000 and dropping the first
  // digit keeps leading zeros: 5 becomes 1005, then "005".
  return std::string(text, length) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

}  // namespace

GmailApi::GmailApi(TokenCheck token_valid, LiveMailbox& mailbox, QuotaOptions quota)
    : token_valid_(std::move(token_valid)), mailbox_(mailbox), refusal_status_(quota.refusal_status) {
  // With a rate of 0 or less quota_ stays null, and handle() then skips the limit.
  if (quota.units_per_second > 0) quota_ = std::make_unique<GmailQuota>(quota.units_per_second);
}

// Defined here, where gmail_quota.hpp is included, because destroying quota_ needs the complete
// GmailQuota type.
GmailApi::~GmailApi() = default;

std::optional<Response> GmailApi::handle(const Request& request) const {
  std::string_view path = request.path();
  if (!path.starts_with(k_gmail_base)) return std::nullopt;
  if (request.method != "GET")
    return gmail_error(405, "methodNotAllowed", "This stand-in answers GET only", "INVALID_ARGUMENT");
  const std::string token = bearer(request);
  if (token.empty() || !token_valid_(token))
    return gmail_error(401, "authError", "Request had invalid authentication credentials.", "UNAUTHENTICATED");

  path.remove_prefix(k_gmail_base.size());
  // Only the user id "me" is served. The next line removes those same three characters, leaving
  // the route, such as "messages/abc".
  if (!path.starts_with("me/"))
    return gmail_error(403, "forbidden", "Delegation denied for this user", "PERMISSION_DENIED");
  path.remove_prefix(3);
  constexpr std::string_view messages = "messages/";
  // True for "messages/abc", but not for "messages/" with no id or for a deeper path such as
  // "messages/abc/attachments".
  const bool one_message = path.starts_with(messages) && path.size() > messages.size() &&
                           path.find('/', messages.size()) == std::string_view::npos;
  // The cost also serves as the route check: 0 means no such route. A new route needs a nonzero
  // cost here and a branch at the end, or it would be answered with the profile.
  const unsigned cost = path == "messages"  ? k_units_message_list
                        : one_message       ? k_units_message_get
                        : path == "history" ? k_units_history_list
                        : path == "profile" ? k_units_get_profile
                                            : 0;
  if (cost == 0) return not_found();
  if (quota_) {
    // spend() gives a time only when the cost doesn't fit, and that time goes into the refusal.
    // Unknown routes have already left, so they use no units, but a request with bad parameters
    // does, since those are read later.
    if (const auto fits_at = quota_->spend(cost)) {
      const std::string message = "User-rate limit exceeded.  Retry after " + utc_text(*fits_at);
      // The same limit is reported as 403 if the options say so and as 429 for any other setting.
      return refusal_status_ == 403
                 ? gmail_error(403, "rateLimitExceeded", message, "PERMISSION_DENIED", "usageLimits")
                 : gmail_error(429, "rateLimitExceeded", message, "RESOURCE_EXHAUSTED", "usageLimits");
    }
  }
  const Fields query = query_fields(request.query());
  if (path == "messages") return list(mailbox_, query);
  if (one_message) return get(mailbox_, path.substr(messages.size()), query);
  if (path == "history") return history(mailbox_, query);
  // Only "profile" is left here, as every other route has returned.
  return json_reply(200, mailbox_.profile());
}

}  // namespace orvex::devcloud
