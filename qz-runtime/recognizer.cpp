/*
 * Turns a batch of artifacts into people, projects, facts, commitments and conflicts in two
 * stages. An artifact is analysed on its own and the result kept in `State`, so a later batch that
 * merely grows costs analysis for its new tail; `merge` then rebuilds the findings from the kept
 * analyses. `changes` hashes the merged records against what was handed out before and returns the
 * new or altered ones. `State` has no lock, so calls on one recognizer must not overlap. The
 * functions at the end give tests direct access to the date, promise and signature readers.
 */
#include "recognizer.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "analysis.hpp"
#include "dates.hpp"
#include "people.hpp"
#include "projects.hpp"
#include "promises.hpp"
#include "senders.hpp"

namespace qz {

// Counts UTF-16 units in the first `byte_offset` bytes of UTF-8 text. Continuation bytes
// (10xxxxxx) add nothing, a four-byte lead (11110xxx) adds 2 for its surrogate pair, and other
// bytes add 1. For "é😀x" and offset 6, é gives 1 and the emoji 2, so the answer is 3. An offset
// past the end is clamped to the text's size.
std::size_t utf16_offset(const std::string& text, std::size_t byte_offset) {
  std::size_t units = 0;
  byte_offset = std::min(byte_offset, text.size());
  for (std::size_t i = 0; i < byte_offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) units += (c >> 3) == 0x1E ? 2 : 1;
  }
  return units;
}

// `refs`, `labels`, `sizes` and `analyses` run in parallel: index i is the artifact's position in
// the batch, and the merge relies on that to turn positions back into references.
struct Recognizer::State {
  std::vector<std::string> refs;
  std::vector<std::string> labels;
  std::vector<std::size_t> sizes;
  std::vector<ArtifactAnalysis> analyses;
  int month_first_votes = 0;
  int day_first_votes = 0;
  NumericOrder order = NumericOrder::month_first;
  std::size_t analysed_last = 0;
  Findings full;
  std::unordered_map<std::string, std::uint64_t> emitted;  // record key → content hash

  // Forgetting `emitted` as well makes the next answer report its records as new. `full` and
  // `analysed_last` can stay, because `recognize` overwrites both on each call.
  void reset() {
    refs.clear();
    labels.clear();
    sizes.clear();
    analyses.clear();
    month_first_votes = day_first_votes = 0;
    order = NumericOrder::month_first;
    emitted.clear();
  }
};

