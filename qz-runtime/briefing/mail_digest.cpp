/*
 * Reduces one raw message to the fields and flagged sentences that the rules read. digest_mail
 * takes addresses, a thread key and a send time from the parsed headers, then goes through the
 * author's own parts, collecting their words and testing each sentence against the lexicon. The
 * signals are independent, so one sentence can be flagged several times. Flags are stored in
 * reading order, which is why first() gives the earliest sentence of a kind.
 */
#include "mail_digest.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "lexicon.hpp"
#include "text.hpp"

namespace qz::briefing {

namespace {

// The raw Date header value, "" when there is none.
std::string_view date_header(std::string_view raw, std::size_t body_start) {
  // Only the header block is searched, so a line in the body that begins with "Date:" can't be
  // taken for the header.
  std::string_view head = raw.substr(0, std::min(body_start, raw.size()));
  std::size_t pos = 0;
  while (pos < head.size()) {
    auto nl = head.find('\n', pos);
    auto line = head.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (line.size() > 5 && text::lower(line.substr(0, 5)) == "date:") return text::trim(line.substr(5));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return {};
}

// "HH:MM" in a Date header value: minutes since midnight.
std::optional<int> clock_in(std::string_view value) {
  for (std::size_t i = 0; i + 5 <= value.size(); ++i) {
    auto d = [&](std::size_t k) { return text::is_digit(value[k]); };
    // The check on the character before i keeps "123:45" from being read as 23:45. In "Mon, 1 Apr
    // 2024 07:30:00 +0200" the first match is "07:30", which gives 450.
    if (d(i) && d(i + 1) && value[i + 2] == ':' && d(i + 3) && d(i + 4) && (i == 0 || !d(i - 1))) {
      int h = (value[i] - '0') * 10 + (value[i + 1] - '0');
      int m = (value[i + 3] - '0') * 10 + (value[i + 4] - '0');
      if (h < 24 && m < 60) return h * 60 + m;
    }
  }
  return std::nullopt;
}

// The first day a sentence names, resolved against the day it was written.
std::optional<CivilDate> day_named(std::string_view sentence, const std::vector<text::Token>& tokens,
                                   const std::optional<CivilDate>& written) {
  DateContext ctx{written, NumericOrder::month_first};
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    auto hit = date_at(sentence, tokens, i, ctx);
    if (!hit) continue;
    // A day that date_at resolved wins; otherwise the date must have year, month and day and be a
    // real one. A hit that meets neither is passed over and the search goes on.
    if (hit->resolved) return hit->resolved;
    if (hit->year && hit->month && hit->day) {
      CivilDate day{hit->year, hit->month, hit->day};
      if (day.valid()) return day;
    }
    // Jumps to the last token of this date, so that its remaining parts aren't tried as the start
    // of another.
    i = hit->last;
  }
  return std::nullopt;
}

void flag_sentences(MailDigest& d, const std::string& own) {
  for (auto [start, end] : text::split_sentences(own)) {
    std::string_view sentence(own.data() + start, end - start);
    auto tokens = text::tokenize(sentence);
    auto low = text::lower(sentence);
    // Words only refers to tokens and low, so both must be named variables that outlive it.
    lexicon::Words words{tokens, low};
    auto flag = [&](Signal s, std::optional<CivilDate> day = std::nullopt) {
      d.flagged.push_back({s, std::string(sentence), day});
    };
    if (lexicon::escalates(words)) flag(Signal::escalation);
    if (lexicon::asks_for_decision(words)) flag(Signal::decision);
    if (lexicon::says_waiting(words)) flag(Signal::waiting);
    if (lexicon::names_meeting(words)) {
      // A meeting sentence that names no day is not flagged, so each meeting flag made here
      // carries a day.
      if (auto day = day_named(sentence, tokens, d.day)) flag(Signal::meeting, day);
    }
  }
}

}  // namespace

std::string MailDigest::sender_name() const { return from.name.empty() ? from.email : from.name; }

const Flagged* MailDigest::first(Signal s) const {
  for (const auto& f : flagged) {
    if (f.signal == s) return &f;
  }
  return nullptr;
}

bool MailDigest::addressed_to(const Owner& owner) const {
  auto is_owner = [&](const MailAddress& a) { return owner_address(owner, a.email); };
  return std::any_of(to.begin(), to.end(), is_owner) || std::any_of(cc.begin(), cc.end(), is_owner);
}

bool MailDigest::sent_by(const Owner& owner) const { return owner_address(owner, from.email); }

bool owner_address(const Owner& owner, std::string_view lower_email) {
  return std::find(owner.emails.begin(), owner.emails.end(), lower_email) != owner.emails.end();
}

MailDigest digest_mail(const Artifact& artifact) {
  MailDigest d;
  d.ref = artifact.ref;
  d.label = artifact.label;
  auto m = parse_structure(artifact.raw);
  const auto& h = m.headers;
  if (!h.from.empty()) d.from = h.from.front();
  d.to = h.to;
  d.cc = h.cc;
  d.subject = h.subject;
  // The thread is known by its subject alone: "Re: Budget" and "budget" share the key "budget",
  // and so do unrelated messages with that subject.
  d.thread = text::lower(text::trim(strip_subject_prefixes(h.subject)));
  d.day = h.date;
  if (h.date) {
    auto clock = clock_in(date_header(artifact.raw, m.body_start));
    // A date without a readable clock counts as midnight. With 07:30 and an offset of +120
    // minutes, 450 - 120 puts the message 330 minutes into the UTC day.
    long minute = h.date->days() * 1440 + clock.value_or(0);
    d.utc_minute = minute - (h.has_utc_offset ? h.utc_offset_minutes : 0);
  }
  for (const auto& part : m.parts) {
    if (part.kind != PartKind::own) continue;
    auto own = join_lines(artifact.raw, part.body).text;
    // Where this part begins in own_low. Token offsets are counted from here, so the ranges in
    // words fit the whole text: if earlier parts took 120 bytes, a word at 5 in this part is
    // stored as 125.
    auto base = d.own_low.size();
    // The newline keeps the last word of one part from running into the first word of the next.
    d.own_low += text::lower(own) + "\n";
    for (const auto& t : text::tokenize(std::string_view(d.own_low).substr(base), base))
      d.words.push_back({static_cast<std::uint32_t>(t.start), static_cast<std::uint32_t>(t.end)});
    // Gets the text in its original case, since the flagged quotes must stay verbatim.
    flag_sentences(d, own);
  }
  return d;
}

}  // namespace qz::briefing
