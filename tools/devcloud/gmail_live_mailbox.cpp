/*
 * Holds a mailbox in memory and serves Gmail-shaped lists, messages and change history from it.
 * The constructor fills a map ordered by date and id, from either the fixed messages or a
 * generator, plus an index from id to date that turns a bare id into a map key. Adding, removing
 * or really relabelling a message takes the next history id and appends a record, which history()
 * replays for callers that pass the last id they saw. One mutex guards this state; record(),
 * prune() and full() expect it to be held already.
 */
#include "gmail_live_mailbox.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <charconv>
#include <unordered_set>

#include "gmail_mailbox.hpp"
#include "gmail_parts.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

// Message i of a generated mailbox gets this plus i, so three messages take 100000 to 100002 and
// the first change takes 100003.
constexpr std::uint64_t k_first_generated_history_id = 100'000;

std::string hex_id(std::uint64_t id) { return fmt::format("{:016x}", id); }

// Accepts only text that is a number from end to end: an empty string, a sign, a 0x prefix,
// trailing characters or a value beyond 64 bits gives nullopt. The largest 64-bit value has 20
// decimal digits.
std::optional<std::uint64_t> parse_number(std::string_view text, int base) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 20) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> parse_id(std::string_view id) {
  return id.size() == 16 ? parse_number(id, 16) : std::nullopt;
}

LabelSet labels_of(const json::object& message) {
  LabelSet labels = 0;
  for (const json::value& name : message.at("labelIds").as_array()) labels |= label(name.as_string());
  return labels;
}

json::array label_array(LabelSet labels) {
  json::array names;
  for (std::string_view name : label_names(labels)) names.push_back(json::string(name));
  return names;
}

// A page token names the last message of the page before: its date and id.
std::string page_token_of(std::int64_t date_ms, std::uint64_t id) { return fmt::format("{}_{}", date_ms, hex_id(id)); }

// "1726833000000_191f3c2a8e4d7b61" gives that date and id. Only the form is checked, so a token
// stays usable after its message is removed.
std::optional<std::pair<std::int64_t, std::uint64_t>> parse_page_token(std::string_view token) {
  const auto separator = token.find('_');
  if (separator == std::string_view::npos) return std::nullopt;
  auto date = parse_number(token.substr(0, separator), 10);
  auto id = parse_id(token.substr(separator + 1));
  if (!date || !id) return std::nullopt;
  return std::pair{static_cast<std::int64_t>(*date), *id};
}

std::int64_t clock_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string text_field(const json::object& fields, std::string_view name, std::string_view fallback) {
  const json::value* value = fields.if_contains(name);
  return value && value->is_string() ? std::string(value->get_string()) : std::string(fallback);
}

// A plain-text message written from a test's fields, in its own thread.
json::object written_message(std::uint64_t id, std::int64_t date_ms, const json::object& fields) {
  const std::string text = text_field(fields, "text", "A message added by a test.\n");
  json::object payload = leaf("", "text/plain", text);
  json::array headers = header_list({{"From", text_field(fields, "from", "Sam Tester <sam.tester@devcloud.test>")},
                                     {"To", "demo@devcloud.test"},
                                     {"Subject", text_field(fields, "subject", "A new message")},
                                     {"Date", rfc2822_date(date_ms)},
                                     {"Message-ID", fmt::format("<added.{}@devcloud.test>", hex_id(id))}});
  for (const json::value& own : payload.at("headers").as_array()) headers.push_back(own);
  payload["headers"] = std::move(headers);
  // labelIds and historyId are left out because full() supplies them from the Stored entry. The
  // size is the text's bytes plus a flat 400.
  return {{"id", hex_id(id)},
          {"threadId", hex_id(id)},
          {"snippet", text.substr(0, 140)},
          {"payload", std::move(payload)},
          {"sizeEstimate", text.size() + 400},
          {"internalDate", std::to_string(date_ms)}};
}

}  // namespace

