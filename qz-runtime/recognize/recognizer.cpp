/*
 * Turns a growing batch of mail into people, organisations, projects, facts, commitments and
 * conflicts, answering at each call what is new. Each message is analysed once and its analysis
 * kept; the merged picture (people, known names, project index, thread joins) is then brought up
 * to date, and commitments and facts are settled against it. That order matters, because
 * clustering needs the names learnt from people, and settling needs both the people and the joined
 * projects. Everything learnt lives in one State, replaced whole when the owner changes, the batch
 * does not extend the last one, or the day/month reading turns.
 */
#include "recognizer.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "analysis.hpp"
#include "dates.hpp"
#include "mail_class.hpp"
#include "people.hpp"
#include "projects.hpp"
#include "promises.hpp"
#include "senders.hpp"

namespace qz {

// Walks the UTF-8 bytes before the offset and adds up the UTF-16 units of the characters that
// start there. With "é" (2 bytes) and an emoji (4 bytes) in front, byte offset 6 gives 1 + 2 = 3.
// An offset inside a character already counts that character whole, since its lead byte has been
// passed.
std::size_t utf16_offset(const std::string& text, std::size_t byte_offset) {
  std::size_t units = 0;
  // An offset past the end, npos included, gives the length of the whole text.
  byte_offset = std::min(byte_offset, text.size());
  for (std::size_t i = 0; i < byte_offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) add nothing. A lead byte of the form 11110xxx opens a 4-byte
    // character, which UTF-16 writes as a surrogate pair, hence 2.
    if ((c & 0xC0) != 0x80) units += (c >> 3) == 0x1E ? 2 : 1;
  }
  return units;
}

// What is kept between calls. refs, labels, artifacts, sizes, analyses, facts_done and threads are
// parallel: entry i of each is the i-th artifact of the batch, so they must grow together.
struct Recognizer::State {
  Owner owner;
  std::vector<std::string> refs;
  std::vector<std::string> labels;
  std::vector<ArtifactFinding> artifacts;  // what each message is
  // Raw byte length of each artifact; with refs it tells whether a new batch extends the last one.
  std::vector<std::size_t> sizes;
  std::deque<ArtifactAnalysis> analyses;  // stable addresses: the project tracker points into them
  // Totals over all artifacts read so far, so that a later batch can turn the balance. A tie reads
  // as month first.
  int month_first_votes = 0;
  int day_first_votes = 0;
  NumericOrder order = NumericOrder::month_first;
  std::size_t analysed_last = 0;

  PeopleRegistry people;
  ProjectTracker projects;
  // Built anew on each call, so a project's number holds for that call alone; what must last
  // longer goes by the project's key.
  ProjectIndex index;
  KnownNames names;
  // This count and the next are cursors into the registry's lists: learn_names resumes from them
  // and does not look at earlier entries again.
  std::size_t people_named = 0;  // people whose names are in `names`
  std::size_t organisations_named = 0;

  std::vector<bool> facts_done;                               // per artifact: its facts were settled with a project
  std::vector<std::string> threads;                           // per artifact: the thread it belongs to
  std::unordered_map<std::string, std::string> thread_of_id;  // Message-ID → thread
  std::unordered_map<std::string, std::string> thread_of_subject;  // normalised subject → thread
  std::unordered_set<std::string> answered_ids;                    // Message-IDs some message answers
  // Presence is what counts; the value is always true.
  std::unordered_map<std::string, bool> credited;                  // promise keys already made commitments
  FactLedger ledger;
  std::vector<FactFinding> facts;
  std::vector<CommitmentFinding> commitments;
  std::vector<ConflictFinding> conflicts;
  // The artifact numbers are kept ascending, as the set operations that read them require.
  std::unordered_map<std::string, std::vector<std::size_t>> project_sent;  // key → artifacts answered
  // Indexed by a person's position in the registry, so it relies on positions not changing while
  // the State lives.
  std::vector<std::unordered_map<std::string, bool>> person_sent;          // per person: refs answered
};

