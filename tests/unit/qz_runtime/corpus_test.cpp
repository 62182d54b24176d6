// Precision and recall of local recognition on the hand-labelled corpus, per entity
// type. The table is printed; the floors below hold today's figures so a change
// that makes recognition worse fails here.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "recognizer.hpp"

namespace qz {
namespace {
namespace json = boost::json;

// Counts for one entity type and the two ratios drawn from them. With 10 expected, 9 predicted and
// 9 right, precision is 1.0 and recall 0.9. A zero denominator gives 1.0, so finding nothing costs
// recall but not precision.
struct Score {
  std::size_t true_positives = 0;
  std::size_t predicted = 0;
  std::size_t expected = 0;
  double precision() const { return predicted ? double(true_positives) / double(predicted) : 1.0; }
  double recall() const { return expected ? double(true_positives) / double(expected) : 1.0; }
};

// Works on sets, so a value recognised twice counts once, among the predicted as well as the true
// positives.
template <class T>
Score compare(const std::set<T>& predicted, const std::set<T>& expected) {
  Score s{0, predicted.size(), expected.size()};
  for (const auto& p : predicted) s.true_positives += expected.contains(p) ? 1 : 0;
  return s;
}

// Throws when the key is missing or isn't a string, which fails the test on a malformed corpus
// instead of scoring it.
std::string str(const json::value& v, const char* key) { return std::string(v.at(key).as_string()); }

TEST(Corpus, PrecisionAndRecallPerEntityType) {
  std::ifstream in(std::string(ORVEX_SOURCE_DIR) + "/tests/data/qz_corpus/corpus.json");
  ASSERT_TRUE(in.good());
  std::stringstream ss;
  ss << in.rdbuf();
  auto doc = json::parse(ss.str());
  const auto& labels = doc.at("labels");

  std::vector<Artifact> batch;
  // Points into doc, which has to stay alive and unchanged while these pointers are in use.
  std::map<std::string, const json::value*> message_of;
  for (const auto& m : doc.at("messages").as_array()) {
    // The message id fills the first two fields, so a finding's artifact leads back to its labels
    // through message_of.
    batch.push_back({str(m, "id"), str(m, "id"), str(m, "raw")});
    message_of[str(m, "id")] = &m;
  }
  auto f = recognize_local(batch);

  std::map<std::string, Score> scores;
  {
    std::set<std::string> predicted, expected;
    for (const auto& p : f.people) predicted.insert(p.email);
    for (const auto& e : labels.at("people").as_array()) expected.insert(std::string(e.as_string()));
    scores["person"] = compare(predicted, expected);
  }
  {
    std::set<std::string> predicted, expected;
    for (const auto& o : f.organisations) predicted.insert(o.domain);
    for (const auto& e : labels.at("organisations").as_array()) expected.insert(std::string(e.as_string()));
    scores["organisation"] = compare(predicted, expected);
  }
  {
    std::set<std::string> predicted, expected;
    for (const auto& p : f.projects) predicted.insert(p.key);
    for (const auto& e : labels.at("projects").as_array()) expected.insert(std::string(e.as_string()));
    scores["project"] = compare(predicted, expected);
  }
  {
    // A fact counts when its message, project and value match a labelled one.
    std::set<std::tuple<std::string, std::string, std::string>> predicted, expected;
    for (const auto& fact : f.facts) predicted.insert({fact.artifact, fact.project_key, fact.value});
    for (const auto& [id, m] : message_of) {
      for (const auto& l : m->at("facts").as_array()) expected.insert({id, str(l, "project"), str(l, "value")});
    }
    scores["fact"] = compare(predicted, expected);
  }
  std::size_t due_right = 0;
  {
    // A commitment counts when it is found in the labelled sentence of its message.
    Score s;
    s.predicted = f.commitments.size();
    // Remembers which labels are taken. Two commitments found for one label add 2 to predicted but
    // 1 to the true positives, so the repeat lowers precision.
    std::set<std::pair<std::string, std::string>> matched;
    for (const auto& [id, m] : message_of) s.expected += m->at("commitments").as_array().size();
    for (const auto& c : f.commitments) {
      for (const auto& l : message_of[c.artifact]->at("commitments").as_array()) {
        // rfind with position 0 can match at the start alone, so the commitment's text must begin
        // with the quote_contains label; having it further in isn't enough.
        if (c.what.rfind(str(l, "quote_contains"), 0) == 0 &&
            matched.insert({c.artifact, str(l, "quote_contains")}).second) {
          ++s.true_positives;
          // Counted just for commitments matched above, and printed below without a floor.
          due_right += c.due == str(l, "due") ? 1 : 0;
        }
      }
    }
    scores["commitment"] = s;
  }
  {
    // Conflicts as the store raises them: facts of one project and attribute whose
    // values differ, compared by project and the pair of values.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> groups;
    for (const auto& fact : f.facts) groups[{fact.project_key, fact.attribute}].push_back(fact.value);
    std::set<std::pair<std::string, std::set<std::string>>> predicted, expected;
    for (const auto& [key, values] : groups) {
      // Each later value is held against the first: values 10, 12 and 14 give the pairs {10, 12}
      // and {10, 14} but not {12, 14}. A pair is stored as a set, so its order is irrelevant and
      // repeats merge.
      for (std::size_t i = 1; i < values.size(); ++i) {
        if (!same_value(values[0], values[i])) predicted.insert({key.first, {values[0], values[i]}});
      }
    }
    for (const auto& c : labels.at("conflicts").as_array()) {
      std::set<std::string> values;
      for (const auto& v : c.at("values").as_array()) values.insert(std::string(v.as_string()));
      expected.insert({str(c, "project"), values});
    }
    scores["conflict"] = compare(predicted, expected);
  }

  std::printf("\n%-13s %9s %9s %6s %9s %7s %6s\n", "type", "labelled", "found", "right", "precision", "recall", "F1");
  for (const auto& [type, s] : scores) {
    double p = s.precision(), r = s.recall();
    // F1 is the harmonic mean of the two ratios; the guard avoids 0/0 when both are zero.
    std::printf("%-13s %9zu %9zu %6zu %9.2f %7.2f %6.2f\n", type.c_str(), s.expected, s.predicted, s.true_positives, p,
                r, p + r > 0 ? 2 * p * r / (p + r) : 0.0);
  }
  std::printf("deadline phrase exact on %zu of %zu matched commitments\n\n", due_right,
              scores["commitment"].true_positives);

  // Floors at today's figures: recognition is deterministic, so any loss shows here.
  const std::map<std::string, std::pair<double, double>> floors = {
      {"person", {1.0, 1.0}}, {"organisation", {1.0, 1.0}}, {"project", {1.0, 1.0}},
      {"fact", {1.0, 0.9}},   {"commitment", {1.0, 1.0}},   {"conflict", {1.0, 1.0}},
  };
  // Type names must be spelled like the keys filled above: operator[] makes an empty Score for an
  // unknown key, and that reads as 1.0 on both counts. EXPECT lets the loop go on, so one run
  // reports each type that fell.
  for (const auto& [type, floor] : floors) {
    EXPECT_GE(scores[type].precision(), floor.first) << type << " precision";
    EXPECT_GE(scores[type].recall(), floor.second) << type << " recall";
  }
}

}  // namespace
}  // namespace qz
