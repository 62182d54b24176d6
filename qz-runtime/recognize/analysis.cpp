#include "analysis.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "promises.hpp"
#include "senders.hpp"

namespace qz {

namespace {

// UTF-16 offsets of byte positions in one text, in constant time per query after one
// pass: the count is kept for every 64th byte.
class Utf16Map {
 public:
  explicit Utf16Map(const std::string& s) : s_(s) {
    marks_.reserve(s.size() / k_step + 2);
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (i % k_step == 0) marks_.push_back(units);
      auto c = static_cast<unsigned char>(s[i]);
      if ((c & 0xC0) != 0x80) units += (c >> 3) == 0x1E ? 2 : 1;
    }
    marks_.push_back(units);
  }
  std::size_t at(std::size_t byte) const {
    byte = std::min(byte, s_.size());
    std::size_t block = byte / k_step;
    std::size_t units = marks_[std::min(block, marks_.size() - 1)];
    for (std::size_t i = block * k_step; i < byte; ++i) {
      auto c = static_cast<unsigned char>(s_[i]);
      if ((c & 0xC0) != 0x80) units += (c >> 3) == 0x1E ? 2 : 1;
    }
    return units;
  }

 private:
  static constexpr std::size_t k_step = 64;
  const std::string& s_;
  std::vector<std::size_t> marks_;
};

std::string_view trim_end_punct(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && (s.back() == '.' || s.back() == '!' || s.back() == ',' || s.back() == ';')) s.remove_suffix(1);
  return s;
}

// "... first thing Monday and" before the next promise of the sentence: without the "and".
std::string_view trim_end_and(std::string_view s) {
  s = trim_end_punct(s);
  for (std::string_view tail : {" and", " but", " so", " then", " and then"}) {
    if (s.ends_with(tail)) return trim_end_punct(s.substr(0, s.size() - tail.size()));
  }
  return s;
}

// The promise as one line of text: line breaks and quoting marks of wrapped quoted
// text removed.
std::string one_line(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = false;
  for (char c : s) {
    if (c == '\n' || c == '\r' || c == '\t') {
      space = true;
      continue;
    }
    if (space) {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
      space = false;
    }
    out.push_back(c);
  }
  return out;
}

std::string text_of(std::string_view raw, const std::vector<Line>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out.append(raw.substr(l.begin, l.end - l.begin));
    out.push_back('\n');
  }
  return out;
}

// Text a program wrote or a table holds, not a person's statement: braces, table
// rules, tabs, a clock with seconds ("18:19:03"), or a header-like "Version: PGP 7.5".
bool machine_text(std::string_view sentence) {
  if (sentence.find_first_of("{}|\t") != std::string_view::npos) return true;
  for (std::size_t i = 0; i + 8 <= sentence.size(); ++i) {
    auto d = [&](std::size_t k) { return text::is_digit(sentence[i + k]); };
    if (d(0) && d(1) && sentence[i + 2] == ':' && d(3) && d(4) && sentence[i + 5] == ':' && d(6) && d(7)) return true;
  }
  auto t = text::trim(sentence);
  auto colon = t.find(": ");
  if (colon != std::string_view::npos && colon > 1 && colon < 24 && text::is_upper_ascii(t.front())) {
    bool header_name = true;
    for (char c : t.substr(0, colon))
      header_name = header_name && (std::isalpha(static_cast<unsigned char>(c)) || c == '-');
    if (header_name) return true;
  }
  return false;
}

// News copy a list member passes on: what others said, not what the sender states.
bool reported_speech(std::string_view sentence) {
  auto low = text::lower(sentence);
  for (std::string_view w : {" said", " says", "according to", " told ", " reported"}) {
    if (low.find(w) != std::string::npos) return true;
  }
  return false;
}

// Two values of one kind in one sentence enumerate or compare ("10 centimetres (4
// inches)", "5.7.1 against 5.1.1", "between 8 and 10 AM"): values of that kind are left
// out. A value the sentence corrects ("not the 12th") is how a change is said, and stays.
void drop_enumerations(std::vector<ValueHit>& values) {
  std::vector<bool> drop(values.size(), false);
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      const auto &x = values[i], &y = values[j];
      bool apart = x.end <= y.start || y.end <= x.start;
      if (x.kind != y.kind || x.negated || y.negated || !apart || x.value == y.value) continue;
      // Two subjects each with its value ("delivery on the 18th, installation on the
      // 19th") are two statements; one value beside another ("10 cm (4 inches)") is not.
      std::size_t gap = x.end <= y.start ? y.start - x.end : x.start - y.end;
      if (x.attribute == y.attribute || x.attribute.empty() || y.attribute.empty() || gap <= 4)
        drop[i] = drop[j] = true;
    }
  }
  std::size_t k = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (drop[i]) continue;
    if (k != i) values[k] = std::move(values[i]);
    ++k;
  }
  values.resize(k);
}