namespace {

// Rebuilds the text from its folded tokens, each followed by one space, as the part of a promise
// key that compares wording.
std::string folded_words(std::string_view s) {
  std::string out;
  for (const auto& t : text::tokenize(s)) out += text::fold(t.low) + " ";
  return out;
}

struct Who {
  std::string name;
  std::string email;
  bool person = true;
};

// Resolves an author by address first and by name only when there is no address. An address the
// registry lacks is not looked up by name: it is classified instead, and may come out as no
// person. A registry hit always counts as a person. With neither address nor name there is no
// answer.
std::optional<Who> who_of(const PeopleRegistry& people, const Author& author) {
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
}

// Prefers the registry's name, so one person reads the same in every record, then the name in the
// header, then one drawn from the address, and last the address itself.
std::string name_of(const MailAddress& a, const PeopleRegistry& people) {
  if (auto* p = people.find(a.email)) return p->name;
  if (!a.name.empty()) return a.name;
  auto n = name_from_address(a.email);
  return n.empty() ? a.email : n;
}

// Feeds names found since the last call into the set the project clustering consults. It must run
// after people.settle and before projects.cluster.
void learn_names(Recognizer::State& s) {
  const auto& people = s.people.people();
  for (; s.people_named < people.size(); ++s.people_named) {
    const auto& p = people[s.people_named];
    // Here the name is still an address, which would add useless words. The cursor moves on all
    // the same, so this entry is not visited again.
    if (p.name.find('@') != std::string::npos) continue;
    auto folded = text::fold(p.name);
    s.names.person_names.insert(folded);
    for (const auto& t : text::tokenize(folded)) {
      // The length is in bytes: "Jo Smith" adds "smith" but not "jo", as very short words would
      // match too much ordinary text.
      if (t.low.size() >= 3) s.names.person_words.insert(t.low);
    }
  }
  const auto& orgs = s.people.organisations();
  for (; s.organisations_named < orgs.size(); ++s.organisations_named) {
    const auto& d = orgs[s.organisations_named].domain;
    if (!d.empty()) s.names.org_domains.push_back(d);
  }
}

// The thread a message belongs to: that of a message it answers (In-Reply-To, References),
// else that of an earlier message under the same subject, else its own.
std::string thread_of(Recognizer::State& s, const TopicTerms& terms) {
  // References are tried in their given order and the first one known decides, even if a later one
  // belongs to another thread.
  std::string thread;
  for (const auto& ref : terms.references) {
    if (auto it = s.thread_of_id.find(ref); it != s.thread_of_id.end()) {
      thread = it->second;
      break;
    }
  }
  if (thread.empty() && !terms.thread.empty()) {
    if (auto it = s.thread_of_subject.find(terms.thread); it != s.thread_of_subject.end()) thread = it->second;
  }
  if (thread.empty()) {
    // A reply to a message not yet seen takes its first reference as the thread's name. Another
    // reply to that same message then finds the thread through thread_of_id.
    thread = !terms.references.empty()   ? terms.references.front()
             : !terms.message_id.empty() ? terms.message_id
                                         : "subject:" + terms.thread;
  }
  // try_emplace keeps the first thread given to an id or subject, so a later message cannot move
  // earlier ones.
  if (!terms.message_id.empty()) s.thread_of_id.try_emplace(terms.message_id, thread);
  for (const auto& ref : terms.references) {
    s.thread_of_id.try_emplace(ref, thread);
    // Lets the opening message of a thread, which has no references itself, count as linked once a
    // reply to it has been read.
    s.answered_ids.insert(ref);
  }
  if (!terms.thread.empty()) s.thread_of_subject.try_emplace(terms.thread, thread);
  return thread;
}

// One thread is one topic however its messages name it ("the website relaunch", "the
// website", "the public launch"): a project whose every message shares a thread with a
// bigger one joins it, so facts stated anywhere in the thread are compared.
void join_projects_of_threads(Recognizer::State& s) {
  auto& index = s.index;
  const std::size_t n = index.projects.size();
  if (n < 2) return;
  // Only threads their reply headers make: a shared subject ("Update regarding current
  // work") says nothing of one topic.
  auto linked = [&](std::size_t a) {
    // Either the message answers another, or another answers it.
    const auto& terms = s.analyses[a].terms;
    return !terms.references.empty() || (!terms.message_id.empty() && s.answered_ids.contains(terms.message_id));
  };
  // Which projects have a message in each thread. Only messages that speak for people enter here,
  // so other mail cannot make its project a target, though its own project may still join one.
  std::unordered_map<std::string, std::vector<std::size_t>> projects_of_thread;
  for (std::size_t p = 0; p < n; ++p) {
    for (auto a : index.projects[p].artifacts) {
      if (a >= s.threads.size() || !linked(a) || !speaks_for_people(s.analyses[a].mail_class)) continue;
      auto& list = projects_of_thread[s.threads[a]];
      if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    }
  }
  // into[p] is the project p joins, or p itself. The links form chains that root follows to the
  // end.
  std::vector<std::size_t> into(n);
  for (std::size_t p = 0; p < n; ++p) into[p] = p;
  auto root = [&](std::size_t p) {
    while (into[p] != p) p = into[p];
    return p;
  };
  // More artifacts first, then the lower number. This is a strict order and links go only to a
  // bigger project, so chains cannot loop and root always ends.
  auto bigger = [&](std::size_t x, std::size_t y) {
    auto sx = index.projects[x].artifacts.size(), sy = index.projects[y].artifacts.size();
    return sx != sy ? sx > sy : x < y;
  };
  for (std::size_t q = 0; q < n; ++q) {
    // The project q shares most of its messages' threads with.
    std::unordered_map<std::size_t, std::size_t> shared;
    for (auto a : index.projects[q].artifacts) {
      if (a >= s.threads.size() || !linked(a)) continue;
      auto it = projects_of_thread.find(s.threads[a]);
      if (it == projects_of_thread.end()) continue;
      for (auto p : it->second) {
        // A thread lists a project once, so one message of q adds at most 1 to each candidate.
        if (p != q && bigger(p, q)) ++shared[p];
      }
    }
    std::size_t best = ProjectIndex::none, most = 0;
    for (auto [p, count] : shared) {
      // Equal counts go to the bigger project, so the outcome does not depend on the hash map's
      // iteration order.
      if (count > most || (count == most && best != ProjectIndex::none && bigger(p, best))) {
        best = p;
        most = count;
      }
    }
    // All of q's messages must share a thread with the target: with 3 messages, a count of 3 joins
    // and a count of 2 leaves q on its own.
    if (best != ProjectIndex::none && most == index.projects[q].artifacts.size()) into[q] = best;
  }
  bool any = false;
  // Moves artifacts straight to the end of the chain: if 4 joins 2 and 2 joins 0, both empty into
  // 0. Emptied projects stay in the list, because removing them would shift the numbers that
  // member_of and project_of_term hold.
  for (std::size_t q = 0; q < n; ++q) {
    auto p = root(q);
    if (p == q) continue;
    any = true;
    auto& target = index.projects[p].artifacts;
    std::vector<std::size_t> joined;
    std::set_union(target.begin(), target.end(), index.projects[q].artifacts.begin(), index.projects[q].artifacts.end(),
                   std::back_inserter(joined));
    target = std::move(joined);
    index.projects[q].artifacts.clear();
  }
  if (!any) return;
  // Points memberships at the surviving projects, keeping their order and dropping repeats: if 5
  // joined 2, a message in [2, 5] is left with [2].
  for (auto& mine : index.member_of) {
    std::vector<std::size_t> kept;
    for (auto p : mine) {
      auto r = root(p);
      if (std::find(kept.begin(), kept.end(), r) == kept.end()) kept.push_back(r);
    }
    mine = std::move(kept);
  }
  // Terms of a joined project must lead to its target, or lookups by term would land on an emptied
  // project.
  for (auto& [term, p] : index.project_of_term) p = root(p);
}

// Commitments of the artifacts [from, to): each promise once, credited where its
// author wrote it (their own words before a quotation of them, then the earliest).
void settle_commitments(Recognizer::State& s, std::size_t from, std::size_t to, Findings& delta) {
  // One candidate place for a promise, as positions in analyses and in that analysis's promises,
  // with its resolved author.
  struct Chosen {
    std::size_t artifact;
    std::size_t promise;
    Who who;
  };
  std::unordered_map<std::string, Chosen> chosen;
  std::vector<std::string> order;
  // Own words beat quoted ones whatever their dates. Dates decide only when both are known and
  // differ; otherwise the earlier artifact wins.
  auto better = [&](const Chosen& x, const Chosen& y) {
    const auto& px = s.analyses[x.artifact].promises[x.promise];
    const auto& py = s.analyses[y.artifact].promises[y.promise];
    bool quoted_x = px.kind == PartKind::quoted, quoted_y = py.kind == PartKind::quoted;
    if (quoted_x != quoted_y) return !quoted_x;
    if (px.written && py.written && *px.written != *py.written) return *px.written < *py.written;
    return x.artifact < y.artifact;
  };
  for (std::size_t a = from; a < to; ++a) {
    const auto& an = s.analyses[a];
    for (std::size_t k = 0; k < an.promises.size(); ++k) {
      auto who = who_of(s.people, an.promises[k].author);
      // Promises with no known author, or from an address that is not a person's, are left out.
      if (!who || !who->person) continue;
      std::string key =
          (who->email.empty() ? text::fold(who->name) : who->email) + "|" + folded_words(an.promises[k].what);
      // A promise settled in an earlier call stays where it was credited, even if a better source
      // arrives later; better chooses only within the present range.
      if (s.credited.contains(key)) continue;
      Chosen c{a, k, *who};
      auto [it, inserted] = chosen.try_emplace(key, c);
      if (inserted) order.push_back(key);
      else if (better(c, it->second)) it->second = c;
    }
  }
  std::vector<Chosen> list;
  for (const auto& key : order) {
    s.credited.emplace(key, true);
    list.push_back(chosen.at(key));
  }
  // Back into mailbox order, since choosing a better source may have moved a promise to another
  // artifact. The primary project kept below also relies on one artifact's promises standing
  // together.
  std::sort(list.begin(), list.end(), [&](const Chosen& x, const Chosen& y) {
    if (x.artifact != y.artifact) return x.artifact < y.artifact;
    return s.analyses[x.artifact].promises[x.promise].sentence < s.analyses[y.artifact].promises[y.promise].sentence;
  });
  // The primary project is worked out once per artifact; -1 stands for no artifact yet.
  std::size_t primary_of = static_cast<std::size_t>(-1), primary = ProjectIndex::none;
  for (const auto& c : list) {
    const auto& an = s.analyses[c.artifact];
    const auto& p = an.promises[c.promise];
    CommitmentFinding cf;
    cf.artifact = s.refs[c.artifact];
    cf.source_file = s.labels[c.artifact];
    if (primary_of != c.artifact) {
      auto order = s.index.projects_of(c.artifact, an.terms);
      primary = order.empty() ? ProjectIndex::none : order.front();
      primary_of = c.artifact;
    }
    // A commitment without a project is still recorded, with an empty key; facts without one are
    // not.
    auto project = s.index.project_for(c.artifact, an.terms, p.sentence, primary);
    if (project != ProjectIndex::none) cf.project_key = s.index.projects[project].key;
    cf.who = c.who.name;
    cf.who_email = c.who.email;
    for (const auto& to_address : p.to) {
      // Someone copied on their own message is not a recipient of their own promise.
      if (to_address.email == c.who.email) continue;
      cf.to += (cf.to.empty() ? "" : ", ") + name_of(to_address, s.people);
    }
    cf.what = p.what;
    cf.due = p.due;
    cf.due_date = p.due_date;
    cf.quote = p.quote;
    cf.span = p.span;
    // The promiser's words as another passed them on: the record names who did.
    if (p.kind != PartKind::own && an.sender.email != c.who.email)
      cf.quoted_by = an.sender.name.empty() ? an.sender.email : an.sender.name + " <" + an.sender.email + ">";
    s.commitments.push_back(cf);
    delta.commitments.push_back(std::move(cf));
  }
}

// Facts of one artifact, in order, against what the mailbox already states.
void settle_facts_of(Recognizer::State& s, std::size_t a, Findings& delta) {
  // Primary is the artifact's leading project, handed to project_for along with the sentence of
  // each value. The ledger outlives the call, so these values meet those of earlier batches too.
  const auto& an = s.analyses[a];
  auto order = s.index.projects_of(a, an.terms);
  auto primary = order.empty() ? ProjectIndex::none : order.front();
  for (const auto& v : an.values) {
    // Without an attribute there is nothing to compare the value under.
    if (v.hit.attribute.empty()) continue;
    auto project = s.index.project_for(a, an.terms, v.sentence, primary);
    if (project == ProjectIndex::none) continue;
    auto who = who_of(s.people, v.author);
    // An unknown author is accepted and leaves the actor empty; a known sender that is not a
    // person is refused.
    if (who && !who->person) continue;
    const auto& cluster = s.index.projects[project];
    FactFinding fact;
    fact.artifact = s.refs[a];
    fact.source_file = s.labels[a];
    fact.project_key = cluster.key;
    fact.attribute = v.hit.attribute;
    fact.value = v.hit.value;
    fact.display = v.hit.display;
    fact.written = v.written;
    // A list's threads are conversations of their own: a value in one thread says nothing
    // of a value in another, however alike their topics.
    if (an.mail_class == MailClass::list) fact.thread = s.threads[a];
    // "price £148,000 per year" rather than "price per year £148,000 per year"
    std::string named = v.hit.attribute;
    // Only the readable text is shortened; fact.attribute keeps its full name for comparison.
    // "price per year" with "£148,000/year" is cut to "price", while with a bare "£148,000" it
    // stays whole, or the period would be lost.
    if (auto per = named.find(" per "); per != std::string::npos && (v.hit.display.find(" per ") != std::string::npos ||
                                                                     v.hit.display.find('/') != std::string::npos ||
                                                                     v.hit.display.find(" a ") != std::string::npos))
      named.resize(per);
    fact.text = cluster.title + ": " + named + " " + v.hit.display;
    fact.quote = v.quote;
    fact.actor = who ? who->name : std::string();
    fact.span = v.span;
    std::optional<ConflictFinding> conflict;
    // A value the ledger does not admit leaves no trace: neither the fact nor a conflict is
    // recorded.
    if (!s.ledger.admit(fact, v.kind == PartKind::quoted, &conflict)) continue;
    if (conflict) {
      s.conflicts.push_back(*conflict);
      delta.conflicts.push_back(std::move(*conflict));
    }
    s.facts.push_back(fact);
    delta.facts.push_back(std::move(fact));
  }
}

using State = Recognizer::State;

}  // namespace

