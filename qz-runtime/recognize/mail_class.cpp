#include "mail_class.hpp"

#include <algorithm>
#include <array>

#include "senders.hpp"
#include "text.hpp"

namespace qz {

namespace {

// Wording of mass mailings, in families: a message that uses two families is marketing
// to strangers, one alone is ordinary talk ("click here for the log").
constexpr auto k_mass_wording = std::to_array<std::array<std::string_view, 4>>({
    {"to be removed", "remove you from", "removed from our", "remove in the subject"},
    {"opt-out", "opt out", "optout", "one-time mailing"},
    {"this is not spam", "not spam", "bill s.1618", "spam mail"},
    {"click here", "click below", "visit our website", "order now"},
    {"100% free", "risk free", "risk-free", "no obligation"},
    {"act now", "limited time", "offer expires", "special offer"},
    {"dear friend", "dear sir", "dear valued", "dear homeowner"},
    {"money back", "guaranteed", "lowest rate", "credit card"},
    {"make money", "earn $", "extra income", "work from home"},
    {"viagra", "mortgage", "debt", "weight loss"},
    {"you have been selected", "congratulations", "winner", "you won"},
    {"save up to", "compare rates", "lowest cost", "% off"},
    {"remove your email", "promotional mailing", "remove your address", "removal instructions"},
    {"dear sir or madam", "dear madam", "business proposal", "confidential"},
    {"webcam", "porn", "xxx", "naked"},
    {"casino", "poker", "lottery", "jackpot"},
    {"bank account", "next of kin", "million dollars", "transfer of"},
    {"inkjet", "cartridges", "low price", "wholesale"},
});

// Wording of a newsletter or an announcement: written for every subscriber at once.
constexpr auto k_bulk_wording =
    std::to_array<std::string_view>({"unsubscribe", "you are receiving this", "you received this", "to stop receiving",
                                     "your subscription", "newsletter", "privacy policy", "view this email",
                                     "email preferences", "forward this email", "opted in", "subscribed to"});

// Words of a brand's or a publication's display name.
constexpr auto k_brand_words = std::to_array<std::string_view>(
    {"newsletter", "news",          "daily",   "weekly",  "monthly",  "digest", "update",
     "updates",    "announcements", "network", "edition", "magazine", "report", "alert",
     "alerts",     "store",         "shop",    "deals",   "online",   "offers", "club"});

// Wording of notifications nobody wrote by hand.
constexpr auto k_automated_wording = std::to_array<std::string_view>(
    {"this is an automated", "automated message", "automatically generated", "do not reply to this",
     "please do not reply", "is not monitored", "are not monitored", "out of the office until", "out of office until",
     "currently out of the office", "limited access to email", "no access to email"});

constexpr auto k_automated_subjects = std::to_array<std::string_view>(
    {"automatic reply", "auto:", "autoreply", "auto-reply", "out of office", "out of the office", "abwesenheit",
     "automatische antwort", "undeliverable", "undelivered mail", "delivery status notification",
     "mail delivery failed", "returned mail", "delivery failure", "failure notice", "réponse automatique"});

// A list's own machinery in the Sender address: "foo-admin@", "owner-foo@", "foo-bounces@".
bool list_machinery(const std::vector<MailAddress>& sender) {
  for (const auto& a : sender) {
    auto local = std::string_view(a.email).substr(0, a.email.find('@'));
    if (local.ends_with("-admin") || local.ends_with("-bounces") || local.ends_with("-request") ||
        local.ends_with("-owner") || local.starts_with("owner-"))
      return true;
  }
  return false;
}

// The message went to the list itself: a recipient is the list's address (named by its
// List-Id or its unsubscribe address, or the Reply-To of the post), or the sender posts
// to the list of their own organisation. A marketing mailing goes to each reader.
bool posted_to_list(const Headers& h) {
  auto list_id = text::lower(h.list_id);
  if (!h.from.empty() && !list_id.empty()) {
    auto domain = registrable_domain(domain_of(h.from.front().email));
    if (!domain.empty() && list_id.find(domain) != std::string::npos) return true;
  }
  for (const auto* recipients : {&h.to, &h.cc}) {
    for (const auto& a : *recipients) {
      auto at = a.email.find('@');
      if (at == std::string::npos || at == 0) continue;
      if (list_address(a.email)) return true;
      auto local = a.email.substr(0, at);
      auto domain = a.email.substr(at + 1);
      if (!list_id.empty() && list_id.find(local) != std::string::npos) return true;
      if (h.list_unsubscribe.find(local + "-") != std::string::npos ||
          h.list_unsubscribe.find(local + "@") != std::string::npos)
        return true;
      for (const auto& r : h.reply_to) {
        if (r.email == a.email) return true;
      }
      for (const auto& s : h.sender) {
        if (s.email.ends_with("@" + domain) && s.email.find(local) != std::string::npos) return true;
      }
    }
  }
  return false;
}

// "[Spambayes] can't write to CVS", "Re: [SAdev] …": a list's tag before the subject.
bool list_tag(std::string_view subject) {
  auto t = text::trim(subject);
  while (true) {
    auto low = text::lower(t.substr(0, std::min<std::size_t>(t.size(), 4)));
    if (low.starts_with("re:") || low.starts_with("aw:")) t = text::trim(t.substr(3));
    else if (low.starts_with("fwd:")) t = text::trim(t.substr(4));
    else if (low.starts_with("fw:")) t = text::trim(t.substr(3));
    else break;
  }
  if (!t.starts_with('[')) return false;
  auto close = t.find(']');
  if (close == std::string_view::npos || close < 3 || close > 30) return false;
  int letters = 0;
  for (char c : t.substr(1, close - 1)) {
    if (std::isalpha(static_cast<unsigned char>(c))) ++letters;
    else if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != ' ' && c != '.') return false;
  }
  return letters >= 2;
}

// The list hid its address: no recipients, the list's tag on the subject.
bool hidden_list_post(const Headers& h) { return h.to.empty() && h.cc.empty() && list_tag(h.subject); }

bool has_label(const Headers& h, std::string_view label) {
  return std::find(h.labels.begin(), h.labels.end(), label) != h.labels.end();
}

bool undisclosed(const Headers& h) {
  if (h.to.empty() && h.cc.empty()) return true;  // "undisclosed-recipients:;" is an empty group
  for (const auto& a : h.to) {
    auto n = text::lower(a.name + " " + a.email);
    if (n.find("undisclosed") != std::string::npos || n.find("recipient list suppressed") != std::string::npos)
      return true;
  }
  return false;
}

// Markup left in the text: a message written only in HTML, as marketing is.
bool markup_heavy(std::string_view low) {
  int tags = 0;
  for (std::string_view tag : {"<html", "<body", "<table", "<font", "<td", "<img", "<a href", "<br", "<center"}) {
    if (low.find(tag) != std::string_view::npos) ++tags;
  }
  return tags >= 3;
}

// An address a program made up: a tracking number, a mailing's serial, a random string
// ("Online#3.19586.b5-9w0b@", "we9boig3l9689@").
bool machine_address(std::string_view email) {
  auto local = email.substr(0, email.find('@'));
  if (local.find_first_of("#=") != std::string_view::npos || local.size() >= 25) return true;
  int digits = 0, switches = 0;
  for (std::size_t i = 0; i < local.size(); ++i) {
    bool digit = std::isdigit(static_cast<unsigned char>(local[i]));
    digits += digit;
    if (i > 0 && std::isalpha(static_cast<unsigned char>(local[i - 1])) && digit) ++switches;
  }
  return digits >= 5 || (digits >= 3 && switches >= 2);
}

// "CNET News.com Investor", "Daily Dilbert", "WebDesignHQ.com": a brand, not a person.
bool brand_name(std::string_view name) {
  auto low = text::lower(name);
  if (low.find(".com") != std::string::npos || low.find(".net") != std::string::npos) return true;
  std::string word;
  for (char c : low + " ") {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      word.push_back(c);
      continue;
    }
    if (text::one_of(word, k_brand_words)) return true;
    word.clear();
  }
  return false;
}

