#pragma once
// What the briefing reads, as plain values the runtime hands over, and what it answers:
// items, each grounded in quotes with their sources.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dates.hpp"
#include "mail_digest.hpp"
#include "owner.hpp"
#include "preferences.hpp"

namespace qz::briefing {

// A commitment as the view lists it (dismissed ones never reach the briefing). Its texts
// are views of the runtime's record, which outlives the briefing's run.
struct Commitment {
  std::string_view ref;
  std::string_view who;
  std::string who_email;  // lower case
  std::string_view what;
  std::string_view to;
  std::string_view due_date;       // the resolved day, "" when none
  std::string_view snoozed_until;  // "" or a day
  std::string_view status;         // "open" or "done"
  std::string_view article_ref;
  std::string_view quote;
  std::string_view source_file;
  std::string owner_role;            // "promiser", "promised_to" or ""
  const MailDigest* mail = nullptr;  // the message that carries it, when known

  // Open and not snoozed past `today`.
  bool counts_on(const CivilDate& today) const;
  bool overdue_on(const CivilDate& today) const;  // counts, and its day is before today
};

struct Project {
  std::string article_ref;
  std::string title;
  std::string key;  // the title in lower case: how mail names it
};

// A dated fact (a meeting's day, for one): the day it names and the message it was read in.
struct DatedFact {
  std::string attribute;
  std::string day;
  std::string quote;
  const MailDigest* mail = nullptr;
};

struct Mail {
  const MailDigest* digest = nullptr;
  bool personal = false;  // what recognition took it for: only personal mail speaks to the owner
  bool speaks = false;    // personal or list mail: what it says counts
};

// Looks text up by view, without making a string of it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

inline constexpr std::size_t k_no_mention = static_cast<std::size_t>(-1);

struct Inputs {
  Preferences prefs;
  CivilDate today;
  Owner owner;
  std::vector<Commitment> commitments;
  std::vector<Project> projects;
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>
      project_at;  // article ref → its place in projects
  std::vector<DatedFact> facts;
  std::vector<Mail> mail;  // in the order attached
  // For each project, the latest message naming it, or k_no_mention (project_mentions.hpp).
  std::vector<std::size_t> latest_mention;
  std::unordered_map<std::string, std::string> names;  // address → the person's name, as recognised

  std::string name_of(const MailAddress& a) const;
};

struct Person {
  std::string name;
  std::string email;
  bool operator==(const Person&) const = default;
};

struct ProjectRef {
  std::string article_ref;
  std::string title;
};

struct Quote {
  std::string quote;
  std::string source_file;
  std::string artifact_ref;
  std::string from;
  std::string date;
};

struct Item {
  std::string id;
  std::string rule;
  std::string kind;  // "you_owe" or "chase" for a broken commitment, else ""
  std::string reason;
  std::vector<Person> people;
  std::optional<ProjectRef> project;
  std::string due_date;
  std::string commitment_ref;
  std::vector<Quote> quotes;
  // The commitments and messages the item is about: an item whose every one a rule of
  // higher priority already took is not shown again.
  std::vector<std::string> about;
  long minute = 0;  // when its message was sent, for the order within a rule
};

Quote quote_of(const Commitment& c, const Inputs& in);
Quote quote_of(const MailDigest& mail, const std::string& text, const Inputs& in);
// An item of `rule` about one message: its sender, the sentence quoted, no reason yet.
Item message_item(std::string_view rule, const MailDigest& mail, const std::string& quote, const Inputs& in);
std::optional<ProjectRef> project_named(const Inputs& in, std::string_view article_ref);

}  // namespace qz::briefing