LiveMailbox::LiveMailbox(const LiveMailboxOptions& options) : options_(options) {
  if (options_.now_ms == 0) options_.now_ms = clock_now_ms();
  // Needed with the fixed messages too, because add() draws its unwritten messages from the
  // generator in either case.
  generated_ = std::make_unique<GeneratedMail>(options_.generated_messages, options_.seed, options_.now_ms);
  if (options_.generated_messages == 0) {
    const auto& fixed = gmail_mailbox();
    for (std::size_t i = 0; i < fixed.size(); ++i) {
      const json::object& message = fixed[i];
      Stored stored;
      stored.id = *parse_id(message.at("id").as_string());
      stored.thread = *parse_id(message.at("threadId").as_string());
      stored.date_ms = static_cast<std::int64_t>(*parse_number(message.at("internalDate").as_string(), 10));
      stored.labels = labels_of(message);
      stored.history_id = *parse_number(message.at("historyId").as_string(), 10);
      stored.index = i;
      history_id_ = std::max(history_id_, stored.history_id);
      dates_[stored.id] = stored.date_ms;
      messages_.emplace(Key{stored.date_ms, stored.id}, std::move(stored));
    }
  } else {
    for (std::size_t i = 0; i < generated_->size(); ++i) {
      Stored stored;
      stored.id = generated_->id(i);
      stored.thread = generated_->thread_id(i);
      stored.date_ms = generated_->internal_date_ms(i);
      stored.labels = generated_->labels(i);
      stored.history_id = k_first_generated_history_id + i;
      stored.source = Source::generated;
      stored.index = i;
      history_id_ = stored.history_id;
      dates_[stored.id] = stored.date_ms;
      messages_.emplace(Key{stored.date_ms, stored.id}, std::move(stored));
    }
  }
  // No change is recorded yet, so a history request can start only from the present id or a later
  // one. With the fixed messages 48350 is accepted and 48349 has expired.
  oldest_start_ = history_id_;
}

LiveMailbox::~LiveMailbox() = default;

json::object LiveMailbox::full(const Stored& message) const {
  json::object source = message.source == Source::fixed       ? gmail_mailbox()[message.index]
                        : message.source == Source::generated ? generated_->full(message.index)
                                                              : *message.written;
  // An untouched fixed message already holds its own labels and history id. Once modify() has
  // marked it, those are out of date and the object is rebuilt below.
  if (message.source == Source::fixed && !message.relabelled) return source;
  // In Gmail's order: id, threadId, labelIds, snippet, payload, sizeEstimate,
  // historyId, internalDate.
  json::object out;
  out["id"] = source["id"];
  out["threadId"] = source["threadId"];
  out["labelIds"] = label_array(message.labels);
  out["snippet"] = source["snippet"];
  out["payload"] = std::move(source["payload"]);
  out["sizeEstimate"] = source["sizeEstimate"];
  out["historyId"] = std::to_string(message.history_id);
  out["internalDate"] = source["internalDate"];
  return out;
}

// Counts every match in the mailbox before filling one page from the newest end, so the estimate
// does not depend on the page, and each call scans the whole map.
Result<ListPage> LiveMailbox::list(const ListQuery& query) const {
  std::optional<Key> after;
  if (!query.page_token.empty()) {
    after = parse_page_token(query.page_token);
    if (!after) return std::unexpected("Invalid pageToken");
  }
  const LabelSet spam = label("SPAM"), trash = label("TRASH");
  // Spam and trash are hidden unless the query names that label itself. By default the mask is 2 |
  // 4 = 6; asking for SPAM leaves 4, so a message in both stays hidden.
  const LabelSet hidden = query.include_spam_trash ? 0 : (spam & ~query.all_of) | (trash & ~query.all_of);
  auto matches = [&](const Stored& message) {
    if (query.after_ms && message.date_ms < *query.after_ms) return false;
    if (query.before_ms && message.date_ms >= *query.before_ms) return false;
    if ((message.labels & query.all_of) != query.all_of) return false;
    return (message.labels & hidden) == 0;
  };

  std::lock_guard lock(mutex_);
  ListPage page;
  for (const auto& [key, message] : messages_)
    if (matches(message)) ++page.result_size_estimate;
  // A reverse iterator reads the element before its base, so the page starts at the first key
  // below the token's: with keys 10, 20 and 30 and a token of 20 it starts at 10. This holds even
  // if the token's message is gone, and newer arrivals do not shift later pages.
  auto from = after ? std::make_reverse_iterator(messages_.lower_bound(*after)) : messages_.rbegin();
  const Key* last_listed = nullptr;
  for (auto it = from; it != messages_.rend(); ++it) {
    if (!matches(it->second)) continue;
    // A token is given only once a further match has turned up, so a page that ends exactly on the
    // last match carries none.
    if (page.messages.size() == query.max_results) {
      page.next_page_token = page_token_of(last_listed->first, last_listed->second);
      break;
    }
    page.messages.emplace_back(hex_id(it->second.id), hex_id(it->second.thread));
    last_listed = &it->first;
  }
  return page;
}