// A serial number padded after the subject: "Best Life Insurance...           NTICY".
bool padded_subject(std::string_view subject) {
  auto t = text::trim(subject);
  return t.find("     ") != std::string_view::npos;
}

int links(std::string_view low) {
  int n = 0;
  for (auto at = low.find("http"); at != std::string_view::npos; at = low.find("http", at + 4)) ++n;
  return n;
}

// Text that did not decode: a charset the message did not declare, as mass mail from
// elsewhere often is.
bool undecoded(std::string_view text) {
  std::size_t bad = 0;
  for (auto at = text.find("\xEF\xBF\xBD"); at != std::string_view::npos; at = text.find("\xEF\xBF\xBD", at + 3)) ++bad;
  return bad >= 20;
}

bool shouting(std::string_view subject) {
  int upper = 0, letters = 0;
  for (char c : subject) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      ++letters;
      if (std::isupper(static_cast<unsigned char>(c))) ++upper;
    }
  }
  return letters >= 10 && upper * 10 >= letters * 7;
}

}  // namespace

std::string_view mail_class_name(MailClass c) {
  switch (c) {
    case MailClass::personal: return "personal";
    case MailClass::list: return "list";
    case MailClass::bulk: return "bulk";
    case MailClass::automated: return "automated";
    case MailClass::spam: return "spam";
  }
  return "personal";
}

