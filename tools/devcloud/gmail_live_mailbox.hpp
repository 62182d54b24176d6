#pragma once
// The Gmail stand-in's live mailbox: the messages (the six fixed ones, or a
// generated mailbox), their labels, and the history of every change since the
// start, with Gmail's list and history semantics. Safe to call from the
// server's threads at once.
#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gmail_generator.hpp"
#include "gmail_labels.hpp"
#include "result.hpp"

namespace orvex::devcloud {

struct LiveMailboxOptions {
  std::size_t generated_messages = 0;  // 0: the six fixed messages
  std::uint64_t seed = 1;
  std::int64_t now_ms = 0;                                              // the generated mailbox's "now"; 0: the clock's
  std::chrono::milliseconds history_kept = std::chrono::hours(24 * 7);  // how long history records are kept
};

struct ListQuery {
  std::optional<std::int64_t> after_ms, before_ms;  // after is inclusive, before exclusive
  LabelSet all_of = 0;                              // every one of these labels
  bool include_spam_trash = false;
  std::size_t max_results = 100;
  std::string page_token;
};

struct ListPage {
  std::vector<std::pair<std::string, std::string>> messages;  // id, threadId
  std::string next_page_token;                                // "" on the last page
  std::size_t result_size_estimate = 0;
};

enum HistoryType : unsigned { message_added = 1, message_deleted = 2, label_added = 4, label_removed = 8 };

struct HistoryQuery {
  std::uint64_t start = 0;
  unsigned types = message_added | message_deleted | label_added | label_removed;
  std::size_t max_results = 100;
  std::string page_token;
};

// Why a history request has no answer.
enum class HistoryRefusal { expired, bad_page_token };

class LiveMailbox {
 public:
  explicit LiveMailbox(const LiveMailboxOptions& options);
  ~LiveMailbox();

  // A page of the list, newest first; an error text for a page token it did
  // not hand out.
  Result<ListPage> list(const ListQuery& query) const;
  // One message as "format=full" gives it.
  std::optional<boost::json::object> get(std::string_view id) const;
  // users.getProfile's answer.
  boost::json::object profile() const;
  // users.history.list's answer.
  std::expected<boost::json::object, HistoryRefusal> history(const HistoryQuery& query);

  // Changes made by a test; each takes a new history id.
  struct Added {
    std::string id, thread_id;
  };
  // `count` new generated messages dated now (a generated mailbox), or one
  // message written from `fields` (from, to, subject, text, labelIds).
  Result<std::vector<Added>> add(std::size_t count, const boost::json::object& fields);
  bool remove(std::string_view id);
  // The message's id, threadId and labelIds after the change, or an error text.
  Result<boost::json::object> modify(std::string_view id, LabelSet add, LabelSet remove);
  // Drops every history record kept so far, as if they had all expired.
  void expire_history();
  std::uint64_t history_id() const;

 private:
  enum class Source : std::uint8_t { fixed, generated, written };
  struct Stored {
    std::uint64_t id = 0, thread = 0;
    std::int64_t date_ms = 0;
    LabelSet labels = 0;
    std::uint64_t history_id = 0;
    Source source = Source::fixed;
    bool relabelled = false;  // its labels differ from what its source says
    std::size_t index = 0;    // in the fixed mailbox or the generator
    std::shared_ptr<const boost::json::object> written;
  };
  struct Record {
    std::uint64_t id = 0;
    std::chrono::steady_clock::time_point at;
    unsigned types = 0;
    std::uint64_t message = 0, thread = 0;
    LabelSet labels = 0, added = 0, removed = 0;  // labels after the change; what it added and removed
  };
  void record(std::uint64_t id, unsigned type, const Stored& message, LabelSet added, LabelSet removed);
  void prune();
  boost::json::object full(const Stored& message) const;

  using Key = std::pair<std::int64_t, std::uint64_t>;  // internalDate, id
  mutable std::mutex mutex_;
  LiveMailboxOptions options_;
  std::unique_ptr<GeneratedMail> generated_;
  std::map<Key, Stored> messages_;
  std::unordered_map<std::uint64_t, std::int64_t> dates_;  // id -> internalDate
  std::deque<Record> history_;
  std::uint64_t history_id_ = 0;
  std::uint64_t oldest_start_ = 0;  // start ids below it are older than the history kept
  std::uint64_t next_custom_ = 0;
};

}  // namespace orvex::devcloud