std::optional<json::object> LiveMailbox::get(std::string_view id) const {
  const auto number = parse_id(id);
  if (!number) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto date = dates_.find(*number);
  if (date == dates_.end()) return std::nullopt;
  // at() relies on dates_ and messages_ holding the same ids, which is why add() and remove()
  // change both under one lock.
  return full(messages_.at(Key{date->second, *number}));
}

json::object LiveMailbox::profile() const {
  std::lock_guard lock(mutex_);
  std::unordered_set<std::uint64_t> threads;
  for (const auto& [key, message] : messages_) threads.insert(message.thread);
  return {{"emailAddress", "demo@devcloud.test"},
          {"messagesTotal", messages_.size()},
          {"threadsTotal", threads.size()},
          {"historyId", std::to_string(history_id_)}};
}

std::uint64_t LiveMailbox::history_id() const {
  std::lock_guard lock(mutex_);
  return history_id_;
}

// Records sit in time order, so dropping stops at the first one young enough. oldest_start_
// becomes the id of the last record dropped: once 101 is gone, a start of 101 still gets
// everything after it, while 100 would miss 101 and is refused.
void LiveMailbox::prune() {
  const auto cutoff = std::chrono::steady_clock::now() - options_.history_kept;
  while (!history_.empty() && history_.front().at < cutoff) {
    oldest_start_ = history_.front().id;
    history_.pop_front();
  }
}

// Copies the labels as they stand after the change, so later changes leave this record as it was.
// Ids must arrive in rising order, because history() pages by them.
void LiveMailbox::record(std::uint64_t id, unsigned types, const Stored& message, LabelSet added, LabelSet removed) {
  history_.push_back(
      Record{id, std::chrono::steady_clock::now(), types, message.id, message.thread, message.labels, added, removed});
  prune();
}

std::expected<json::object, HistoryRefusal> LiveMailbox::history(const HistoryQuery& query) {
  std::lock_guard lock(mutex_);
  prune();
  if (query.start < oldest_start_) return std::unexpected(HistoryRefusal::expired);
  std::uint64_t after = query.start;
  if (!query.page_token.empty()) {
    const auto token = parse_number(query.page_token, 10);
    if (!token) return std::unexpected(HistoryRefusal::bad_page_token);
    // The token is the last record id of the page before; taking the larger value keeps it from
    // reaching back before the start.
    after = std::max(after, *token);
  }
  json::array records;
  std::string next_page_token;
  for (const Record& record : history_) {
    if (record.id <= after || (record.types & query.types) == 0) continue;
    // With ids 101 to 103 and two per page, the first page hands out token 102 and the next begins
    // at 103.
    if (records.size() == query.max_results) {
      next_page_token = records.back().at("id").as_string();
      break;
    }
    const json::object message{
        {"id", hex_id(record.message)}, {"threadId", hex_id(record.thread)}, {"labelIds", label_array(record.labels)}};
    json::object entry{
        {"id", std::to_string(record.id)},
        {"messages", json::array{json::object{{"id", hex_id(record.message)}, {"threadId", hex_id(record.thread)}}}}};
    // A relabelling that both added and removed has types 4 | 8 = 12; a query for label_added
    // alone shows just that half.
    const unsigned shown = record.types & query.types;
    if (shown & message_added) entry["messagesAdded"] = json::array{json::object{{"message", message}}};
    if (shown & message_deleted) entry["messagesDeleted"] = json::array{json::object{{"message", message}}};
    if (shown & label_added)
      entry["labelsAdded"] = json::array{json::object{{"message", message}, {"labelIds", label_array(record.added)}}};
    if (shown & label_removed)
      entry["labelsRemoved"] =
          json::array{json::object{{"message", message}, {"labelIds", label_array(record.removed)}}};
    records.push_back(std::move(entry));
  }
  // Gmail leaves "history" out when nothing changed.
  json::object answer;
  if (!records.empty()) answer["history"] = std::move(records);
  if (!next_page_token.empty()) answer["nextPageToken"] = next_page_token;
  // This is the mailbox's current id even when more pages follow, so a caller should read all
  // pages before using it as its next start.
  answer["historyId"] = std::to_string(history_id_);
  return answer;
}