// One of the owner's addresses, or a sub-address of one: "jo-news@x" and "jo+lists@x" are
// jo@x's.
bool Owner::is_owner(std::string_view email) const {
  auto low = text::lower(email);
  auto at = low.find('@');
  for (const auto& e : emails) {
    if (e == low) return true;
    auto own_at = e.find('@');
    if (at == std::string::npos || own_at == std::string::npos || own_at >= at) continue;
    if (low.compare(at, std::string::npos, e, own_at) == 0 && low.compare(0, own_at, e, 0, own_at) == 0 &&
        (low[own_at] == '-' || low[own_at] == '+'))
      return true;
  }
  return false;
}

// Written to the owner: to one of their addresses, or to an alias at their own domain
// ("jo-news@owner.test") that is not a mail provider's.
bool written_to_owner(const Headers& h, const Owner& owner) {
  for (const auto* recipients : {&h.to, &h.cc}) {
    for (const auto& a : *recipients) {
      if (owner.is_owner(a.email)) return true;
      auto domain = registrable_domain(domain_of(a.email));
      if (personal_mail_domain(domain) || domain.empty()) continue;
      for (const auto& e : owner.emails) {
        if (registrable_domain(domain_of(e)) == domain) return true;
      }
    }
  }
  return false;
}

namespace {

// Undisclosed recipients, many recipients, or others than the owner.
int recipient_marks(const Headers& h, const Owner& owner) {
  int marks = 0;
  if (undisclosed(h)) marks += 2;
  if (h.to.size() + h.cc.size() > 15) ++marks;
  if (!h.from.empty() && h.to.size() == 1 && h.to.front().email == h.from.front().email) ++marks;
  if (owner.known() && !written_to_owner(h, owner) && !(!h.from.empty() && owner.is_owner(h.from.front().email)))
    ++marks;
  return marks;
}

}  // namespace

int spam_marks(const Headers& h, std::string_view own_text, const Owner& owner) {
  int marks = 0;
  // A list's post goes to the list, not to the owner: its recipients say nothing.
  if (!posted_to_list(h) && !list_machinery(h.sender) && !hidden_list_post(h)) marks += recipient_marks(h, owner);
  auto subject = text::lower(h.subject);
  if (shouting(h.subject) || subject.find("!!") != std::string::npos || subject.find("$$") != std::string::npos)
    ++marks;
  // "ADV:" is how advertising labels itself, also behind a list's tag: "[MLB] ADV: …".
  if (auto after_tag =
          subject.starts_with('[') ? subject.substr(std::min(subject.size(), subject.find(']') + 1)) : subject;
      text::trim(after_tag).starts_with("adv:") || text::trim(after_tag).starts_with("adv "))
    marks += 2;
  if (padded_subject(h.subject)) ++marks;
  if (!h.from.empty() && machine_address(h.from.front().email)) ++marks;
  auto head = own_text.substr(0, std::min<std::size_t>(own_text.size(), 20000));
  auto low = text::lower(head);
  if (markup_heavy(low)) ++marks;
  if (links(low) >= 5) ++marks;
  if (undecoded(head)) ++marks;
  int families = 0;
  for (const auto& family : k_mass_wording) {
    for (auto w : family) {
      if (!w.empty() && low.find(w) != std::string::npos) {
        ++families;
        break;
      }
    }
  }
  return marks + std::min(families, 3);
}

