#pragma once
// Local recognition: rules over the text, no network and no model.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "findings.hpp"

namespace qz {

// Recognises people, organisations, projects (topics recurring across artifacts),
// facts and first-person commitments in the whole batch.
Findings recognize_local(const std::vector<Artifact>& artifacts);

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
// A first-person promise in one sentence, with its deadline phrase when there is one.
std::optional<Promise> find_promise(std::string_view sentence);

struct Signature {
  std::string name;
  std::string role;
  std::string org;
};
// The sign-off at the end of a body, matched against the sender's address.
std::optional<Signature> find_signature(std::string_view body, std::string_view sender_email);

// Two normalised values of one attribute that say the same thing (dates without a
// year match any year).
bool same_value(std::string_view a, std::string_view b);

}  // namespace qz
