/*
 * Invents a repeatable mailbox from a count, a seed and a time. The work has two stages: the
 * constructor and append() plan each message as a small record, and full() later turns one record
 * into text, headers and a Gmail-shaped payload. Planning is sequential, since state_ and the list
 * of open threads carry over from one message to the next; rendering draws from a source seeded by
 * the seed and the index, so messages can be asked for in any order. Records refer to the tables
 * below, and to each other, by position, so reordering a table changes the mail.
 */
#include "gmail_generator.hpp"

#include <fmt/format.h>
#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "gmail_parts.hpp"

namespace orvex::devcloud {
namespace json = boost::json;
namespace {

constexpr std::int64_t k_day_ms = 86'400'000;
constexpr std::int64_t k_span_ms = 548 * k_day_ms;  // about 18 months
// Both sentinels lie above the indices of k_people, so that table must stay shorter than 254
// entries. address() and domain_of() know k_owner, while k_no_person must not reach them, because
// they would use it as an index.
constexpr std::uint8_t k_owner = 255;
constexpr std::uint8_t k_no_person = 254;  // newsletters, notifications and spam come from senders, not people
constexpr std::size_t k_most_open_threads = 24;

enum Kind : std::uint8_t { conversation, list_mail, newsletter, notification, spam };
enum Flag : std::uint8_t { trashed = 1, unread = 2, important = 4 };

struct Organisation {
  std::string_view name, domain;
};
// People and topics name an organisation by its position here, and so does k_own_organisation, so
// a new one belongs at the end. It also needs at least one entry in k_people before a topic may
// use it, because person_of() draws from its members.
constexpr std::array<Organisation, 11> k_organisations{{{"Harbourline Logistics", "harbourline.example"},
                                                        {"Cobalt Works", "cobaltworks.example"},
                                                        {"Seaway Freight", "seawayfreight.example"},
                                                        {"Northgate Legal", "northgatelegal.example"},
                                                        {"Brightwater Energy", "brightwater.example"},
                                                        {"Alder & Finch Consulting", "alderfinch.example"},
                                                        {"Meridian Bank", "meridianbank.example"},
                                                        {"Quayside Properties", "quayside.example"},
                                                        {"Tern Analytics", "ternanalytics.example"},
                                                        {"Devcloud", "devcloud.test"},
                                                        {"Kestrel Insurance", "kestrel-insurance.example"}}};
constexpr std::uint8_t k_own_organisation = 9;

struct Person {
  std::string_view first, last, title;
  std::uint8_t organisation;
};
constexpr std::array<Person, 28> k_people{{
    {"Hannah", "Ortiz", "Operations Director", 0},
    {"Tomás", "Reyes", "Terminal Manager", 0},
    {"Elif", "Demir", "Planning Analyst", 0},
    {"Jonas", "Weber", "Head of Customs Services", 1},
    {"Mei", "Chen", "Project Manager", 1},
    {"Samuel", "Okoro", "Account Manager", 1},
    {"Marta", "Kowalczyk", "Commercial Manager", 2},
    {"Lars", "Nilsson", "Fleet Coordinator", 2},
    {"Fiona", "Grant", "Partner", 3},
    {"Rahul", "Mehta", "Associate", 3},
    {"Olivia", "Hart", "Procurement Lead", 4},
    {"Kenji", "Sato", "Site Engineer", 4},
    {"Grace", "Whitfield", "Senior Consultant", 5},
    {"David", "Lindqvist", "Analyst", 5},
    {"Nadia", "Rahman", "Relationship Manager", 6},
    {"Isabel", "Moreno", "Facilities Manager", 7},
    {"Peter", "Novak", "Leasing Agent", 7},
    {"Yusuf", "Arslan", "Data Lead", 8},
    {"Chloe", "Dubois", "Product Manager", 8},
    {"Priya", "Nair", "Operations Lead", 9},
    {"Ama", "Mensah", "Finance Controller", 9},
    {"Luis", "Romero", "IT Manager", 9},
    {"Sophie", "Laurent", "Legal Counsel", 9},
    {"Ben", "Carter", "Sales Director", 9},
    {"Zoe", "Fischer", "Claims Handler", 10},
    {"Aidan", "Walsh", "Underwriter", 10},
    {"Carmen", "Vidal", "Customs Broker", 1},
    {"Oskar", "Berg", "Berth Planner", 0},
}};

// A piece of work the owner shares with one organisation.
struct Topic {
  std::string_view subject, name, deliverable, meeting;
  std::uint8_t organisation;
};
constexpr std::array<Topic, 12> k_topics{{
    {"Berth upgrade: throughput and next steps", "berth upgrade", "the updated throughput figures",
     "the berth upgrade review", 0},
    {"Pre-clearance pilot: second phase", "pre-clearance pilot", "the revised statement of work",
     "the pilot steering meeting", 1},
    {"Carrier contract renewal", "carrier contract renewal", "our comments on the rate card",
     "the contract negotiation call", 2},
    {"Fleet maintenance schedule", "fleet maintenance schedule", "the maintenance plan for the winter",
     "the fleet planning session", 2},
    {"Employment contracts review", "employment contracts review", "the marked-up contracts",
     "the contracts review call", 3},
    {"Solar canopy installation", "solar canopy installation", "the installation schedule", "the site survey", 4},
    {"Process audit", "process audit", "the audit findings", "the audit close-out workshop", 5},
    {"Credit facility renewal", "credit facility renewal", "the quarterly management accounts",
     "the credit review meeting", 6},
    {"Warehouse lease renewal", "warehouse lease renewal", "the signed heads of terms", "the warehouse site visit", 7},
    {"Data platform migration", "data platform migration", "the migration runbook", "the cut-over rehearsal", 8},
    {"Cargo insurance claim CL-4471", "cargo insurance claim", "the damage survey report", "the claim review call", 10},
    {"Budget for next year", "budget", "the budget draft", "the budget review", k_own_organisation},
}};

// Subjects and bodies are parallel lists: one topic number picks the same place in both, so they
// must keep the same length and order.
constexpr std::array<std::string_view, 6> k_list_subjects{"Weekend on-call rota",
                                                          "Incident review: warehouse scanner outage",
                                                          "Reminder: timesheets due Friday",
                                                          "Fire drill next Tuesday",
                                                          "New starter in operations",
                                                          "Printer on the second floor"};
constexpr std::array<std::string_view, 6> k_list_bodies{
    "The weekend on-call rota is in the shared drive. Swap requests to me, please.",
    "Scanners in the warehouse were down for two hours this morning; the root cause was an expired certificate. "
    "Notes from the review are in the shared drive.",
    "A reminder that timesheets for this month are due on Friday.",
    "There will be a fire drill next Tuesday at 10:00. Please leave by the nearest exit and meet in the car park.",
    "Please welcome our new planning coordinator, who joins the operations team on Monday.",
    "The printer on the second floor is fixed; the toner is in the cupboard next to it."};

struct Sender {
  std::string_view name, address, subject, body;
};
constexpr std::array<Sender, 4> k_newsletters{{
    {"Freight Weekly", "news@freightweekly.example", "Freight Weekly: rates, routes and regulation",
     "This week: container spot rates ease for the third week running, new emission rules for North Sea ports, "
     "and how two mid-size forwarders cut dwell time."},
    {"Port Authority Bulletin", "bulletin@portauthority.example", "Port Authority Bulletin",
     "Dredging in the outer channel continues until the end of the month. Pilotage fees change from next quarter."},
    {"Cloud Tools Offers", "offers@cloudtools.example", "Save 30% on team plans this week",
     "Upgrade your team to the business plan and save 30% on the first year. Offer ends Sunday."},
    {"Logistics Summit", "events@logisticssummit.example", "Early-bird tickets for the Logistics Summit",
     "Join 2,000 logistics professionals in Rotterdam. Early-bird prices end soon."},
}};
constexpr std::array<Sender, 4> k_notifications{{
    {"Cobalt Works Billing", "billing@cobaltworks.example", "Invoice CW-{n} is ready",
     "Invoice CW-{n} for customs services is attached to your account and due within 30 days."},
    {"Harbourline Tracking", "tracking@harbourline.example", "Shipment HL-{n} has arrived at the terminal",
     "Shipment HL-{n} was discharged at berth 4 and is ready for collection after customs release."},
    {"Tern Analytics", "no-reply@ternanalytics.example", "Your weekly usage report",
     "Your workspace ran 1,{n} queries this week. No action is needed."},
    {"Meridian Bank", "alerts@meridianbank.example", "A payment of EUR {n}.00 was received",
     "A payment of EUR {n}.00 was credited to your business account."},
}};
constexpr std::array<Sender, 2> k_spam{{
    {"Prize Desk", "winner@lucky-prize.example", "You have been selected",
     "Congratulations, you have been selected for an exclusive reward. Click to claim."},
    {"Crypto Growth", "growth@fast-yield.example", "Double your savings in 30 days",
     "Guaranteed returns, no risk. Reply with your bank details to join."},
}};

constexpr std::array<std::string_view, 6> k_updates{
    "Quick update on the {t}: we are on track, and the team closed the open points from last week.",
    "Thanks for the notes on the {t}. I have shared them with the team and will come back on the open questions.",
    "Following our call, here is where the {t} stands: two items wait on your side, the rest is done.",
    "The figures for the {t} look good; costs are within the budget we agreed.",
    "Finance asked about the invoice schedule for the {t}. Can we go through it next week?",
    "Could you confirm who from your side joins {m}?"};

// One splitmix64 step: it adds a constant and then scrambles the bits, so that neighbouring inputs
// such as 1 and 2 give unrelated results. That is what lets a plain counter serve as a random
// source.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A counter run through mix(), so equal starting states give equal draws. The results depend on
// the order of the calls: an added or removed draw changes the later ones of the same instance.
struct Random {
  std::uint64_t state;
  std::uint64_t next() { return mix(state++); }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Keeps the top 53 bits, as many as a double holds exactly, and divides by 2 to the 53rd, so the
  // result is at least 0 and below 1.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

std::string utc(std::int64_t ms, const char* pattern) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
  return std::string(text, length);
}

std::string day(std::int64_t ms) { return utc(ms, "%A %-d %B %Y"); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again; from must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string address(std::uint8_t person) {
  if (person == k_owner) return "Demo User <demo@devcloud.test>";
  const Person& p = k_people[person];
  // Keeps the mail address ASCII while the display name keeps its accent: Tomás Reyes gets the
  // local part tomas.reyes. Only á is mapped, so a name with another accented letter needs a
  // replacement of its own.
  const std::string local = replace_all(lower(fmt::format("{}.{}", p.first, p.last)), "á", "a");
  return fmt::format("{} {} <{}@{}>", p.first, p.last, local, k_organisations[p.organisation].domain);
}

std::string domain_of(std::uint8_t person) {
  return std::string(person == k_owner ? "devcloud.test" : k_organisations[k_people[person].organisation].domain);
}

std::string snippet_of(std::string_view body) {
  std::string snippet;
  bool space = false;
  for (char c : body) {
    if (c == '\n' || c == ' ') {
      // A run of spaces and line breaks becomes one space, written only when another character
      // follows, so none stands at the start or the end.
      space = !snippet.empty();
      continue;
    }
    if (space) snippet.push_back(' ');
    space = false;
    snippet.push_back(c);
    if (snippet.size() >= 140) break;
  }
  return snippet;
}

std::vector<std::uint8_t> colleagues() {
  std::vector<std::uint8_t> found;
  for (std::size_t i = 0; i < k_people.size(); ++i)
    if (k_people[i].organisation == k_own_organisation) found.push_back(static_cast<std::uint8_t>(i));
  return found;
}

std::uint8_t person_of(std::uint8_t organisation, Random& random) {
  std::vector<std::uint8_t> members;
  for (std::size_t i = 0; i < k_people.size(); ++i)
    if (k_people[i].organisation == organisation) members.push_back(static_cast<std::uint8_t>(i));
  return members[random.below(members.size())];
}

}  // namespace

std::string rfc2822_date(std::int64_t ms) { return utc(ms, "%a, %d %b %Y %H:%M:%S +0000"); }

GeneratedMail::GeneratedMail(std::size_t count, std::uint64_t seed, std::int64_t now_ms)
    : seed_(seed), now_ms_(now_ms), state_(mix(seed)) {
  plan_.reserve(count);
  // Each message gets a slot of equal length: 1000 messages give 0.548 days, about 13 hours, each.
  // The max() keeps a count of 0 from dividing by zero; the loop then plans nothing.
  const double step = static_cast<double>(k_span_ms) / static_cast<double>(std::max<std::size_t>(count, 1));
  const std::int64_t start = now_ms - k_span_ms;
  Random spread{mix(seed ^ 0x5eed)};
  for (std::size_t i = 0; i < count; ++i) {
    std::int64_t date = start + static_cast<std::int64_t>((static_cast<double>(i) + spread.unit()) * step);
    // Whole milliseconds can coincide when the slots are tiny; a step of at least 1 keeps the
    // dates strictly rising, on which id() relies for order and uniqueness.
    if (!plan_.empty()) date = std::max(date, plan_.back().date_ms + 1);
    plan_one(date);
  }
}

// Takes the caller's date but moves it past the last one if need be: with 5000 as the last date,
// 4000 becomes 5001. The result is the index to pass to id(), labels() and full().
std::size_t GeneratedMail::append(std::int64_t date_ms) {
  if (!plan_.empty()) date_ms = std::max(date_ms, plan_.back().date_ms + 1);
  plan_one(date_ms);
  return plan_.size() - 1;
}

void GeneratedMail::plan_one(std::int64_t date_ms) {
  // Each message draws from a fresh source, and state_ moves on by one mix() however many draws
  // were made, so a branch that draws more does not shift the random numbers of later messages.
  Random random{state_};
  state_ = mix(state_ + 1);
  const auto index = static_cast<std::uint32_t>(plan_.size());
  // A message starts out as its own parent and root, which is what marks the first of a thread;
  // full() ends its walk up the chain there. A reply overwrites both below.
  Planned message{date_ms, index, index, 0, conversation, 0, k_owner, 0, static_cast<std::uint8_t>(random.next()), 0};
  static const std::vector<std::uint8_t> team = colleagues();
  // open_ holds the newest message of each thread that can still get a reply. About 35 in 100
  // messages answer one of them; while it is empty, as for the very first message, a new thread
  // starts instead.
  if (random.below(100) < 35 && !open_.empty()) {
    const std::size_t slot = random.below(open_.size());
    // parent refers into plan_, so nothing may be added to plan_ while it is in use; the push_back
    // waits until the end.
    const Planned& parent = plan_[open_[slot]];
    message.parent = open_[slot];
    message.root = parent.root;
    message.depth = static_cast<std::uint8_t>(parent.depth + 1);
    message.kind = parent.kind;
    message.topic = parent.topic;
    message.other = parent.other;
    if (parent.kind == conversation) {
      message.author = parent.author == k_owner ? parent.other : k_owner;
    } else {
      message.author = random.below(4) == 0 ? k_owner : team[random.below(team.size())];
    }
    // A thread closes with the reply at depth 5, so it has at most six messages, or by a one in
    // four chance at an earlier reply. Otherwise this reply takes its parent's slot and becomes
    // the one to answer.
    if (message.depth >= 5 || random.below(4) == 0) open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(slot));
    else open_[slot] = index;
  } else {
    const std::size_t roll = random.below(100);
    // Shares of new threads in percent: 56, 10, 16, 15 and 3. A roll of 65 is still list mail, 66
    // a newsletter, and 97 to 99 spam.
    message.kind = roll < 56   ? conversation
                   : roll < 66 ? list_mail
                   : roll < 82 ? newsletter
                   : roll < 97 ? notification
                               : spam;
    switch (message.kind) {
      case conversation:
        message.topic = static_cast<std::uint8_t>(random.below(k_topics.size()));
        message.other = person_of(k_topics[message.topic].organisation, random);
        message.author = random.below(3) == 0 ? k_owner : message.other;
        break;
      case list_mail:
        message.topic = static_cast<std::uint8_t>(random.below(k_list_subjects.size()));
        message.author = team[random.below(team.size())];
        break;
      case newsletter:
        message.author = k_no_person;
        message.topic = static_cast<std::uint8_t>(random.below(k_newsletters.size()));
        break;
      case notification:
        message.author = k_no_person;
        message.topic = static_cast<std::uint8_t>(random.below(k_notifications.size()));
        break;
      default:
        message.author = k_no_person;
        message.topic = static_cast<std::uint8_t>(random.below(k_spam.size()));
        break;
    }
    // Only these kinds are open to replies, which keeps k_no_person out of the branch in full()
    // that looks up a person for the author.
    if (message.kind == conversation || message.kind == list_mail) {
      // Replies replace entries in place, so the front is the thread that began first; it loses
      // its place when a 25th would open.
      if (open_.size() == k_most_open_threads) open_.erase(open_.begin());
      open_.push_back(index);
    }
  }
  if (random.below(100) == 0) message.flags |= trashed;
  // The age counts from the time given to the constructor, so a message appended with a later date
  // has a negative age and passes as recent, too.
  if (now_ms_ - date_ms < 14 * k_day_ms && random.below(2) == 0) message.flags |= unread;
  if (message.kind == conversation && random.below(4) == 0) message.flags |= important;
  plan_.push_back(message);
}

// The index fills the low 20 bits: date 5 and index 3 give hexadecimal 500003. Ids rise with the
// index, because the dates do.
std::uint64_t GeneratedMail::id(std::size_t index) const {
  // Gmail's ids are the message's time in milliseconds shifted left by 20 bits,
  // in hexadecimal; the low bits keep them unique.
  return (static_cast<std::uint64_t>(plan_[index].date_ms) << 20) | (index & 0xfffff);
}

// The message that starts a thread has the same id as the thread; replies reach it through root.
std::uint64_t GeneratedMail::thread_id(std::size_t index) const { return id(plan_[index].root); }

LabelSet GeneratedMail::labels(std::size_t index) const {
  const Planned& message = plan_[index];
  LabelSet labels = 0;
  if (message.kind == spam) return label("SPAM");
  if (message.author == k_owner) {
    labels = label("SENT");
  } else {
    labels = label("INBOX");
    if (message.kind == conversation) labels |= label("CATEGORY_PERSONAL");
    if (message.kind == list_mail) labels |= label("CATEGORY_FORUMS");
    if (message.kind == newsletter) labels |= label("CATEGORY_PROMOTIONS");
    if (message.kind == notification) labels |= label("CATEGORY_UPDATES");
    if (message.flags & unread) labels |= label("UNREAD");
    if (message.flags & important) labels |= label("IMPORTANT");
  }
  // Trash takes the place of INBOX only; SENT, UNREAD and the category stay.
  if (message.flags & trashed) labels = (labels & ~label("INBOX")) | label("TRASH");
  return labels;
}

json::object GeneratedMail::full(std::size_t index) const {
  const Planned& message = plan_[index];
  // Seeded from the seed and the index alone, so full() gives a message the same text at each
  // call, whatever was rendered before. A new draw ahead of the existing ones would change that
  // text.
  Random random{mix(seed_ ^ mix(index + 1))};
  std::string message_id;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string subject, body, html;
  const std::uint8_t author = message.author;

  if (message.kind == conversation || message.kind == list_mail) {
    const bool listed = message.kind == list_mail;
    const std::string root_subject =
        listed ? std::string(k_list_subjects[plan_[message.root].topic]) : std::string(k_topics[message.topic].subject);
    subject = message.depth == 0 ? root_subject : "Re: " + root_subject;
    // Replies rebuild this id from the seed, the index and the author's domain, so this format and
    // the one in the chain below must stay the same, or References would point at nothing.
    message_id = fmt::format("<{}.{}@{}>", seed_, index, domain_of(author));
    const std::uint8_t reader = listed ? k_owner : author == k_owner ? message.other : k_owner;
    headers.emplace_back("From", address(author));
    headers.emplace_back("To", listed ? std::string("Operations team <ops-team@devcloud.test>") : address(reader));
    if (!listed && message.variant % 5 == 0 && author != k_owner)
      headers.emplace_back("Cc", address(person_of(k_own_organisation, random)));
    headers.emplace_back("Subject", subject);
    headers.emplace_back("Date", rfc2822_date(message.date_ms));
    headers.emplace_back("Message-ID", message_id);
    if (message.depth > 0) {
      std::vector<std::string> chain;
      // Walks from the parent up to the root and then reverses. If message 9 answers 7 and 7
      // answers 4, the chain is 7, 4 and becomes 4, 7: References lists the oldest first and
      // In-Reply-To takes the last, 7.
      for (std::uint32_t at = message.parent;; at = plan_[at].parent) {
        chain.push_back(fmt::format("<{}.{}@{}>", seed_, at, domain_of(plan_[at].author)));
        if (plan_[at].parent == at) break;
      }
      std::reverse(chain.begin(), chain.end());
      headers.emplace_back("In-Reply-To", chain.back());
      headers.emplace_back("References", fmt::format("{}", fmt::join(chain, " ")));
    }
    if (listed) {
      headers.emplace_back("List-Id", "Operations team <ops-team.devcloud.test>");
      body = fmt::format("{}\n\n{}\n\n{}\n", "Team,", k_list_bodies[plan_[message.root].topic],
                         author == k_owner ? std::string("Demo") : std::string(k_people[author].first));
    } else {
      const Topic& topic = k_topics[message.topic];
      const std::string greeting =
          fmt::format("Hi {},", reader == k_owner ? std::string_view("Demo") : k_people[reader].first);
      std::string update = replace_all(std::string(k_updates[random.below(k_updates.size())]), "{t}", topic.name);
      update = replace_all(std::move(update), "{m}", topic.meeting);
      // A few messages carry a promise with a deadline, a request with one, or
      // a meeting that moves, so recognition has something to find.
      std::string commitment;
      const std::int64_t due = message.date_ms + static_cast<std::int64_t>(3 + random.below(19)) * k_day_ms;
      // Of the 32 cases two are promises, one a request and one a moved meeting, so about one
      // conversation message in eight carries a date. The text begins with its own blank line, so
      // that an empty commitment leaves no gap in the body.
      switch (message.variant % 32) {
        case 0:
        case 1: commitment = fmt::format("\n\nI will send {} by {}.", topic.deliverable, day(due)); break;
        case 2: commitment = fmt::format("\n\nCould you send {} by {}?", topic.deliverable, day(due)); break;
        case 3: {
          const std::int64_t moved = due + static_cast<std::int64_t>(2 + random.below(8)) * k_day_ms;
          commitment = fmt::format("\n\nChange of plan: {} moves from {} to {}.", topic.meeting, day(due), day(moved));
          break;
        }
        default: break;
      }
      const std::string signature =
          author == k_owner ? std::string("Demo")
                            : fmt::format("{} {}\n{}, {}", k_people[author].first, k_people[author].last,
                                          k_people[author].title, k_organisations[k_people[author].organisation].name);
      body = fmt::format("{}\n\n{}{}\n\nBest regards,\n{}\n", greeting, update, commitment, signature);
    }
  } else {
    const Sender& sender = message.kind == newsletter     ? k_newsletters[message.topic]
                           : message.kind == notification ? k_notifications[message.topic]
                                                          : k_spam[message.topic];
    // One draw serves subject and body, so that both name the same invoice or shipment; 1000 to
    // 9999 always has four digits.
    const std::string number = std::to_string(1000 + random.below(9000));
    message_id = fmt::format("<{}.{}@{}>", seed_, index, sender.address.substr(sender.address.find('@') + 1));
    subject = replace_all(std::string(sender.subject), "{n}", number);
    body = replace_all(std::string(sender.body), "{n}", number) + "\n";
    headers.emplace_back("From", fmt::format("{} <{}>", sender.name, sender.address));
    headers.emplace_back("To", "demo@devcloud.test");
    headers.emplace_back("Subject", subject);
    headers.emplace_back("Date", rfc2822_date(message.date_ms));
    headers.emplace_back("Message-ID", message_id);
    if (message.kind == newsletter) {
      const std::string_view domain = sender.address.substr(sender.address.find('@') + 1);
      headers.emplace_back("List-Id", fmt::format("{} <news.{}>", sender.name, domain));
      headers.emplace_back("List-Unsubscribe", fmt::format("<https://{}/unsubscribe?u={}>, <mailto:unsubscribe@{}>",
                                                           domain, index, domain));
      // Only newsletters set html, and a non-empty html is what makes the payload multipart below.
      html = fmt::format(
          "<html><body><h1>{}</h1><p>{}</p><p><a href=\"https://{}/unsubscribe\">Unsubscribe</a></p>"
          "</body></html>",
          sender.name, body, domain);
    }
  }

  json::object payload;
  // With plain text alone the leaf itself is the payload. With HTML a container holds both
  // versions, the plain one first, since multipart/alternative puts the richest form last.
  if (html.empty()) {
    payload = leaf("", "text/plain", body);
  } else {
    payload = {
        {"partId", ""},          {"mimeType", "multipart/alternative"},
        {"filename", ""},        {"headers", json::array{}},
        {"body", {{"size", 0}}}, {"parts", json::array{leaf("0", "text/plain", body), leaf("1", "text/html", html)}}};
    headers.emplace_back("Content-Type", "multipart/alternative; boundary=\"devcloud\"");
  }
  json::array all = header_list(headers);
  // The message headers come first, then those the leaf brought along. Both payload shapes need a
  // headers array, as at() throws without one.
  for (const json::value& own : payload.at("headers").get_array()) all.push_back(own);
  payload["headers"] = std::move(all);
  const std::size_t size = body.size() + html.size() + 600;
  // The ids are padded to 16 hexadecimal digits, and the date is a string of milliseconds. The
  // object carries no labels; those come from labels().
  return {{"id", fmt::format("{:016x}", id(index))},
          {"threadId", fmt::format("{:016x}", thread_id(index))},
          {"snippet", snippet_of(body)},
          {"payload", std::move(payload)},
          {"sizeEstimate", size},
          {"internalDate", std::to_string(message.date_ms)}};
}

}  // namespace orvex::devcloud