namespace {

// Chains one field onto hash `h` in FNV-1a fashion. The closing 0xFF, a byte that UTF-8 text never
// contains, marks the field's end, so "ab" then "c" is fed in differently from "a" then "bc".
std::uint64_t hash_text(std::uint64_t h, std::string_view s) {
  for (char c : s) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= 0xFF;
  h *= 1099511628211ull;
  return h;
}

constexpr std::uint64_t k_seed = 1469598103934665603ull;

// Makes wordings comparable: texts that tokenise and fold alike give the same string, whatever
// stood between their words. The trailing space does no harm, since the result serves just as part
// of a key.
std::string folded_words(std::string_view s) {
  std::string out;
  for (const auto& t : text::tokenize(s)) out += text::fold(t.low) + " ";
  return out;
}

// Falls back step by step: the merged person's name, the name written with the address, a name
// derived from the address, then the bare address.
std::string name_of(const MailAddress& a, const PeopleIndex& people) {
  if (auto* p = people.find(a.email)) return p->name;
  if (!a.name.empty()) return a.name;
  auto n = name_from_address(a.email);
  return n.empty() ? a.email : n;
}

// Works from scratch because one new artifact can change who a person is or what a project covers.
// The order matters: people feed the clustering, and commitments and facts need both people and
// projects.
Findings merge(const Recognizer::State& s) {
  Findings f;
  const std::size_t n = s.analyses.size();
  std::vector<const PeopleEvidence*> evidence;
  std::vector<const TopicTerms*> terms;
  evidence.reserve(n);
  terms.reserve(n);
  for (const auto& a : s.analyses) {
    evidence.push_back(&a.people);
    terms.push_back(&a.terms);
  }
  auto people = merge_people(evidence, s.refs);
  f.people = people.people;
  f.organisations = people.organisations;

  KnownNames names;
  for (const auto& p : people.people) {
    auto folded = text::fold(p.name);
    // A name containing '@' is really an address, so it gives the clustering neither a full name
    // nor single words.
    if (p.name.find('@') != std::string::npos) continue;
    names.person_names.push_back(folded);
    for (const auto& t : text::tokenize(folded)) {
      if (t.low.size() >= 3) names.person_words.push_back(t.low);
    }
  }
  for (const auto& o : people.organisations) names.org_domains.push_back(o.domain);
  auto projects = cluster_projects(terms, names);
  for (const auto& p : projects.projects) {
    ProjectFinding pf{p.key, p.title, {}};
    // The clusters hold batch positions, which mean something just within this batch; the finding
    // carries references instead.
    for (auto a : p.artifacts) pf.artifacts.push_back(s.refs[a]);
    f.projects.push_back(std::move(pf));
  }

  // Who wrote a part, as the person records know them.
  struct Who {
    std::string name;
    std::string email;
    bool person = true;
  };
  // An address decides before a name does, and the name is looked up when there is no address. An
  // unknown address is classified, so automated senders come back with `person` false, while an
  // author known by name alone counts as a person with an empty email. With neither there is no
  // answer.
  auto who_of = [&](const Author& author) -> std::optional<Who> {
    if (!author.email.empty()) {
      if (auto* p = people.find(author.email)) return Who{p->name, p->email, true};
      bool person = classify_address({author.email, author.name}) == SenderClass::person;
      std::string name = !author.name.empty() ? author.name : name_from_address(author.email);
      return Who{name.empty() ? author.email : name, author.email, person};
    }
    if (!author.name.empty()) {
      if (auto* p = people.find_by_name(author.name)) return Who{p->name, p->email, true};
      return Who{author.name, "", true};
    }
    return std::nullopt;
  };

  // Commitments: each promise once, credited where its author wrote it.
  struct Chosen {
    std::size_t artifact;
    std::size_t promise;
    Who who;
  };
  std::map<std::string, Chosen> chosen;
  // Picks between two copies of one promise: an unquoted copy beats a quoted one, then the earlier
  // written time wins if both have one and they differ, then the lower batch position. A promise
  // made in artifact 2 and quoted in artifact 5 is thus credited to artifact 2.
  auto better = [&](const Chosen& x, const Chosen& y) {
    const auto& px = s.analyses[x.artifact].promises[x.promise];
    const auto& py = s.analyses[y.artifact].promises[y.promise];
    bool quoted_x = px.kind == PartKind::quoted, quoted_y = py.kind == PartKind::quoted;
    if (quoted_x != quoted_y) return !quoted_x;
    if (px.written && py.written && *px.written != *py.written) return *px.written < *py.written;
    return x.artifact < y.artifact;
  };
  for (std::size_t a = 0; a < n; ++a) {
    const auto& an = s.analyses[a];
    for (std::size_t k = 0; k < an.promises.size(); ++k) {
      auto who = who_of(an.promises[k].author);
      // A promise needs a known author who is a person; facts below are less strict and accept an
      // unknown author.
      if (!who || !who->person) continue;
      // The same person and the same folded words make the same promise, so quoted copies in
      // replies collapse into one entry. The name stands in for the address when there is none.
      std::string key = (who->email.empty() ? text::fold(who->name) : who->email) + "|" + folded_words(an.promises[k].what);
      Chosen c{a, k, *who};
      auto it = chosen.find(key);
      if (it == chosen.end()) chosen.emplace(key, c);
      else if (better(c, it->second)) it->second = c;
    }
  }
  std::vector<Chosen> commitments;
  for (auto& [key, c] : chosen) commitments.push_back(c);
  // The map is ordered by author and wording; this puts the commitments back into batch order,
  // then sentence order.
  std::sort(commitments.begin(), commitments.end(), [&](const Chosen& x, const Chosen& y) {
    if (x.artifact != y.artifact) return x.artifact < y.artifact;
    return s.analyses[x.artifact].promises[x.promise].sentence < s.analyses[y.artifact].promises[y.promise].sentence;
  });
  for (const auto& c : commitments) {
    const auto& an = s.analyses[c.artifact];
    const auto& p = an.promises[c.promise];
    CommitmentFinding cf;
    cf.artifact = s.refs[c.artifact];
    cf.source_file = s.labels[c.artifact];
    auto project = projects.project_for(c.artifact, an.terms, p.sentence);
    // A commitment without a project is still kept, unlike a fact, which is dropped below.
    if (project != ProjectIndex::none) cf.project_key = projects.projects[project].key;
    cf.who = c.who.name;
    cf.who_email = c.who.email;
    for (const auto& to : p.to) {
      // The person promising may be among the recipients and is not listed as promising to
      // themselves.
      if (to.email == c.who.email) continue;
      cf.to += (cf.to.empty() ? "" : ", ") + name_of(to, people);
    }
    cf.what = p.what;
    cf.due = p.due;
    cf.due_date = p.due_date;
    cf.quote = p.quote;
    cf.span = p.span;
    f.commitments.push_back(std::move(cf));
  }

  // Facts of projects, and the contradictions among them.
  std::vector<FactCandidate> candidates;
  for (std::size_t a = 0; a < n; ++a) {
    const auto& an = s.analyses[a];
    for (const auto& v : an.values) {
      if (v.hit.attribute.empty()) continue;
      auto project = projects.project_for(a, an.terms, v.sentence);
      if (project == ProjectIndex::none) continue;
      auto who = who_of(v.author);
      // Drops values from non-person senders. An unknown author passes, and `actor` is then left
      // empty.
      if (who && !who->person) continue;
      FactCandidate c;
      c.quoted = v.kind == PartKind::quoted;
      auto& fact = c.fact;
      fact.artifact = s.refs[a];
      fact.source_file = s.labels[a];
      fact.project_key = projects.projects[project].key;
      fact.attribute = v.hit.attribute;
      fact.value = v.hit.value;
      // "price £148,000 per year" rather than "price per year £148,000 per year"
      std::string named = v.hit.attribute;
      // In "price per year" the match is at 5, so the cut leaves "price". It happens only if the
      // display carries a unit itself, as " per ", "/" or " a "; otherwise the text would lose it.
      // `fact.attribute` keeps the full name, which `changes` uses in its key.
      if (auto per = named.find(" per "); per != std::string::npos &&
                                           (v.hit.display.find(" per ") != std::string::npos || v.hit.display.find('/') != std::string::npos ||
                                            v.hit.display.find(" a ") != std::string::npos))
        named.resize(per);
      fact.text = projects.projects[project].title + ": " + named + " " + v.hit.display;
      fact.quote = v.quote;
      fact.actor = who ? who->name : std::string();
      fact.span = v.span;
      candidates.push_back(std::move(c));
    }
  }
  auto settled = settle_facts(candidates);
  f.facts = std::move(settled.facts);
  f.conflicts = std::move(settled.conflicts);
  return f;
}

// Ends each element with a separator so that element boundaries count in the hash. Order counts
// too: the same references in another order give another string.
std::string key_list(const std::vector<std::string>& list) {
  std::string out;
  for (const auto& s : list) out += s + "\x1f";
  return out;
}

// The records of `full` that are new or changed since the last answer.
Findings changes(Recognizer::State& s, const Findings& full) {
  // Answers true for a key not seen before or a hash that differs, and stores the hash in the same
  // step, so a record that passes must go into `delta` or it is lost to the caller. A record that
  // disappears from `full` is not reported, and its entry stays.
  Findings delta;
  auto changed = [&](std::string key, std::uint64_t hash) {
    auto [it, inserted] = s.emitted.try_emplace(std::move(key), hash);
    if (inserted) return true;
    if (it->second == hash) return false;
    it->second = hash;
    return true;
  };
  for (const auto& p : full.people) {
    auto h = hash_text(hash_text(hash_text(hash_text(k_seed, p.name), p.role), p.domain), key_list(p.artifacts));
    if (changed("p:" + p.email, h)) delta.people.push_back(p);
  }
  for (const auto& o : full.organisations) {
    if (changed("o:" + o.domain, hash_text(k_seed, o.name))) delta.organisations.push_back(o);
  }
  for (const auto& p : full.projects) {
    if (changed("j:" + p.key, hash_text(hash_text(k_seed, p.title), key_list(p.artifacts)))) delta.projects.push_back(p);
  }
  for (const auto& fact : full.facts) {
    // Place and attribute identify a fact, so a different value read at the same spot is a change
    // to that fact, not a second one.
    auto key = "f:" + fact.artifact + ":" + std::to_string(fact.span.start) + ":" + fact.attribute;
    if (changed(key, hash_text(hash_text(hash_text(k_seed, fact.value), fact.project_key), fact.text))) delta.facts.push_back(fact);
  }
  for (const auto& c : full.commitments) {
    auto key = "c:" + c.artifact + ":" + std::to_string(c.span.start);
    // The fields hashed here decide whether a known commitment is reported again.
    auto h = hash_text(hash_text(hash_text(hash_text(k_seed, c.what), c.who_email), c.project_key), c.due_date);
    if (changed(key, h)) delta.commitments.push_back(c);
  }
  for (const auto& c : full.conflicts) {
    auto key = "x:" + c.contradicting.artifact + ":" + std::to_string(c.contradicting.span.start) + ":" + c.attribute;
    if (changed(key, hash_text(hash_text(k_seed, c.standing.value), c.contradicting.value))) delta.conflicts.push_back(c);
  }
  return delta;
}

}  // namespace

