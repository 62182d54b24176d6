// Local recognition scored against a hand-labelled mailbox that was written apart
// from the rules (tests/data/qz_mailbox, and qz_mailbox_practice, _theatre,
// _engineering and _agency: one .eml file per message, labels.json).
// Scoring is one-to-one: every labelled item is credited to at most one record and
// every record to at most one labelled item, so a duplicate, a promise credited to
// the wrong person or a project split in two costs precision. Prints precision,
// recall and F1 per kind, and what was missed or found in excess.
//
// QZ_MAILBOX_DIR names another mailbox in the same layout to score instead (the
// floors then do not apply).
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "recognizer.hpp"

namespace qz {
namespace {
namespace json = boost::json;
namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string str(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

std::vector<std::string> strs(const json::value& v, const char* key) {
  std::vector<std::string> out;
  for (const auto& e : v.at(key).as_array()) out.emplace_back(e.as_string());
  return out;
}

// Lower case, runs of spaces and punctuation other than '-', '.' and '&' as one space.
std::string fold(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '&' || c >= 0x80;
    if (!keep) {
      if (!out.empty() && out.back() != ' ') out += ' ';
      continue;
    }
    out += char(std::tolower(c));
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  return out;
}

// An organisation's name without its legal form: "Kesselwerk GmbH" = "Kesselwerk".
std::string org_name_key(std::string_view s) {
  auto f = fold(s);
  static const char* forms[] = {" gmbh", " ltd", " ltd.", " limited", " llc", " inc", " inc.",
                                " co",   " co.", " corp", " ag",      " b.v", " bv",  " plc"};
  for (bool again = true; again;) {
    again = false;
    for (const char* form : forms) {
      std::string_view t(form);
      if (f.size() > t.size() && f.ends_with(t)) {
        f.resize(f.size() - t.size());
        again = true;
      }
    }
  }
  return f;
}

bool contains_folded(std::string_view hay, std::string_view needle) {
  auto h = fold(hay);
  auto n = fold(needle);
  return !n.empty() && h.find(n) != std::string::npos;
}

struct Score {
  std::size_t right = 0, found = 0, labelled = 0;
  double precision() const { return found ? double(right) / double(found) : 1.0; }
  double recall() const { return labelled ? double(right) / double(labelled) : 1.0; }
  double f1() const {
    double p = precision(), r = recall();
    return p + r > 0 ? 2 * p * r / (p + r) : 0.0;
  }
};

// Greedy one-to-one matching in record order: each record takes the first labelled
// item it matches that no earlier record took.
template <class Found>
Score match_one_to_one(const std::vector<Found>& found, std::size_t labelled,
                       const std::function<bool(const Found&, std::size_t)>& matches,
                       const std::function<std::string(const Found&)>& show_found,
                       const std::function<std::string(std::size_t)>& show_label, const char* kind,
                       std::vector<std::size_t>* label_of_found = nullptr) {
  Score s{0, found.size(), labelled};
  std::vector<bool> taken(labelled, false);
  std::vector<std::string> extra;
  if (label_of_found) label_of_found->assign(found.size(), labelled);
  for (std::size_t i = 0; i < found.size(); ++i) {
    bool hit = false;
    for (std::size_t l = 0; l < labelled && !hit; ++l) {
      if (!taken[l] && matches(found[i], l)) {
        taken[l] = hit = true;
        if (label_of_found) (*label_of_found)[i] = l;
      }
    }
    if (hit) ++s.right;
    else extra.push_back(show_found(found[i]));
  }
  for (std::size_t l = 0; l < labelled; ++l) {
    if (!taken[l]) std::printf("  %-12s missed: %s\n", kind, show_label(l).c_str());
  }
  for (const auto& e : extra) std::printf("  %-12s extra:  %s\n", kind, e.c_str());
  return s;
}

struct Conflict {
  std::string project;
  std::string attribute;
  std::set<std::string> values;
};

// Conflicts as the store raises them from facts: within one project and attribute the
// earliest fact stands, and every later fact whose value differs contradicts it.
std::vector<Conflict> conflicts_of(const std::vector<FactFinding>& facts) {
  std::map<std::pair<std::string, std::string>, std::vector<const FactFinding*>> groups;
  for (const auto& f : facts) groups[{f.project_key, f.attribute}].push_back(&f);
  std::vector<Conflict> out;
  for (auto& [key, group] : groups) {
    std::stable_sort(group.begin(), group.end(), [](auto* a, auto* b) {
      return std::tie(a->artifact, a->span.start) < std::tie(b->artifact, b->span.start);
    });
    for (std::size_t i = 1; i < group.size(); ++i) {
      if (same_value(group[0]->value, group[i]->value)) continue;
      out.push_back({key.first, key.second, {fold(group[0]->value), fold(group[i]->value)}});
    }
  }
  return out;
}

struct Mailbox {
  fs::path dir;
  json::value labels;
  std::vector<Artifact> artifacts;
};

Mailbox load(const fs::path& dir) {
  Mailbox m;
  m.dir = dir;
  m.labels = json::parse(read_file(dir / "labels.json"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir / "messages")) {
    if (e.path().extension() == ".eml") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    auto id = f.stem().string();
    m.artifacts.push_back({id, f.filename().string(), read_file(f)});
  }
  return m;
}

struct Scored {
  std::map<std::string, Score> scores;
  std::size_t due_right = 0, due_checked = 0;
};

Scored score_mailbox(const Mailbox& box) {
  const auto& L = box.labels.as_object();
  auto f = recognize_local(box.artifacts);

  // People: one labelled person per found record, by any of their addresses, and
  // the name as the person writes it.
  const auto& people = L.at("people").as_array();
  std::map<std::string, std::size_t> person_of_email;
  for (std::size_t i = 0; i < people.size(); ++i) {
    for (const auto& e : strs(people[i], "emails")) person_of_email[e] = i;
  }
  std::map<std::string, Score> scores;
  scores["person"] = match_one_to_one<PersonFinding>(
      f.people, people.size(),
      [&](const PersonFinding& p, std::size_t l) {
        auto it = person_of_email.find(p.email);
        return it != person_of_email.end() && it->second == l && fold(p.name) == fold(str(people[l], "name"));
      },
      [](const PersonFinding& p) { return p.name + " <" + p.email + ">"; },
      [&](std::size_t l) { return str(people[l], "name") + " <" + strs(people[l], "emails")[0] + ">"; }, "person");

  const auto& orgs = L.at("organisations").as_array();
  scores["organisation"] = match_one_to_one<OrganisationFinding>(
      f.organisations, orgs.size(),
      [&](const OrganisationFinding& o, std::size_t l) {
        return o.domain == str(orgs[l], "domain") && org_name_key(o.name) == org_name_key(str(orgs[l], "name"));
      },
      [](const OrganisationFinding& o) { return o.name + " (" + o.domain + ")"; },
      [&](std::size_t l) { return str(orgs[l], "name") + " (" + str(orgs[l], "domain") + ")"; }, "organisation");

  // Projects: the key is one of the project's names, and the record holds at least
  // half of the project's labelled messages.
  const auto& projects = L.at("projects").as_array();
  auto project_named = [&](std::string_view key, std::size_t l) {
    for (const auto& a : strs(projects[l], "aliases")) {
      if (fold(key) == fold(a)) return true;
    }
    return false;
  };
  scores["project"] = match_one_to_one<ProjectFinding>(
      f.projects, projects.size(),
      [&](const ProjectFinding& p, std::size_t l) {
        if (!project_named(p.key, l)) return false;
        auto labelled = strs(projects[l], "messages");
        std::size_t shared = 0;
        for (const auto& a : p.artifacts) shared += std::count(labelled.begin(), labelled.end(), a) ? 1 : 0;
        return shared * 2 >= labelled.size();
      },
      [](const ProjectFinding& p) {
        std::string s = "\"" + p.key + "\" [";
        for (const auto& a : p.artifacts) s += a + " ";
        return s + "]";
      },
      [&](std::size_t l) { return str(projects[l], "title"); }, "project");

  // Commitments: in the labelled message, by the labelled person (under any of their
  // addresses), and the labelled words are in the promise's quote.
  const auto& commitments = L.at("commitments").as_array();
  auto same_person = [&](const std::string& a, const std::string& b) {
    if (a == b) return true;
    auto x = person_of_email.find(a), y = person_of_email.find(b);
    return x != person_of_email.end() && y != person_of_email.end() && x->second == y->second;
  };
  std::vector<std::size_t> label_of_commitment;
  scores["commitment"] = match_one_to_one<CommitmentFinding>(
      f.commitments, commitments.size(),
      [&](const CommitmentFinding& c, std::size_t l) {
        const auto& lab = commitments[l];
        return c.artifact == str(lab, "message") && same_person(c.who_email, str(lab, "who")) &&
               (contains_folded(c.quote, str(lab, "contains")) || contains_folded(c.what, str(lab, "contains")));
      },
      [](const CommitmentFinding& c) { return c.artifact + " " + c.who_email + ": " + c.quote + " [" + c.due + "]"; },
      [&](std::size_t l) {
        return str(commitments[l], "message") + " " + str(commitments[l], "who") + ": " +
               str(commitments[l], "contains");
      },
      "commitment", &label_of_commitment);

  const auto& conflicts = L.at("conflicts").as_array();
  auto found_conflicts = conflicts_of(f.facts);
  scores["conflict"] = match_one_to_one<Conflict>(
      found_conflicts, conflicts.size(),
      [&](const Conflict& c, std::size_t l) {
        std::size_t p = 0;
        while (p < projects.size() && str(projects[p], "title") != str(conflicts[l], "project")) ++p;
        if (p == projects.size() || !project_named(c.project, p)) return false;
        std::set<std::string> values;
        for (const auto& v : strs(conflicts[l], "values")) values.insert(fold(v));
        return values == c.values;
      },
      [](const Conflict& c) {
        std::string s = c.project + " / " + c.attribute + ":";
        for (const auto& v : c.values) s += " " + v;
        return s;
      },
      [&](std::size_t l) {
        std::string s = str(conflicts[l], "project") + ":";
        for (const auto& v : strs(conflicts[l], "values")) s += " " + v;
        return s;
      },
      "conflict");

  // Deadlines of the commitments found: resolved to the labelled day (or to none).
  std::size_t due_right = 0, due_checked = 0;
  for (std::size_t i = 0; i < f.commitments.size(); ++i) {
    if (label_of_commitment[i] == commitments.size()) continue;
    ++due_checked;
    const auto& lab = commitments[label_of_commitment[i]];
    if (f.commitments[i].due_date == str(lab, "due")) ++due_right;
    else
      std::printf("  deadline     wrong:  %s \"%s\" → \"%s\", labelled \"%s\"\n", f.commitments[i].artifact.c_str(),
                  f.commitments[i].due.c_str(), f.commitments[i].due_date.c_str(), str(lab, "due").c_str());
  }

  std::printf("\n%-13s %9s %6s %6s %9s %7s %6s\n", "kind", "labelled", "found", "right", "precision", "recall", "F1");
  for (const auto& [kind, s] : scores) {
    std::printf("%-13s %9zu %6zu %6zu %9.2f %7.2f %6.2f\n", kind.c_str(), s.labelled, s.found, s.right, s.precision(),
                s.recall(), s.f1());
  }
  std::printf("deadline resolved to the labelled day on %zu of %zu matched commitments\n\n", due_right, due_checked);
  return {scores, due_right, due_checked};
}

void expect_floors(const Scored& s, const std::map<std::string, double>& floors) {
  for (const auto& [kind, floor] : floors) EXPECT_GE(s.scores.at(kind).f1(), floor) << kind;
  EXPECT_GE(double(s.due_right), 0.9 * double(s.due_checked)) << "deadlines";
}

TEST(LabelledMailbox, PrecisionRecallAndF1PerKind) {
  const char* other = std::getenv("QZ_MAILBOX_DIR");
  auto box = load(other && *other ? fs::path(other) : fs::path(ORVEX_SOURCE_DIR) / "tests/data/qz_mailbox");
  if (other && *other) {
    score_mailbox(box);
    return;
  }
  ASSERT_GE(box.artifacts.size(), 60u);
  // The goal is F1 of 0.9 for every kind; the floors sit a little under today's figures
  // so a loss shows here.
  expect_floors(score_mailbox(box), {
                                        {"person", 0.95},
                                        {"organisation", 0.95},
                                        {"project", 0.95},
                                        {"commitment", 0.95},
                                        {"conflict", 0.95},
                                    });
}

// Mailboxes written after the rules, each first scored before any rule saw it; they keep
// the rules honest about mail they were not written for.
//  - qz_mailbox_practice: an Irish architecture practice, day-month dates, a Dutch
//    supplier, a council. First scored: person 0.90, organisation 0.50, project 0.80,
//    commitment 0.85, conflict 0.44.
//  - qz_mailbox_theatre: a US theatre company, a funder, a costume maker, a sound
//    company on a mail subdomain. First scored (after the rules had met the first):
//    person 1.00, organisation 0.75, project 1.00, commitment 0.97, conflict 0.67.
//  - qz_mailbox_engineering: a UK engineering consultancy, a council engineer with her
//    title, a colleague's post to the staff list. First scored (after the rules had met
//    the other two): person 0.67, organisation 1.00, project 1.00, commitment 0.82,
//    conflict 1.00.
//  - qz_mailbox_agency: a Canadian design studio and a Quebec client, French sign-offs,
//    a forward with an ISO date. First scored (after the rules had met the other three):
//    person 1.00, organisation 0.50, project 0.67, commitment 1.00, conflict 0.80.
TEST(LabelledMailbox, MailboxesWrittenApartFromTheRules) {
  for (const char* name :
       {"qz_mailbox_practice", "qz_mailbox_theatre", "qz_mailbox_engineering", "qz_mailbox_agency"}) {
    SCOPED_TRACE(name);
    auto box = load(fs::path(ORVEX_SOURCE_DIR) / "tests/data" / name);
    ASSERT_GE(box.artifacts.size(), 8u);
    std::printf("%s\n", name);
    expect_floors(score_mailbox(box), {
                                          {"person", 0.95},
                                          {"organisation", 0.95},
                                          {"project", 0.95},
                                          {"commitment", 0.95},
                                          {"conflict", 0.95},
                                      });
  }
}

}  // namespace
}  // namespace qz