// "192.16.202.11": an address of the network, not a version.
bool network_address(const ValueHit& v) {
  if (v.kind != ValueKind::version) return false;
  int dots = 0, part = 0;
  bool big = false;
  for (char c : v.value) {
    if (c == '.') {
      ++dots;
      part = 0;
    } else if (text::is_digit(c)) {
      part = part * 10 + (c - '0');
      big = big || part > 99;
    }
  }
  return dots == 3 && big;
}

// One subject given three or more values in one message is a list or a table of
// them (name servers, test results), not a statement of its value.
void drop_listed_values(std::vector<ValueFound>& values) {
  if (values.size() < 3) {
    std::erase_if(values, [](const ValueFound& v) { return network_address(v.hit); });
    return;
  }
  std::unordered_map<std::string, std::unordered_set<std::string>> seen;
  for (const auto& v : values) seen[v.hit.attribute].insert(v.hit.value);
  std::erase_if(values, [&](const ValueFound& v) {
    return network_address(v.hit) || (!v.hit.attribute.empty() && seen[v.hit.attribute].size() >= 3);
  });
}

}  // namespace

std::uint64_t fingerprint_of(const std::string& raw) {
  std::uint64_t h = 1469598103934665603ull;
  for (char c : raw) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  return h ^ raw.size();
}

