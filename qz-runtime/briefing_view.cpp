/*
 * Turns the model's JSON records and messages into the plain inputs the briefing library ranks,
 * and keeps the results between calls. needs_me and owner_role first digest the messages not yet
 * read, because mail_of finds only those with a digest. needs_me then rebuilds the items when the
 * model's version or today differs from the cached one, while the JSON around them is made on each
 * call with the current time. The inputs hold pointers into digests_, so they must not outlive the
 * view.
 */
#include "briefing_view.hpp"

#include <boost/json.hpp>

#include "lexicon.hpp"
#include "model.hpp"
#include "needs_me.hpp"
#include "owner_role.hpp"
#include "project_mentions.hpp"
#include "text.hpp"

namespace qz {
namespace json = boost::json;

namespace {

// The member's string value without a copy, or "".
std::string_view view_of(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  // The view points into the record's own string, so it holds only while that record stays
  // unchanged.
  return it == o.end() || !it->value().is_string() ? std::string_view() : std::string_view(it->value().get_string());
}

}  // namespace

std::string artifact_of(const std::string& ref) {
  // The answer is what lies between the first two colons; a reference with a single colon, such as
  // "commitment:7", gives "" as well.
  auto first = ref.find(':');
  if (first == std::string::npos) return {};
  auto second = ref.find(':', first + 1);
  if (second == std::string::npos) return {};
  return ref.substr(first + 1, second - first - 1);
}

void BriefingView::read_new_mail(const Model& model) {
  // Counts on the model only appending artifacts: with 3 digests and 5 artifacts, indexes 3 and 4
  // are read. Growing a deque at its end leaves the existing digests in place, so pointers to them
  // stay good.
  for (std::size_t i = digests_.size(); i < model.artifacts.size(); ++i)
    digests_.push_back(briefing::digest_mail(model.artifacts[i].artifact));
}

const briefing::MailDigest* BriefingView::mail_of(const Model& model, const std::string& artifact_ref) const {
  auto it = model.artifact_index.find(artifact_ref);
  // A message that is attached but not yet digested gives null, just like an unknown one, instead
  // of an index past the end.
  return it == model.artifact_index.end() || it->second >= digests_.size() ? nullptr : &digests_[it->second];
}

std::string BriefingView::owner_role(const Model& model, const json::object& commitment) {
  read_new_mail(model);
  return briefing::owner_role(text::lower(text_of(commitment, "who_email")),
                              mail_of(model, artifact_of(text_of(commitment, "commitment_ref"))), model.owner);
}

briefing::Inputs BriefingView::inputs(const Model& model, const CivilDate& today) const {
  briefing::Inputs in;
  in.prefs = model.preferences;
  in.today = today;
  in.owner = model.owner;
  auto list = [&](const char* name) -> const std::vector<json::object>& {
    // Static, so that the lambda can return a reference to an empty list when the model has none
    // by that name.
    static const std::vector<json::object> none;
    auto it = model.lists.find(name);
    return it == model.lists.end() ? none : it->second;
  };
  for (const auto& r : list("identities")) in.names.emplace(text::lower(text_of(r, "email")), text_of(r, "name"));
  for (const auto& r : list("articles")) {
    // The size before the push below is the index this project is about to get, so these two lines
    // must keep their order.
    in.project_at.emplace(text_of(r, "article_ref"), in.projects.size());
    in.projects.push_back({text_of(r, "article_ref"), text_of(r, "title"), text::lower(text_of(r, "title"))});
  }
  for (const auto& r : list("commitments")) {
    auto status = view_of(r, "status");
    if (status == "dismissed") continue;
    briefing::Commitment c;
    c.ref = view_of(r, "commitment_ref");
    c.who = view_of(r, "who");
    c.who_email = text::lower(view_of(r, "who_email"));
    c.what = view_of(r, "what");
    c.to = view_of(r, "to");
    c.due_date = view_of(r, "due_date");
    c.snoozed_until = view_of(r, "snoozed_until");
    // A record without a status counts as open; dismissed ones were dropped above.
    c.status = status.empty() ? std::string_view("open") : status;
    c.article_ref = view_of(r, "article_ref");
    c.quote = view_of(r, "quote");
    c.source_file = view_of(r, "source_file");
    c.mail = mail_of(model, artifact_of(std::string(c.ref)));
    c.owner_role = briefing::owner_role(c.who_email, c.mail, model.owner);
    in.commitments.push_back(std::move(c));
  }
  // Only the facts that date a meeting matter to the briefing; there are many others.
  for (const auto& r : list("facts")) {
    if (!briefing::lexicon::meeting_attribute(view_of(r, "attribute"))) continue;
    auto value = text_of(r, "value");
    if (!briefing::parse_day(value)) continue;
    in.facts.push_back(
        {text_of(r, "attribute"), value, text_of(r, "quote"), mail_of(model, artifact_of(text_of(r, "fact_ref")))});
  }
  // Messages of every class are added, in the artifacts' order, so that an index into in.mail is
  // the artifact's index too.
  for (std::size_t i = 0; i < model.artifacts.size() && i < digests_.size(); ++i) {
    const auto& mail_class = model.artifacts[i].mail_class;
    in.mail.push_back({&digests_[i], mail_class == "personal", mail_class == "personal" || mail_class == "list"});
  }
  return in;
}

json::object BriefingView::needs_me(const Model& model, const briefing::LocalTime& now) {
  read_new_mail(model);
  auto today = briefing::briefing_today(model.preferences, now);
  // computed_ covers the first call, when the initial version_ or today_ could happen to match.
  if (!computed_ || version_ != model.version || today_ != today) {
    auto in = inputs(model, today);
    in.latest_mention = mentions(in);
    items_ = briefing::items_json(briefing::needs_me(in));
    version_ = model.version;
    today_ = today;
    computed_ = true;
  }
  return briefing::needs_me_json(model.preferences, today, now, items_);
}

const std::vector<std::size_t>& BriefingView::mentions(const briefing::Inputs& in) {
  std::vector<bool> speaks;
  speaks.reserve(in.mail.size());
  for (const auto& m : in.mail) speaks.push_back(m.speaks);
  std::vector<std::string> keys;
  keys.reserve(in.projects.size());
  for (const auto& p : in.projects) keys.push_back(p.key);
  // speaks has one entry per message, so new mail shows in its length. A change to the model that
  // leaves it and the names alone, such as an edited commitment, reuses the earlier scan.
  if (speaks != mentions_speaks_ || keys != mentions_keys_ || mentions_.size() != keys.size()) {
    mentions_ = briefing::latest_mentions(in);
    mentions_speaks_ = std::move(speaks);
    mentions_keys_ = std::move(keys);
  }
  return mentions_;
}

}  // namespace qz
