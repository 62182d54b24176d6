#pragma once
// What recognition finds in a batch of artifacts, before it becomes records.
#include <cstddef>
#include <string>
#include <vector>

namespace qz {

struct Artifact {
  std::string ref;    // "artifact-000001"
  std::string label;  // shown as the source of what is found in it
  std::string raw;    // the message as attached: header lines, an empty line, the body
};

// Offsets count UTF-16 code units, as JavaScript strings index the same text.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct PersonFinding {
  std::string email;  // lower case; the person's key
  std::string name;
  std::string role;
  std::string domain;
  std::vector<std::string> artifacts;  // refs of the messages they sent or received
};

struct OrganisationFinding {
  std::string domain;  // the key
  std::string name;
};

struct ProjectFinding {
  std::string key;  // lower-case topic phrase, e.g. "platform migration"
  std::string title;
  std::vector<std::string> artifacts;
};

struct FactFinding {
  std::string artifact;
  std::string source_file;
  std::string project_key;
  std::string attribute;  // "cut-over date", "price", ...
  std::string value;      // normalised: "--02-10", "2024-02-10", "GBP 148000 per year", ...
  std::string display;    // the value as written: "10 February"
  std::string text;       // "Platform migration: cut-over date 10 February"
  std::string written;    // when its message was written ("2024-02-10T09:00:00Z", or a day), "" when unknown
  std::string thread;     // in list mail, the thread it was stated in: compared only there
  std::string quote;      // verbatim from the artifact
  std::string actor;      // who wrote it
  Span span;
};

struct CommitmentFinding {
  std::string artifact;
  std::string source_file;
  std::string project_key;  // may be empty
  std::string who;          // name of the promiser (or address)
  std::string who_email;
  std::string to;  // names of the recipients, joined by ", "
  std::string what;
  std::string due;       // the deadline phrase as written, or ""
  std::string due_date;  // that deadline as a day ("2024-03-15"), "" when it names none
  std::string quote;
  std::string quoted_by;  // who quoted or forwarded the promise to the mailbox, "" for their own words
  Span span;
};

// Two statements of different values for one subject of a project: the earlier one
// stands, the later one contradicts it.
struct ConflictFinding {
  std::string project_key;
  std::string attribute;
  FactFinding standing;
  FactFinding contradicting;
};

// What a message is (mail_class.hpp): why what it says was taken or left out.
struct ArtifactFinding {
  std::string ref;
  std::string mail_class;          // "personal", "list", "bulk", "automated", "spam"
  std::size_t body_truncated = 0;  // the body's original size when the app cut it, else 0
};

struct Findings {
  std::string made_by = "rules";  // "rules" or "ai": how every record here was made
  std::vector<ArtifactFinding> artifacts;
  std::vector<PersonFinding> people;
  std::vector<OrganisationFinding> organisations;
  std::vector<ProjectFinding> projects;
  std::vector<FactFinding> facts;
  std::vector<CommitmentFinding> commitments;
  std::vector<ConflictFinding> conflicts;
};

// Byte offset in `text` to UTF-16 code units.
std::size_t utf16_offset(const std::string& text, std::size_t byte_offset);

}  // namespace qz