OrderEvidence order_evidence(const std::string& raw) {
  OrderEvidence e = numeric_order_evidence(raw);
  e.month_first *= 3;
  e.day_first *= 3;
  // The Date: header's offset, from the header lines only.
  std::size_t pos = 0;
  while (pos < raw.size()) {
    auto nl = raw.find('\n', pos);
    std::string_view line(raw.data() + pos, (nl == std::string::npos ? raw.size() : nl) - pos);
    if (text::trim(line).empty()) break;
    if (line.size() > 5 && text::lower(line.substr(0, 5)) == "date:") {
      if (auto d = parse_header_date(line.substr(5)); d && d->utc_offset_minutes) {
        if (*d->utc_offset_minutes <= -4 * 60) ++e.month_first;
        else if (*d->utc_offset_minutes >= -60) ++e.day_first;
      }
      break;
    }
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return e;
}

ArtifactAnalysis analyse_artifact(const Artifact& artifact, NumericOrder order, const Owner& owner) {
  ArtifactAnalysis a;
  const std::string& raw = artifact.raw;
  a.fingerprint = fingerprint_of(raw);
  a.order = order;
  auto m = parse_structure(raw);
  a.mail_class = classify_mail(m.headers, m.parts.empty() ? std::string() : text_of(raw, m.parts.front().body), owner);
  a.automated = !speaks_for_people(a.mail_class);
  if (!m.headers.from.empty()) a.sender = m.headers.from.front();
  a.body_truncated = m.headers.body_truncated;
  Utf16Map utf16(raw);

  // People are correspondents: the author of personal or list mail, and the recipients
  // of personal mail with few of them; never the owner.
  std::unordered_set<std::string> seen;
  auto note = [&](const MailAddress& address) {
    if (address.email.empty() || owner.is_owner(address.email) || !seen.insert(address.email).second) return;
    a.people.addresses.push_back({address, classify_address(address)});
  };
  constexpr std::size_t k_few_recipients = 8;
  if (!a.automated) {
    for (const auto& x : m.headers.from) note(x);
    if (a.mail_class == MailClass::personal && m.headers.to.size() + m.headers.cc.size() <= k_few_recipients) {
      for (const auto& x : m.headers.to) note(x);
      for (const auto& x : m.headers.cc) note(x);
    }
  }
  for (const auto& x : m.headers.from) {
    if (a.mail_class != MailClass::spam && classify_address(x) != SenderClass::person && !x.name.empty())
      a.people.org_names.emplace_back(registrable_domain(domain_of(x.email)), organisation_in_sender_name(x.name));
  }

  a.terms.automated = a.automated;
  a.terms.message_id = m.headers.message_id;
  a.terms.references = m.headers.references;
  if (!m.headers.subject.empty()) subject_terms(m.headers.subject, a.terms);

  // A post to a list promises to the list: on real lists most such sentences are
  // nobody's promise to the owner. Until the owner's part in a thread is known, list mail
  // promises only when it was written to the owner as well (a direct copy).
  const bool list_post_for_owner =
      a.mail_class != MailClass::list || !owner.known() || written_to_owner(m.headers, owner);
  int sentence_index = 0;
  for (const auto& part : m.parts) {
    // What an automated message quotes or forwards was not written for this mailbox.
    if (a.automated && part.kind != PartKind::own) continue;
    Author author;
    if (part.author) author = {part.author->email, part.author->name};
    // The writers of a message forwarded or quoted in personal mail take part in the
    // owner's thread; a list's quotations are its members' business.
    if (part.kind != PartKind::own && a.mail_class == MailClass::personal) {
      if (part.author && !part.author->email.empty()) note(*part.author);
      for (const auto& x : part.to) note(x);
      for (const auto& x : part.cc) note(x);
    }
    if (!author.email.empty() && !part.signature.empty() && !a.automated) {
      if (auto sig = read_signature(text_of(raw, part.signature), author.email))
        a.people.signatures.push_back({author.email, *sig});
    }
    DateContext ctx;
    ctx.reference = part.date;
    ctx.order = order;
    auto lt = join_lines(raw, part.body);
    for (auto [b, e] : text::split_sentences(lt.text)) {
      std::string_view sentence(lt.text.data() + b, e - b);
      int index = sentence_index++;
      auto tokens = text::tokenize(sentence);
      sentence_terms(sentence, tokens, index, part.kind == PartKind::quoted, a.terms);
      if (a.automated) continue;
      std::size_t raw_b = lt.raw_offset(b), raw_e = lt.raw_end(e);
      if (raw_e < raw_b) raw_e = raw_b;
      Span span{utf16.at(raw_b), utf16.at(raw_e)};
      std::string quote = raw.substr(raw_b, raw_e - raw_b);
      auto promises = promises_in(sentence, tokens, ctx);
      // A list member passing on news copies others' words: a sentence that reports or
      // quotes speech promises nothing for the sender.
      // A list's quotations are its members' business: their own posts say what they promised.
      if (a.mail_class == MailClass::list && !promises.empty() &&
          (part.kind != PartKind::own || reported_speech(sentence) || sentence.find('"') != std::string_view::npos ||
           !list_post_for_owner))
        promises.clear();
      for (const auto* p = promises.data(); p != promises.data() + promises.size(); ++p) {
        PromiseFound found;
        found.author = author;
        found.kind = part.kind;
        found.sentence = index;
        found.quote = quote;
        auto what_end = std::min(p->what_end, sentence.size());
        found.what = one_line(trim_end_punct(trim_end_and(sentence.substr(p->what_start, what_end - p->what_start))));
        found.due = one_line(p->due);
        found.due_date = p->due_date ? p->due_date->iso() : std::string();
        found.written = part.date;
        found.to = part.to;
        found.span = span;
        a.promises.push_back(std::move(found));
      }
      auto values = values_in(sentence, tokens, ctx);
      if (!values.empty() && (machine_text(sentence) || (a.mail_class == MailClass::list && reported_speech(sentence))))
        values.clear();
      drop_enumerations(values);
      for (auto& v : values) {
        // "I'll update the page tonight": a promise's own deadline is not a fact of the
        // project (a date it sets "on" a day is: "we start the installation on 19.03.").
        bool deadline = std::any_of(promises.begin(), promises.end(), [&](const PromiseHit& p) {
          return !p.due.empty() && v.start >= p.due_start && v.end <= p.due_end &&
                 !text::lower(p.due).starts_with("on ");
        });
        if (deadline) continue;
        ValueFound found;
        found.author = author;
        found.kind = part.kind;
        found.written = part.kind == PartKind::own && !m.headers.sent_utc.empty() ? m.headers.sent_utc
                        : part.date                                               ? part.date->iso()
                                                                                  : std::string();
        found.sentence = index;
        found.hit = std::move(v);
        found.quote = quote;
        found.span = span;
        a.values.push_back(std::move(found));
      }
    }
  }
  drop_listed_values(a.values);
  finish_terms(a.terms);
  return a;
}

}  // namespace qz