// Constructor and destructor are defined here because `State` is a complete type only in this
// file, and deleting it through `unique_ptr` needs that.
Recognizer::Recognizer() : state_(std::make_unique<State>()) {}
Recognizer::~Recognizer() = default;

// The whole merged result, not the delta `recognize` returns. The reference sees new contents
// after the next `recognize`.
const Findings& Recognizer::findings() const { return state_->full; }
std::size_t Recognizer::analysed_last() const { return state_->analysed_last; }

// Returns what is new or changed since the previous call; after a reset that means everything
// found.
Findings Recognizer::recognize(const std::vector<Artifact>& all) {
  auto& s = *state_;
  // Only a batch that extends the last one keeps what was analysed.
  bool extends = all.size() >= s.refs.size();
  // Compares reference and byte size at each known position, not the content. A shorter or
  // reordered batch fails the test and starts over.
  for (std::size_t i = 0; extends && i < s.refs.size(); ++i) {
    extends = all[i].ref == s.refs[i] && all[i].raw.size() == s.sizes[i];
  }
  if (!extends) s.reset();
  std::size_t known = s.refs.size();
  for (std::size_t i = known; i < all.size(); ++i) {
    // Votes are added for new artifacts only, so an artifact kept from an earlier call is not
    // counted twice.
    auto e = order_evidence(all[i].raw);
    s.month_first_votes += e.month_first;
    s.day_first_votes += e.day_first;
    s.refs.push_back(all[i].ref);
    s.labels.push_back(all[i].label);
    s.sizes.push_back(all[i].raw.size());
  }
  // A tie goes to month first: 2 votes against 2 keep it, 3 for day first against 2 switch.
  auto order = s.day_first_votes > s.month_first_votes ? NumericOrder::day_first : NumericOrder::month_first;
  s.analysed_last = 0;
  if (order != s.order) {
    // The mailbox turned out to write numeric dates the other way round.
    s.order = order;
    s.analyses.clear();
  }
  // Starts from the analyses held, not from `known`: after a change of date order there are none,
  // so the whole batch is read again. `emitted` survives that, so records that come out the same
  // are not reported twice.
  for (std::size_t i = s.analyses.size(); i < all.size(); ++i) {
    s.analyses.push_back(analyse_artifact(all[i], s.order));
    ++s.analysed_last;
  }
  s.full = merge(s);
  return changes(s, s.full);
}

