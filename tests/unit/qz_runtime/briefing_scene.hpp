/*
 * Turns a Scene, which a test fills in by hand, into log text with one JSON event per line and
 * runs a Store on it. scene_log builds the text, BriefingScene::open writes it to the fixture's
 * log file and reopen starts the store; after that act changes the store, while view and items
 * read it back as parsed JSON. The pieces are joined by refs derived from positions and titles: a
 * Promise points at its Mail by index and at a project by the slug made from the title. open has
 * to come before act, view and items, because those use store_ directly.
 */
#pragma once
// A small mailbox for the briefing's tests, written as the runtime's own log: messages
// attached, the records recognition made of them, the owner and the briefing's
// preferences; then the real store opened on it, acted on and read as the view.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log_file_fixture.hpp"
#include "store.hpp"

namespace qz::test {

namespace json = boost::json;

inline const std::string k_owner = "olive@owner.test";
inline const std::string k_ann = "ann@client.test";
inline const std::string k_bo = "bo@vendor.test";

struct Mail {
  Mail(std::string from, std::string to, std::string subject, std::string date, std::string body)
      : from(std::move(from)),
        to(std::move(to)),
        subject(std::move(subject)),
        date(std::move(date)),
        body(std::move(body)) {}
  std::string from;
  std::string to;
  std::string subject;
  std::string date;  // the Date header, e.g. "Fri, 29 Mar 2024 09:00:00 -0000"
  std::string body;
  // Not a constructor argument, and neither is mail_class: a test sets them on the finished object
  // when the defaults won't do.
  std::string cc;
  std::string mail_class = "personal";
};

// A commitment recognition found in mail number `mail` (0-based).
struct Promise {
  Promise(std::size_t mail, std::string who_email, std::string due_date, std::string quote = "I will send the plan.",
          std::string article_ref = "")
      : mail(mail),
        who_email(std::move(who_email)),
        due_date(std::move(due_date)),
        quote(std::move(quote)),
        article_ref(std::move(article_ref)) {}
  // Must index an existing entry of Scene::mail, since scene_log uses it to look up the subject.
  std::size_t mail = 0;
  std::string who_email;
  std::string due_date;
  std::string quote;
  // Links the promise to a project when it equals the slug scene_log makes from the title, so
  // "Board Pack" is given as "board-pack".
  std::string article_ref;
};

struct Scene {
  std::vector<Mail> mail;
  std::vector<Promise> promises;
  std::vector<std::string> projects;  // titles
  std::string rules = "broken_commitment,blocked_project,one_on_one_prep,decision_needed,new_escalation";
  std::string as_of = "2024-04-01";  // a Monday
  std::string days = "Weekdays";
};

// Takes a 0-based index and gives a 1-based ref padded to six digits: 0 becomes "artifact-000001".
// Artifacts, their classes and the commitments get their refs here, which keeps them in agreement.
inline std::string artifact_ref(std::size_t i) {
  char ref[32];
  std::snprintf(ref, sizeof ref, "artifact-%06zu", i + 1);
  return ref;
}

// The last part is fixed at 0, so two promises from one mail share a ref; give them different
// mails if they must stay distinct.
inline std::string commitment_ref(const Promise& p) { return "commitment:" + artifact_ref(p.mail) + ":0"; }

inline std::string raw_mail(const Mail& m) {
  std::string raw = "From: " + m.from + "\nTo: " + m.to;
  if (!m.cc.empty()) raw += "\nCc: " + m.cc;
  return raw + "\nSubject: " + m.subject + "\nDate: " + m.date + "\n\n" + m.body;
}

inline std::string name_of(const std::string& email) {
  if (email == k_owner) return "Olive Owner";
  if (email == k_ann) return "Ann Ash";
  if (email == k_bo) return "Bo Birch";
  return email;
}

// The log a session with the app would have left: what was attached and recognised.
inline std::string scene_log(const Scene& scene) {
  std::string log;
  // Ends each event with the newline the log needs: a last line without one is taken as torn and
  // dropped on opening.
  auto line = [&](const json::object& ev) { log += json::serialize(ev) + "\n"; };
  line({{"ev", "owner"}, {"email", k_owner}, {"name", "Olive Owner"}});
  line({{"ev", "briefing"},
        {"days", scene.days},
        {"time", "07:30"},
        {"work_start", "08:00"},
        {"work_end", "18:30"},
        {"rules", scene.rules},
        {"as_of", scene.as_of}});
  json::array classes;
  for (std::size_t i = 0; i < scene.mail.size(); ++i) {
    line({{"ev", "artifact"},
          {"artifact_ref", artifact_ref(i)},
          {"prospect_ref", "prospect-1"},
          {"label", scene.mail[i].subject},
          {"raw_content", raw_mail(scene.mail[i])}});
    classes.push_back(json::object{{"artifact_ref", artifact_ref(i)}, {"mail_class", scene.mail[i].mail_class}});
  }
  json::array records;
  for (const auto& email : {k_ann, k_bo}) {
    records.push_back(
        json::object{{"kind", "identities"},
                     {"record", {{"identity_ref", "person:" + email}, {"name", name_of(email)}, {"email", email}}}});
  }
  for (const auto& title : scene.projects) {
    std::string ref;
    // The cast to unsigned char comes first because std::tolower is undefined for negative char
    // values, which non-ASCII titles may hold.
    for (char c : title) ref += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    records.push_back(
        json::object{{"kind", "articles"}, {"record", {{"article_ref", ref}, {"slug", ref}, {"title", title}}}});
  }
  for (const auto& p : scene.promises) {
    records.push_back(json::object{{"kind", "commitments"},
                                   {"record",
                                    {{"commitment_ref", commitment_ref(p)},
                                     {"who", name_of(p.who_email)},
                                     {"what", "send the plan"},
                                     {"to", ""},
                                     {"due", p.due_date.empty() ? "" : "by then"},
                                     {"due_date", p.due_date},
                                     {"who_email", p.who_email},
                                     {"status", "open"},
                                     {"article_ref", p.article_ref},
                                     {"source_file", scene.mail[p.mail].subject},
                                     {"span", json::array{0, 0}},
                                     {"quote", p.quote},
                                     {"made_by", "rules"}}}});
  }
  // Comes after the artifact lines because its records and classes name those artifacts. The moves
  // leave both arrays unusable from here on.
  line({{"ev", "recognized"},
        {"local", json::array{}},
        {"remote", json::array{}},
        {"records", std::move(records)},
        {"artifacts", std::move(classes)}});
  return log;
}

class BriefingScene : public LogFileTest {
 protected:
  void SetUp() override {
    LogFileTest::SetUp();
    // Message times are compared with the local time of the briefing.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // The store must be gone before the base class deletes the directory it was opened on.
    store_.reset();
    LogFileTest::TearDown();
  }