Recognizer::Recognizer() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to destroy it, and the header only
// declares that type.
Recognizer::~Recognizer() = default;

std::size_t Recognizer::analysed_last() const { return state_->analysed_last; }

// Addresses are lowered before comparing, so a change of case alone keeps what was learnt. Any
// other difference drops the whole State, since each analysis was made with the old owner.
void Recognizer::set_owner(Owner owner) {
  for (auto& e : owner.emails) e = text::lower(e);
  if (owner.emails == state_->owner.emails && owner.name == state_->owner.name) return;
  state_ = std::make_unique<State>();
  state_->owner = std::move(owner);
}

Findings Recognizer::recognize(const std::vector<Artifact>& all) {
  // Only a batch that extends the last one keeps what was learnt.
  bool extends = all.size() >= state_->refs.size();
  // Ref and raw length stand for a message's identity; contents are not compared. A shorter batch,
  // or one with a known message moved or replaced, starts afresh.
  for (std::size_t i = 0; extends && i < state_->refs.size(); ++i) {
    extends = all[i].ref == state_->refs[i] && all[i].raw.size() == state_->sizes[i];
  }
  if (!extends) {
    // The owner is taken out first, as replacing the State would destroy it.
    auto owner = std::move(state_->owner);
    state_ = std::make_unique<State>();
    state_->owner = std::move(owner);
  }
  // How the mailbox writes "3/4" decides how every message is read: when the evidence
  // turns, everything is read again.
  {
    auto& s = *state_;
    // Votes are tallied in locals and stored only if the order holds. With 3 month-first and 2
    // day-first votes known, 2 new day-first ones make it 4 to 3, and the kept analyses no longer
    // fit.
    int month_first = s.month_first_votes, day_first = s.day_first_votes;
    for (std::size_t i = s.refs.size(); i < all.size(); ++i) {
      auto e = order_evidence(all[i].raw);
      month_first += e.month_first;
      day_first += e.day_first;
    }
    auto order = day_first > month_first ? NumericOrder::day_first : NumericOrder::month_first;
    // With nothing read yet there is no analysis to redo, so the order is simply set.
    if (order != s.order && !s.refs.empty()) {
      auto owner = std::move(s.owner);
      state_ = std::make_unique<State>();
      state_->owner = std::move(owner);
      // The State is now empty, so this answer holds the whole mailbox again, including records
      // given in earlier calls.
      return recognize_from_scratch(all, order);
    }
    s.order = order;
    s.month_first_votes = month_first;
    s.day_first_votes = day_first;
  }
  return recognize_from_scratch(all, state_->order);
}

