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
  bool capitalised = false;  // written with capitals away from the start of a sentence
  int sentence = -1;         // index among the message's sentences; -1 for the subject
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

// Adds a subject line's terms.
void subject_terms(std::string_view subject, TopicTerms& out);
// Adds one sentence's terms; quoted text names projects but does not count as a mention.
void sentence_terms(std::string_view sentence, int index, bool quoted, TopicTerms& out);
// Sorts and de-duplicates the word runs once every sentence is in.
void finish_terms(TopicTerms& out);

struct ProjectCluster {
  std::string key;    // lower case
  std::string title;  // as written
  std::vector<std::size_t> artifacts;  // indices, ascending
};

struct ProjectIndex {
  std::vector<ProjectCluster> projects;
  std::unordered_map<std::uint64_t, std::size_t> project_of_term;  // term hash → project
  std::vector<std::vector<std::size_t>> projects_of_artifact;       // in order of first mention
  // The project a sentence belongs to: the first project term in it, else the message's.
  std::size_t project_for(std::size_t artifact, const TopicTerms& terms, int sentence) const;
  static constexpr std::size_t none = static_cast<std::size_t>(-1);
};

// Names that are people or organisations, not projects.
struct KnownNames {
  std::vector<std::string> person_words;   // folded first and last names
  std::vector<std::string> person_names;   // folded full names
  std::vector<std::string> org_domains;    // registrable domains
};

ProjectIndex cluster_projects(const std::vector<const TopicTerms*>& artifacts, const KnownNames& names);

}  // namespace qz
