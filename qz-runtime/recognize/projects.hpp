#pragma once
// Projects: named topics that recur across messages. Each message yields its topic
// terms (subject phrases with "Re:", "Fwd:" and tags stripped, "<modifier> <head>"
// phrases such as "taproom expansion", proper names such as "Copper Kettle Beer
// Festival", and hashed word runs for finding them again); clustering across the
// mailbox then names the projects and lists the messages in each.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "text.hpp"

namespace qz {

enum class TermKind : std::uint8_t {
  head,     // "<modifier> <head noun>": "label redesign", "2025 hop contract"
  proper,   // capitalised words: "Copper Kettle Beer Festival"
  subject,  // a word run of a subject line: "canning line", "kw-400"
};

struct TermOccurrence {
  std::uint64_t hash = 0;
  std::string key;      // lower case
  std::string written;  // as written
  TermKind kind = TermKind::subject;
  bool in_subject = false;
  bool capitalised = false;    // written with capitals away from the start of a sentence
  int sentence = -1;           // index among the message's sentences; -1 for the subject
  std::uint32_t position = 0;  // byte offset in that sentence
  std::uint8_t words = 1;
};

struct TopicTerms {
  std::vector<TermOccurrence> terms;
  std::vector<std::uint64_t> runs;  // sorted hashes of every run of 1 to 4 words
  std::string thread;               // the normalised subject
  std::string message_id;
  std::vector<std::string> references;
  bool automated = false;
};

std::uint64_t term_hash(std::string_view key);
// The hash of a key continued by more text: term_hash_more(term_hash("a"), " b") == term_hash("a b").
std::uint64_t term_hash_more(std::uint64_t hash, std::string_view more);

// Adds a subject line's terms.
void subject_terms(std::string_view subject, TopicTerms& out);
// Adds one sentence's terms; quoted text names projects but does not count as a mention.
void sentence_terms(std::string_view sentence, const std::vector<text::Token>& tokens, int index, bool quoted,
                    TopicTerms& out);
// Sorts and de-duplicates the word runs once every sentence is in.
void finish_terms(TopicTerms& out);

struct ProjectCluster {
  std::string key;                     // lower case
  std::string title;                   // as written
  std::vector<std::size_t> artifacts;  // indices, ascending
};

struct ProjectIndex {
  std::vector<ProjectCluster> projects;
  std::unordered_map<std::uint64_t, std::size_t> project_of_term;  // term hash → project
  std::vector<std::vector<std::size_t>> member_of;                 // artifact → its projects
  // An artifact's projects in the order it names them, its subject first.
  std::vector<std::size_t> projects_of(std::size_t artifact, const TopicTerms& terms) const;
  // The project a sentence belongs to: the first project it names, else the message's.
  std::size_t project_for(std::size_t artifact, const TopicTerms& terms, int sentence) const;
  // The same when the artifact's first project is known already.
  std::size_t project_for(std::size_t artifact, const TopicTerms& terms, int sentence, std::size_t primary) const;
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
};

// Names that are people or organisations, not projects.
struct KnownNames {
  std::unordered_set<std::string> person_words;  // folded first and last names
  std::unordered_set<std::string> person_names;  // folded full names
  std::vector<std::string> org_domains;          // registrable domains, in the order found
};

// The topic terms of every message so far, and the projects they form. Messages are
// added as they come; clustering looks at the whole mailbox but only indexes the new
// messages' words.
class ProjectTracker {
 public:
  // Adds the next message's terms (kept by pointer: they must outlive the tracker).
  void add(const TopicTerms& terms);
  ProjectIndex cluster(const KnownNames& names);

  struct Stats {
    std::string key;
    TermKind kind = TermKind::subject;
    std::uint8_t words = 1;
    std::uint8_t threads = 0;  // distinct subjects it appears in, counted to two
    bool capitalised = false;
    bool candidate = false;  // in two messages or more
    bool words_cached = false;
    bool organisation = false;  // an organisation's name
    std::size_t organisations_checked = 0;
    std::uint32_t first_seen = 0;
    std::uint32_t df = 0;  // messages that hold it, automated ones not counted
    std::uint64_t thread = 0;
    std::vector<std::pair<std::string, int>> written;          // body forms
    std::vector<std::pair<std::string, int>> written_subject;  // subject forms
    std::vector<std::uint32_t> artifacts;                      // every message whose words hold it
    std::vector<std::string> content;                          // its distinctive words
    std::string best_written() const;
  };

 private:
  void update_postings();
  std::vector<const TopicTerms*> artifacts_;
  std::unordered_map<std::uint64_t, Stats> stats_;
  std::vector<std::uint64_t> fresh_;                       // terms first seen since the last clustering
  std::vector<std::uint64_t> candidates_;                  // terms in two messages or more
  std::unordered_map<std::uint64_t, std::string> titles_;  // a project keeps the title it was first given
  std::unordered_map<std::string, std::uint32_t> by_id_;
  std::size_t indexed_ = 0;  // messages whose words are indexed
};

}  // namespace qz
