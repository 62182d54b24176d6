#pragma once
// The briefing as the view serves it: the model's records and messages handed to the
// briefing library as plain values. Messages are read once each; the items are
// computed again only when the model or today has changed since they were last asked for.
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "briefing_inputs.hpp"
#include "calendar.hpp"
#include "mail_digest.hpp"

namespace qz {

struct Model;

class BriefingView {
 public:
  // Reads the messages attached since the last call.
  void read_new_mail(const Model& model);
  // GET /api/view's "needs_me" at `now`.
  boost::json::object needs_me(const Model& model, const briefing::LocalTime& now);
  // "promiser", "promised_to" or "" for a commitment record of the model.
  std::string owner_role(const Model& model, const boost::json::object& commitment);

 private:
  const briefing::MailDigest* mail_of(const Model& model, const std::string& artifact_ref) const;
  briefing::Inputs inputs(const Model& model, const CivilDate& today) const;
  // The latest message naming each project, found again only when the mail read, which of
  // it speaks, or the projects have changed.
  const std::vector<std::size_t>& mentions(const briefing::Inputs& in);

  std::deque<briefing::MailDigest> digests_;  // one per artifact, in the model's order
  std::uint64_t version_ = 0;
  CivilDate today_;
  bool computed_ = false;
  boost::json::array items_;  // as the view lists them
  // Where mail names each project, and what it was found from: the mail read, which of
  // it speaks, and the projects' names.
  std::vector<std::size_t> mentions_;
  std::vector<bool> mentions_speaks_;
  std::vector<std::string> mentions_keys_;
};

// The artifact a recognised record was read in: "commitment:artifact-000001:120" and
// "fact:artifact-000001:120:price" give "artifact-000001"; "" for a created record.
std::string artifact_of(const std::string& ref);

}  // namespace qz
