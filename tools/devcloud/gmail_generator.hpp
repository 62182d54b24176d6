#pragma once
// A generated mailbox for the Gmail stand-in: plausible business mail among a
// few dozen people and organisations, deterministic from a seed. At start it
// plans each message in a few bytes (its date, thread, kind and author); a
// message is written out in full only when asked for, so 10,000 messages cost
// little memory and start fast.
#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gmail_labels.hpp"

namespace orvex::devcloud {

// "Tue, 17 Sep 2024 11:00:00 +0000" for a time in Unix milliseconds.
std::string rfc2822_date(std::int64_t ms);

class GeneratedMail {
 public:
  // `count` messages over the 18 months before `now_ms` (Unix milliseconds),
  // oldest first.
  GeneratedMail(std::size_t count, std::uint64_t seed, std::int64_t now_ms);

  std::size_t size() const { return plan_.size(); }
  std::uint64_t id(std::size_t index) const;
  std::uint64_t thread_id(std::size_t index) const;
  std::int64_t internal_date_ms(std::size_t index) const { return plan_[index].date_ms; }
  LabelSet labels(std::size_t index) const;
  // The message as "format=full" gives it, but for its labelIds and historyId,
  // which the mailbox holding it owns.
  boost::json::object full(std::size_t index) const;

  // Plans one more message dated `date_ms` (no earlier than the last one), a
  // reply in a recent thread or a new one; answers its index.
  std::size_t append(std::int64_t date_ms);

 private:
  struct Planned {
    std::int64_t date_ms;
    std::uint32_t parent;  // the message it answers; itself when it starts a thread
    std::uint32_t root;    // the thread's first message
    std::uint8_t depth;    // 0 for a thread's first message
    std::uint8_t kind;
    std::uint8_t topic;
    std::uint8_t author;  // a person's index; k_owner for the mailbox's owner
    std::uint8_t other;   // the person the thread is with
    std::uint8_t variant;
    std::uint8_t flags;  // spam, trash, unread, important
  };
  void plan_one(std::int64_t date_ms);

  std::uint64_t seed_;
  std::int64_t now_ms_;
  std::uint64_t state_;  // the planner's random state
  std::vector<Planned> plan_;
  std::vector<std::uint32_t> open_;  // threads still getting replies, by their last message
};

}  // namespace orvex::devcloud
