#pragma once
// Local recognition: rules over the text, no network and no model. Each message is
// analysed on its own once (message.hpp: structure; senders.hpp: who writes;
// dates.hpp, values.hpp, promises.hpp: what each part states; projects.hpp: its topic
// terms), then the mailbox is merged (people.hpp, projects.hpp, conflicts.hpp).
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conflicts.hpp"
#include "findings.hpp"
#include "owner.hpp"

namespace qz {

enum class NumericOrder;  // dates.hpp

// Recognises people, organisations, projects, facts, commitments and conflicts in the
// whole batch.
Findings recognize_local(const std::vector<Artifact>& artifacts, const Owner& owner = {});

// Recognition for a running program: only artifacts added since the last call are
// analysed and their results merged with what it already knows.
class Recognizer {
 public:
  Recognizer();
  ~Recognizer();
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  // `all` is every artifact in the order attached. Answers what is new since the last
  // call: new records whole, and people and projects already answered with only the
  // artifacts they gained (everything on the first call). A batch that does not
  // extend the last one is recognised afresh.
  Findings recognize(const std::vector<Artifact>& all);
  // The mailbox's owner. Another owner than the last reads every message afresh on
  // the next call: what a message is depends on who it was written to.
  void set_owner(Owner owner);
  // Everything found so far.
  Findings findings() const;
  // How many artifacts the last call analysed.
  std::size_t analysed_last() const;

  struct State;

 private:
  Findings recognize_from_scratch(const std::vector<Artifact>& all, NumericOrder order);
  std::unique_ptr<State> state_;
};

// Helpers exposed for their unit tests.
struct DateValue {
  int year = 0;  // 0 when not written
  int month = 0;
  int day = 0;
  std::string normalised() const;  // "2024-02-10" or "--02-10"
  std::string display() const;     // "10 February" or "10 February 2024"
};
// The first date written in `text` ("Saturday 10 February", "March 3rd, 2024", "2024-02-10").
std::optional<DateValue> find_date(std::string_view text);

struct Promise {
  std::string what;
  std::string due;
};
// A promise in one sentence, with its deadline phrase when there is one.
std::optional<Promise> find_promise(std::string_view sentence);

struct Signature {
  std::string name;
  std::string role;
  std::string org;
};
// The sign-off at the end of a body, matched against the sender's address.
std::optional<Signature> find_signature(std::string_view body, std::string_view sender_email);

}  // namespace qz