MailClass classify_mail(const Headers& h, std::string_view own_text, const Owner& owner) {
  // The mailbox's own labels first: the provider has already sorted the mail.
  if (has_label(h, "SPAM")) return MailClass::spam;
  if (has_label(h, "CATEGORY_PROMOTIONS")) return MailClass::bulk;
  if (has_label(h, "CATEGORY_UPDATES") || has_label(h, "CATEGORY_SOCIAL")) return MailClass::automated;
  const MailAddress* from = h.from.empty() ? nullptr : &h.from.front();
  SenderClass sender = from ? classify_address(*from) : SenderClass::automated;
  bool owner_wrote = from && owner.is_owner(from->email);

  if (!owner_wrote) {
    if (h.auto_submitted || sender == SenderClass::automated) return MailClass::automated;
    auto subject = text::lower(h.subject);
    for (auto s : k_automated_subjects) {
      if (subject.starts_with(s)) return MailClass::automated;
    }
    auto low = text::lower(own_text.substr(0, std::min<std::size_t>(own_text.size(), 4000)));
    for (auto w : k_automated_wording) {
      if (low.find(w) != std::string::npos) return MailClass::automated;
    }
  }

  bool list_recipient = std::any_of(h.to.begin(), h.to.end(), [](const auto& a) { return list_address(a.email); }) ||
                        std::any_of(h.cc.begin(), h.cc.end(), [](const auto& a) { return list_address(a.email); });
  bool list_signs = list_recipient || hidden_list_post(h) || !h.list_id.empty() || !h.list_unsubscribe.empty() ||
                    h.precedence == "list" || h.precedence == "bulk" || h.precedence == "junk" ||
                    list_machinery(h.sender) || has_label(h, "CATEGORY_FORUMS");
  int marks = owner_wrote ? 0 : spam_marks(h, own_text, owner);
  // Marketing from a company the owner gave their address to is bulk mail; from a
  // stranger (a free-mail sender, undisclosed or other recipients), or loud enough, spam.
  bool stranger = (undisclosed(h) && !hidden_list_post(h)) ||
                  (from && personal_mail_domain(registrable_domain(domain_of(from->email))));
  if (owner.known() && !owner_wrote) stranger = stranger || !written_to_owner(h, owner);
  auto mass = [&] { return stranger || marks >= 4 ? MailClass::spam : MailClass::bulk; };
  if (list_signs) {
    if (marks >= 3) return mass();
    // A person's post to a discussion list; campaigns and role senders are bulk mail.
    if (sender == SenderClass::person && !h.campaign && marks < 2 &&
        (posted_to_list(h) || list_machinery(h.sender) || hidden_list_post(h) || owner_wrote))
      return MailClass::list;
    return MailClass::bulk;
  }
  if (marks >= 2) return mass();
  if (owner_wrote) return MailClass::personal;
  bool bulk_wording = false;
  auto low = text::lower(own_text.substr(0, std::min<std::size_t>(own_text.size(), 20000)));
  for (auto w : k_bulk_wording) bulk_wording = bulk_wording || low.find(w) != std::string::npos;
  bool brand = from && (brand_name(from->name) || machine_address(from->email));
  if (h.campaign || brand || bulk_wording || (sender == SenderClass::role && marks >= 1)) return MailClass::bulk;
  if (owner.known()) {
    // Not written to the owner, no list says how it came and no other mark of mass
    // mail: a discussion they were a blind copy of.
    if (!written_to_owner(h, owner)) return MailClass::list;
  }
  return MailClass::personal;
}

}  // namespace qz