// Checks the fields before taking the lock, so a refused request leaves the mailbox unchanged. Any
// of subject, text or from makes it a written message; otherwise the generator supplies both
// content and labels, and labelIds is only checked.
Result<std::vector<LiveMailbox::Added>> LiveMailbox::add(std::size_t count, const json::object& fields) {
  const bool written = fields.contains("subject") || fields.contains("text") || fields.contains("from");
  LabelSet labels = label("INBOX") | label("UNREAD") | label("CATEGORY_PERSONAL");
  if (const json::value* given = fields.if_contains("labelIds")) {
    if (!given->is_array()) return std::unexpected("labelIds must be an array of label ids");
    labels = 0;
    for (const json::value& name : given->get_array()) {
      const auto bit = name.is_string() ? label_bit(name.get_string()) : std::nullopt;
      if (!bit) return std::unexpected("Invalid label: " + (name.is_string() ? std::string(name.get_string()) : ""));
      labels |= *bit;
    }
  }
  if (written && count != 1) return std::unexpected("A written message comes one at a time");

  std::lock_guard lock(mutex_);
  std::vector<Added> added;
  const std::int64_t now_ms = clock_now_ms();
  for (std::size_t n = 0; n < count; ++n) {
    Stored stored;
    // Makes the message later than every one held, even when several arrive in one millisecond. If
    // the newest is dated 5000 and the clock says 4000, the next two get 5001 and 5002.
    stored.date_ms = std::max(now_ms, messages_.empty() ? now_ms : messages_.rbegin()->first.first + 1);
    if (written) {
      stored.source = Source::written;
      // The date fills the bits above the low 20; bit 19 is set and the 19 below it count, so the
      // first two messages written end in 80000 and 80001 in hex.
      stored.id = (static_cast<std::uint64_t>(stored.date_ms) << 20) | (0x80000 + (next_custom_++ & 0x7ffff));
      stored.thread = stored.id;
      stored.labels = labels;
      stored.relabelled = true;
      stored.written = std::make_shared<const json::object>(written_message(stored.id, stored.date_ms, fields));
    } else {
      const std::size_t index = generated_->append(stored.date_ms);
      stored.source = Source::generated;
      stored.index = index;
      stored.id = generated_->id(index);
      stored.thread = generated_->thread_id(index);
      stored.date_ms = generated_->internal_date_ms(index);
      stored.labels = generated_->labels(index);
    }
    stored.history_id = ++history_id_;
    added.push_back({hex_id(stored.id), hex_id(stored.thread)});
    dates_[stored.id] = stored.date_ms;
    const Key key{stored.date_ms, stored.id};
    const Stored& kept = messages_.emplace(key, std::move(stored)).first->second;
    record(history_id_, message_added, kept, 0, 0);
  }
  return added;
}

bool LiveMailbox::remove(std::string_view id) {
  const auto number = parse_id(id);
  if (!number) return false;
  std::lock_guard lock(mutex_);
  const auto date = dates_.find(*number);
  if (date == dates_.end()) return false;
  const auto found = messages_.find(Key{date->second, *number});
  // Copied because the history record needs the ids and labels after the entry is erased.
  const Stored gone = found->second;
  messages_.erase(found);
  dates_.erase(date);
  record(++history_id_, message_deleted, gone, 0, 0);
  return true;
}

Result<json::object> LiveMailbox::modify(std::string_view id, LabelSet add, LabelSet remove) {
  const auto number = parse_id(id);
  std::lock_guard lock(mutex_);
  const auto date = number ? dates_.find(*number) : dates_.end();
  if (date == dates_.end()) return std::unexpected("Requested entity was not found.");
  Stored& message = messages_.at(Key{date->second, *number});
  const LabelSet before = message.labels;
  // Removal wins for a label named in both sets. From INBOX and UNREAD (1 | 8 = 9), adding STARRED
  // (16) and removing UNREAD gives 17, with 16 added and 8 removed.
  message.labels = (before | add) & ~remove;
  const LabelSet added = message.labels & ~before, removed = before & ~message.labels;
  // Asking for labels the message already has changes nothing, so no history id is spent and no
  // record is written.
  if (added || removed) {
    message.history_id = ++history_id_;
    message.relabelled = true;
    record(history_id_, (added ? unsigned{label_added} : 0u) | (removed ? unsigned{label_removed} : 0u), message, added,
           removed);
  }
  return json::object{
      {"id", hex_id(message.id)}, {"threadId", hex_id(message.thread)}, {"labelIds", label_array(message.labels)}};
}

// The present id stays a usable start, with an empty result; every lower one is refused as
// expired.
void LiveMailbox::expire_history() {
  std::lock_guard lock(mutex_);
  history_.clear();
  oldest_start_ = history_id_;
}

}  // namespace orvex::devcloud