// Does the work for both cases: it reads from the first artifact the State does not know, which is
// the whole batch when the State is empty.
Findings Recognizer::recognize_from_scratch(const std::vector<Artifact>& all, NumericOrder order) {
  auto& s = *state_;
  s.order = order;
  // Needed after a turned order, when the fresh State has no votes; on an ordinary first call it
  // arrives at the same totals.
  if (s.refs.empty()) {
    s.month_first_votes = s.day_first_votes = 0;
    for (const auto& a : all) {
      auto e = order_evidence(a.raw);
      s.month_first_votes += e.month_first;
      s.day_first_votes += e.day_first;
    }
  }
  Findings delta;
  const std::size_t known = s.refs.size();
  s.analysed_last = all.size() - known;
  for (std::size_t i = known; i < all.size(); ++i) {
    s.refs.push_back(all[i].ref);
    s.labels.push_back(all[i].label);
    s.sizes.push_back(all[i].raw.size());
    // The result depends on the order and the owner, which is why a change in either discards the
    // kept analyses.
    s.analyses.push_back(analyse_artifact(all[i], s.order, s.owner));
    s.artifacts.push_back(
        {all[i].ref, std::string(mail_class_name(s.analyses.back().mail_class)), s.analyses.back().body_truncated});
    delta.artifacts.push_back(s.artifacts.back());
    s.people.add(s.analyses.back().people, i, all[i].ref);
    // Passes the terms stored in the deque, whose elements do not move as it grows; the tracker
    // keeps pointers to them.
    s.projects.add(s.analyses.back().terms);
    s.facts_done.push_back(false);
    s.threads.push_back(thread_of(s, s.analyses.back().terms));
  }
  std::vector<std::size_t> changed_people, new_organisations;
  // Settling gathers the new messages' people before their names are learnt; the index is then
  // clustered with those names and joined by thread. Each step reads the result of the one before.
  s.people.settle(&changed_people, &new_organisations);
  learn_names(s);
  s.index = s.projects.cluster(s.names);
  join_projects_of_threads(s);

  settle_commitments(s, known, all.size(), delta);
  // Facts need a project: a message whose project appears only now gets its facts now.
  for (std::size_t a = 0; a < all.size(); ++a) {
    // A message with no project stays open and is tried again on the next call. Once settled it is
    // not revisited, so its facts enter the ledger one time.
    if (s.facts_done[a] || s.index.member_of[a].empty()) continue;
    if (s.analyses[a].values.empty()) {
      s.facts_done[a] = true;
      continue;
    }
    settle_facts_of(s, a, delta);
    s.facts_done[a] = true;
  }

  // People, organisations and projects: new ones whole, known ones with their new messages.
  s.person_sent.resize(s.people.people().size());
  for (auto p : changed_people) {
    // A copy, because its artifact list is cut to the new ones while the registry must keep them
    // all.
    PersonFinding person = s.people.people()[p];
    auto& sent = s.person_sent[p];
    std::vector<std::string> fresh;
    for (const auto& ref : person.artifacts) {
      if (sent.emplace(ref, true).second) fresh.push_back(ref);
    }
    // A person may be reported as changed without having gained a message; then there is nothing
    // to answer.
    if (fresh.empty()) continue;
    person.artifacts = std::move(fresh);
    delta.people.push_back(std::move(person));
  }
  for (auto o : new_organisations) delta.organisations.push_back(s.people.organisations()[o]);
  for (const auto& cluster : s.index.projects) {
    // When a project joins another, its messages are new under the target's key, so they are
    // answered there even if already sent under the old key.
    auto& sent = s.project_sent[cluster.key];
    std::vector<std::size_t> fresh;
    std::set_difference(cluster.artifacts.begin(), cluster.artifacts.end(), sent.begin(), sent.end(),
                        std::back_inserter(fresh));
    if (fresh.empty()) continue;
    ProjectFinding p{cluster.key, cluster.title, {}};
    for (auto a : fresh) p.artifacts.push_back(s.refs[a]);
    // Keeps whatever was ever sent under this key, even messages the project no longer holds, so
    // they are not sent twice if they return.
    std::vector<std::size_t> merged;
    std::set_union(sent.begin(), sent.end(), fresh.begin(), fresh.end(), std::back_inserter(merged));
    sent = std::move(merged);
    delta.projects.push_back(std::move(p));
  }
  return delta;
}

