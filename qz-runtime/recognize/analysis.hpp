#pragma once
// Everything recognition reads from one message on its own: its structure, who
// appears in it, its topic terms, the promises and the values each part states. A
// message is analysed once; what needs the whole mailbox is merged afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dates.hpp"
#include "findings.hpp"
#include "mail_class.hpp"
#include "message.hpp"
#include "people.hpp"
#include "projects.hpp"
#include "values.hpp"

namespace qz {

// Who wrote a part: an address when known, else the name an attribution gives.
struct Author {
  std::string email;
  std::string name;
};

struct PromiseFound {
  Author author;
  PartKind kind = PartKind::own;
  int sentence = 0;
  std::string quote;  // verbatim from the message
  std::string what;   // the promise, from its subject on, quoting marks removed
  std::string due;
  std::string due_date;
  std::optional<CivilDate> written;  // when its author wrote it
  std::vector<MailAddress> to;
  Span span;
};

struct ValueFound {
  Author author;
  PartKind kind = PartKind::own;
  std::string written;  // when the part that states it was written: "2024-01-01T09:00:00Z" or a day
  int sentence = 0;
  ValueHit hit;
  std::string quote;
  Span span;
};

struct ArtifactAnalysis {
  std::uint64_t fingerprint = 0;  // of the raw text
  NumericOrder order = NumericOrder::month_first;
  MailClass mail_class = MailClass::personal;
  bool automated = false;          // nobody speaks in it: neither personal nor list mail
  MailAddress sender;              // the From address: who quotes what the message quotes
  std::size_t body_truncated = 0;  // the body's original size when the app cut it
  PeopleEvidence people;
  TopicTerms terms;
  std::vector<PromiseFound> promises;
  std::vector<ValueFound> values;
};

// How one message votes on the numeric date order: dates readable only one way, and
// the sender's UTC offset (west of Greenwich writes month first).
OrderEvidence order_evidence(const std::string& raw);

ArtifactAnalysis analyse_artifact(const Artifact& artifact, NumericOrder order, const Owner& owner = {});

std::uint64_t fingerprint_of(const std::string& raw);

}  // namespace qz