// A fresh recognizer has no earlier batch, so the result depends on `artifacts` alone. It is
// copied out before `r` is destroyed.
Findings recognize_local(const std::vector<Artifact>& artifacts) {
  Recognizer r;
  r.recognize(artifacts);
  return r.findings();
}

// ---------------------------------------------------------------- helpers for tests

std::string DateValue::normalised() const {
  // Goes through `DateHit` so that tests see the formatting the recognition itself uses.
  DateHit h;
  h.year = year;
  h.month = month;
  h.day = day;
  return h.normalised();
}

std::string DateValue::display() const {
  DateHit h;
  h.year = year;
  h.month = month;
  h.day = day;
  return h.display();
}

std::optional<DateValue> find_date(std::string_view text) {
  auto h = first_date(text, {});
  if (!h) return std::nullopt;
  return DateValue{h->year, h->month, h->day};
}

std::optional<Promise> find_promise(std::string_view sentence) {
  auto p = promise_in(sentence, {});
  if (!p) return std::nullopt;
  // The promise runs from `what_start` to the end of the sentence, less closing punctuation; a
  // question mark stays. A deadline phrase inside that stretch is not cut out, though `due` gives
  // it separately.
  auto what = text::trim(sentence.substr(p->what_start));
  while (!what.empty() && (what.back() == '.' || what.back() == '!' || what.back() == ',' || what.back() == ';'))
    what.remove_suffix(1);
  return Promise{std::string(what), p->due};
}

std::optional<Signature> find_signature(std::string_view body, std::string_view sender_email) {
  std::string raw(body);
  auto m = parse_structure(raw);
  // Only the first part's signature counts, so a sign-off in a later part is not taken for the
  // sender's.
  if (m.parts.empty() || m.parts.front().signature.empty()) return std::nullopt;
  std::string sig;
  for (const auto& l : m.parts.front().signature) sig += raw.substr(l.begin, l.end - l.begin) + "\n";
  auto info = read_signature(sig, sender_email);
  if (!info) return std::nullopt;
  // The first organisation candidate wins; without one `org` is empty, and the signature still
  // counts.
  return Signature{info->name, info->role, info->org_candidates.empty() ? std::string() : info->org_candidates.front()};
}

}  // namespace qz