// Projects are given as they stand now, while facts and commitments keep the project key they had
// when settled.
Findings Recognizer::findings() const {
  const auto& s = *state_;
  Findings f;
  f.artifacts = s.artifacts;
  f.people = s.people.people();
  f.organisations = s.people.organisations();
  for (const auto& cluster : s.index.projects) {
    if (cluster.artifacts.empty()) continue;  // joined another
    ProjectFinding p{cluster.key, cluster.title, {}};
    for (auto a : cluster.artifacts) p.artifacts.push_back(s.refs[a]);
    f.projects.push_back(std::move(p));
  }
  f.facts = s.facts;
  f.commitments = s.commitments;
  f.conflicts = s.conflicts;
  return f;
}

// The owner is set first, as setting another one later would discard the analysis.
Findings recognize_local(const std::vector<Artifact>& artifacts, const Owner& owner) {
  Recognizer r;
  r.set_owner(owner);
  r.recognize(artifacts);
  return r.findings();
}

// ---------------------------------------------------------------- helpers for tests

std::string DateValue::normalised() const {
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
  // The text runs to the end of the sentence, not to what_end, so a second promise or a deadline
  // further on stays in it. Closing marks are then stripped: "send the plan.," becomes "send the
  // plan".
  auto what = text::trim(sentence.substr(p->what_start));
  while (!what.empty() && (what.back() == '.' || what.back() == '!' || what.back() == ',' || what.back() == ';'))
    what.remove_suffix(1);
  return Promise{std::string(what), p->due};
}

std::optional<Signature> find_signature(std::string_view body, std::string_view sender_email) {
  std::string raw(body);
  auto m = parse_structure(raw);
  // Only the first part's signature is considered, so one in a later part, such as a quoted
  // message, is not taken for the sender's.
  if (m.parts.empty() || m.parts.front().signature.empty()) return std::nullopt;
  std::string sig;
  // Signature lines are byte ranges into raw, so they are cut from that same string and put back
  // on lines of their own.
  for (const auto& l : m.parts.front().signature) sig += raw.substr(l.begin, l.end - l.begin) + "\n";
  auto info = read_signature(sig, sender_email);
  if (!info) return std::nullopt;
  return Signature{info->name, info->role, info->org_candidates.empty() ? std::string() : info->org_candidates.front()};
}

}  // namespace qz