  Store& open(const Scene& scene) {
    write(scene_log(scene));
    return reopen();
  }
  Store& reopen() {
    // Lets go of the old store first: a log has one holder at a time, so a new store on the same
    // directory would be turned away while the old one lives.
    store_.reset();
    // A warning while opening counts as a test failure, so a scene has to produce a log the store
    // accepts without complaint.
    auto opened = Store::open(dir_, [](const std::string& w) { ADD_FAILURE() << w; });
    EXPECT_TRUE(opened.has_value()) << opened.error();
    store_ = std::move(*opened);
    return *store_;
  }
  json::object act(const std::string& name, const json::object& payload) {
    return json::parse(store_->act({{"name", name}, {"as_actor", "owner"}, {"payload", payload}})).as_object();
  }
  // Asks the store afresh on each call, so a result fetched before act doesn't show what act
  // changed.
  json::object view() const { return json::parse(store_->view_json()).as_object(); }
  json::array items() const { return view().at("needs_me").at("items").as_array(); }
  // The items of one rule.
  json::array items(std::string_view rule) const {
    json::array out;
    for (const auto& item : items()) {
      if (item.at("rule").as_string() == rule) out.push_back(item);
    }
    return out;
  }

  std::unique_ptr<Store> store_;
};

// A missing member and one that isn't a string both give "", but v itself must be an object or
// as_object throws.
inline std::string text(const json::value& v, std::string_view key) {
  const auto* member = v.as_object().if_contains(key);
  return member && member->is_string() ? std::string(member->get_string()) : std::string();
}

}  // namespace qz::test
