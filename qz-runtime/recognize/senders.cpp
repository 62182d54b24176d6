/*
 * Sorts mail senders into people, roles and machines, works out the organisation behind an
 * address, and reads a signature for name, role and firm. Work starts from the text before the
 * '@', lower-cased or folded and compared with the constant tables below, which are the only
 * shared state. Domain checks build on one another: domain_of cuts out the host,
 * registrable_domain shortens it, and the shortened form is what the functions with a registrable
 * parameter expect. read_signature ties most of it together: it splits lines into details, accepts
 * a name only if the sender's address supports it, then sorts the remaining details with the
 * domain and legal form tests.
 */
#include "senders.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace qz {
using text::trim;

namespace {

// Compared with the whole local part, not searched for inside it: "bot" as a fragment would also
// hit "abbott", and "news" would hit "newsome". Entries must be lower case, because the local part
// is lower-cased first.
constexpr auto k_automated_locals = std::to_array<std::string_view>({"notifications",
                                                                     "notification",
                                                                     "notify",
                                                                     "alerts",
                                                                     "alert",
                                                                     "newsletter",
                                                                     "newsletters",
                                                                     "news",
                                                                     "digest",
                                                                     "updates",
                                                                     "update",
                                                                     "marketing",
                                                                     "promo",
                                                                     "promos",
                                                                     "promotions",
                                                                     "deals",
                                                                     "offers",
                                                                     "bounce",
                                                                     "bounces",
                                                                     "auto",
                                                                     "automated",
                                                                     "autoreply",
                                                                     "calendar",
                                                                     "calendar-notification",
                                                                     "invitations",
                                                                     "reminders",
                                                                     "receipts",
                                                                     "mailer",
                                                                     "robot",
                                                                     "bot",
                                                                     "system",
                                                                     "daemon",
                                                                     "postmaster",
                                                                     "mailer-daemon",
                                                                     "notices",
                                                                     "announcements",
                                                                     "campaigns",
                                                                     "email",
                                                                     "mail",
                                                                     "unsubscribe",
                                                                     "feedback-noreply",
                                                                     "account-security",
                                                                     "security-noreply",
                                                                     "nobody",
                                                                     "root",
                                                                     "cron",
                                                                     "rss",
                                                                     "rssfeeds",
                                                                     "feeds",
                                                                     "majordomo",
                                                                     "listserv",
                                                                     "mailman"});
// Searched for anywhere in the local part, so "orders-noreply" counts as automated although
// "orders" is a role. A new entry must be long or odd enough not to turn up inside a surname.
constexpr auto k_automated_fragments =
    std::to_array<std::string_view>({"noreply", "no-reply", "no_reply", "donotreply", "do-not-reply", "do_not_reply",
                                     "mailer-daemon", "bounce", "notification", "newsletter", "daemon"});
// A mailing list's own address or its machinery: "tmda-users@", "foo-request@", "owner-foo@".
constexpr auto k_list_suffixes =
    std::to_array<std::string_view>({"-users", "-devel", "-dev", "-talk", "-list", "-discuss", "-announce", "-general",
                                     "-help", "-request", "-admin", "-bounces", "-owner", "-digest"});
// Tested against the whole local part and, for pieces of three letters or more, against the pieces
// between separators. The two-letter entries therefore count mainly when they stand alone, as in
// "it@".
constexpr auto k_role_locals = std::to_array<std::string_view>({"info",
                                                                "team",
                                                                "support",
                                                                "help",
                                                                "helpdesk",
                                                                "service",
                                                                "services",
                                                                "sales",
                                                                "billing",
                                                                "accounts",
                                                                "accounting",
                                                                "admin",
                                                                "administrator",
                                                                "office",
                                                                "contact",
                                                                "hello",
                                                                "hi",
                                                                "enquiries",
                                                                "inquiries",
                                                                "enquiry",
                                                                "orders",
                                                                "order",
                                                                "bookings",
                                                                "booking",
                                                                "reservations",
                                                                "events",
                                                                "exhibitors",
                                                                "press",
                                                                "media",
                                                                "hr",
                                                                "jobs",
                                                                "careers",
                                                                "recruiting",
                                                                "recruitment",
                                                                "legal",
                                                                "finance",
                                                                "payments",
                                                                "invoices",
                                                                "invoice",
                                                                "ap",
                                                                "ar",
                                                                "procurement",
                                                                "purchasing",
                                                                "reception",
                                                                "frontdesk",
                                                                "it",
                                                                "security",
                                                                "webmaster",
                                                                "operations",
                                                                "ops",
                                                                "customerservice",
                                                                "customercare",
                                                                "care",
                                                                "feedback",
                                                                "membership",
                                                                "members",
                                                                "registrations",
                                                                "registration",
                                                                "tickets",
                                                                "shop",
                                                                "store",
                                                                "general",
                                                                "studio",
                                                                "hq",
                                                                "mailroom",
                                                                "dispatch",
                                                                "logistics",
                                                                "shipping",
                                                                "partners",
                                                                "partnerships",
                                                                "marketing-team",
                                                                "devops",
                                                                "servicedesk",
                                                                "all",
                                                                "staff",
                                                                "everyone",
                                                                "crew",
                                                                "volunteers"});
// Shared by three functions: it marks an address or display name as a role, it is trimmed off the
// end of an organisation's name, and it disqualifies text as a person's name. Adding a word
// changes all three, so a word that is also a surname would stop its bearers from being read as
// people.
constexpr auto k_role_words = std::to_array<std::string_view>(
    {"team",          "support",     "orders",   "desk",     "portal",  "department",    "dept",     "office",
     "bookings",      "billing",     "accounts", "customer", "service", "services",      "helpdesk", "reception",
     "notifications", "newsletter",  "alerts",   "system",   "admin",   "administrator", "noreply",  "no-reply",
     "group",         "committee",   "staff",    "crew",     "hq",      "mailbox",       "calendar", "sales",
     "enquiries",     "reservations"});
// These may start with a small letter inside a name without making person_name turn it down.
constexpr auto k_name_particles = std::to_array<std::string_view>(
    {"de", "van", "von", "der", "den", "da", "di", "du", "la", "le", "del", "della", "dos", "das", "ter", "ten", "zu"});
// Needed for mixed-case forms such as "PhD"; letters written wholly in capitals are recognised by
// bare_name without this list.
constexpr auto k_post_nominal_words =
    std::to_array<std::string_view>({"phd", "msc", "bsc", "ma", "mba", "beng", "meng", "jr", "sr"});
// Entries are in the form registrable_domain returns, lower case and with three labels where the
// country has a second level, as in "yahoo.co.uk". A subdomain written here would not be found by
// a caller that passes the shortened domain.
constexpr auto k_personal_domains = std::to_array<std::string_view>(
    {"gmail.com",        "googlemail.com", "outlook.com",     "hotmail.com",    "hotmail.co.uk",
     "hotmail.fr",       "hotmail.de",     "live.com",        "live.co.uk",     "msn.com",
     "yahoo.com",        "yahoo.co.uk",    "yahoo.fr",        "yahoo.de",       "ymail.com",
     "rocketmail.com",   "icloud.com",     "me.com",          "mac.com",        "aol.com",
     "proton.me",        "protonmail.com", "pm.me",           "gmx.com",        "gmx.de",
     "gmx.net",          "gmx.at",         "web.de",          "t-online.de",    "freenet.de",
     "mail.com",         "zoho.com",       "fastmail.com",    "fastmail.fm",    "hey.com",
     "btinternet.com",   "sky.com",        "virginmedia.com", "talktalk.net",   "ntlworld.com",
     "blueyonder.co.uk", "comcast.net",    "verizon.net",     "att.net",        "sbcglobal.net",
     "cox.net",          "charter.net",    "earthlink.net",   "optonline.net",  "orange.fr",
     "free.fr",          "laposte.net",    "wanadoo.fr",      "sfr.fr",         "libero.it",
     "virgilio.it",      "yandex.ru",      "yandex.com",      "mail.ru",        "qq.com",
     "163.com",          "126.com",        "naver.com",       "bigpond.com",    "optusnet.com.au",
     "shaw.ca",          "rogers.com",     "sympatico.ca",    "telus.net",      "xtra.co.nz",
     "tutanota.com",     "tuta.io",        "posteo.de",       "mailbox.org",    "inbox.com",
     "bellsouth.net",    "eircom.net",     "iol.ie",          "esatclear.ie",   "indigo.ie",
     "canada.com",       "attbi.com",      "pobox.com",       "prodigy.net",    "prodigy.com",
     "sprynet.com",      "netscape.net",   "netscape.com",    "lycos.com",      "excite.com",
     "juno.com",         "netzero.net",    "netzero.com",     "mindspring.com", "rr.com",
     "adelphia.net",     "home.com",       "netcom.com",      "usa.net",        "hotpop.com",
     "email.com",        "earthlink.com",  "compuserve.com",  "cs.com",         "wanadoo.nl",
     "xs4all.nl",        "demon.co.uk",    "freeserve.co.uk", "tiscali.co.uk",  "ozemail.com.au",
     "yahoo.ca",         "yahoo.com.au",   "yahoo.com.tw",    "yahoo.co.jp",    "hanmail.net",
     "sina.com",         "rediffmail.com", "terra.es",        "tin.it",         "bluewin.ch",
     "chello.nl",        "telia.com",      "online.no",       "swbell.net",     "pacbell.net",
     "ameritech.net",    "qwest.net",      "uswest.net",      "mediaone.net",   "ntlworld.ie"});
// Labels that belong to the ending when a two-letter country label follows, so that
// "example.com.au" keeps three labels instead of shrinking to "com.au".
constexpr auto k_second_levels = std::to_array<std::string_view>(
    {"co", "com", "org", "net", "ac",  "gov", "edu",  "ltd", "plc", "nhs",  "sch", "or",
     "ne", "go",  "gv",  "mil", "nom", "gob", "gouv", "asn", "id",  "info", "biz", "me"});
// Compared with the last word of a name only, after folding, so entries are lower case and without
// dots.
constexpr auto k_legal_forms = std::to_array<std::string_view>(
    {"gmbh", "ltd", "limited", "inc",     "llc",          "llp", "plc", "co",  "corp", "corporation",
     "ag",   "bv",  "sa",      "sarl",    "srl",          "spa", "pty", "oy",  "ab",   "kg",
     "ug",   "nv",  "lp",      "company", "incorporated", "gbr", "se",  "aps", "as",   "sas"});

// Splits the text before the first '@' at '.', '_', '-' and '+', in lower case: "Ann.Lee+news@x"
// gives "ann", "lee", "news". Without an '@' the whole input is taken as the local part.
std::vector<std::string> local_parts(std::string_view email) {
  std::vector<std::string> parts;
  auto local = email.substr(0, email.find('@'));
  std::string cur;
  for (char c : local) {
    if (c == '.' || c == '_' || c == '-' || c == '+') {
      // Doubled or leading separators make no empty piece, so callers may count the pieces and
      // read their first letters.
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which bytes of non-ASCII text can be where char is signed.
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Words come back folded, so whatever they are compared with must be folded or plain lower case
// too.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  for (const auto& t : text::tokenize(s)) out.push_back(text::fold(t.low));
  return out;
}

// The length test rejects lone initials, and also the empty string, for which all_of alone would
// be true.
bool alpha_word(std::string_view w) {
  return w.size() >= 2 &&
         std::all_of(w.begin(), w.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

}  // namespace

// Takes what follows the last '@', while the local part elsewhere ends at the first one. Without
// an '@' the result is empty, and registrable_domain passes that on as empty.
std::string domain_of(std::string_view email) {
  auto at = email.rfind('@');
  return at == std::string_view::npos ? std::string() : text::lower(email.substr(at + 1));
}

// Keeps the last two labels, or three when the ending itself has two. "studio.example.co.uk" has
// four labels, "uk" has two letters and "co" is in the table, so three stay; in
// "mail.kesselwerk.de" the label before "de" is not in the table, so two stay.
std::string registrable_domain(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  // Runs one step past the end so that the last label, which has no dot after it, is closed by the
  // same branch. The i == size test must come first, or domain[i] would read past the view.
  for (std::size_t i = 0; i <= domain.size(); ++i) {
    if (i == domain.size() || domain[i] == '.') {
      if (i > start) labels.push_back(domain.substr(start, i - start));
      start = i + 1;
    }
  }
  // With two labels or fewer there is nothing to cut, so the input comes back as it is apart from
  // case; a bare host name or an empty string passes through here as well.
  if (labels.size() <= 2) return text::lower(domain);
  std::size_t keep = 2;
  // The two-letter test limits the table to country endings: "shop.co.com" becomes "co.com", since
  // "com" has three letters.
  if (labels.back().size() == 2 && text::one_of(text::lower(labels[labels.size() - 2]), k_second_levels)) keep = 3;
  std::string out;
  for (std::size_t i = labels.size() - std::min(keep, labels.size()); i < labels.size(); ++i) {
    out += (out.empty() ? "" : ".") + text::lower(labels[i]);
  }
  return out;
}

// Give it the result of registrable_domain, not a full host: "mail.yahoo.com" is not in the table,
// but its shortened form "yahoo.com" is.
bool personal_mail_domain(std::string_view registrable) { return text::one_of(registrable, k_personal_domains); }

bool list_address(std::string_view email) {
  auto low = text::lower(email);
  // A view into low, so low must stay a named string that lives as long as local does.
  auto local = std::string_view(low).substr(0, low.find('@'));
  if (local.starts_with("owner-")) return true;
  // The suffixes carry their hyphen, so "foo-users" matches while a plain "users" does not.
  for (auto suffix : k_list_suffixes) {
    if (local.ends_with(suffix)) return true;
  }
  // The full domain is needed here: registrable_domain would turn "lists.example.org" into
  // "example.org" and lose the very label being tested.
  auto domain = domain_of(low);
  return domain.starts_with("lists.") || domain.starts_with("list.");
}

// The first hit decides, so the order of tests is part of the result. Automated tests run before
// role tests because some words are in both sets: "alerts@" is automated as a whole local part,
// while "alerts.eu@" falls through to the piece test and becomes a role.
SenderClass classify_address(const MailAddress& address) {
  auto local = text::lower(std::string_view(address.email).substr(0, address.email.find('@')));
  for (auto f : k_automated_fragments) {
    if (local.find(f) != std::string::npos) return SenderClass::automated;
  }
  if (text::one_of(local, k_automated_locals)) return SenderClass::automated;
  if (text::one_of(local, k_role_locals)) return SenderClass::role;
  // An address that list_address accepts can already have been taken above: "foo-bounces@"
  // contains "bounce" and so ends as automated, while "foo-request@" reaches this line and is a
  // role.
  if (list_address(address.email)) return SenderClass::role;
  // "all-staff@", "it.support@": a piece of the local part names a role
  if (local.find_first_of("-._") != std::string::npos) {
    for (const auto& piece : local_parts(address.email)) {
      // Pieces of two letters are not looked up among the role locals, since they may be initials
      // or short names: "ap.singh@" stays a person though "ap@" is a role. The role words have no
      // such limit, so "hq" counts as a piece too.
      if (text::one_of(piece, k_role_words) || (piece.size() > 2 && text::one_of(piece, k_role_locals)))
        return SenderClass::role;
    }
  }
  // The display name is the last evidence: "Acme Support" turns an otherwise personal looking
  // address into a role. One such word anywhere in the name is enough.
  for (const auto& w : words(address.name)) {
    if (text::one_of(w, k_role_words)) return SenderClass::role;
  }
  // Person is the default, reached when nothing above matched, not a sign that a name was
  // recognised.
  return SenderClass::person;
}

std::string name_from_address(std::string_view email) {
  auto parts = local_parts(email);
  // One piece, as in "mbell", cannot be divided into first name and surname, and more than three
  // are not treated as a name.
  if (parts.size() < 2 || parts.size() > 3) return {};
  std::string name;
  for (const auto& p : parts) {
    // One unsuitable piece discards the whole name rather than being skipped: "j.smith" gives "",
    // because "j" is too short, and so does "marcus.bell2".
    if (!alpha_word(p)) return {};
    name += (name.empty() ? "" : " ") + text::capitalise(p);
  }
  return name;
}

// Uses the first label only and turns its hyphens and underscores into spaces: "north-field.co.uk"
// becomes "North Field". Without a dot the whole input is the label.
std::string name_from_domain(std::string_view registrable) {
  auto dot = registrable.find('.');
  auto label = registrable.substr(0, dot);
  std::string name, word;
  // The added "-" closes the last word inside the loop, so no separate step is needed after it.
  for (char c : std::string(label) + "-") {
    if (c == '-' || c == '_') {
      if (!word.empty()) name += (name.empty() ? "" : " ") + text::capitalise(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return name;
}

// Tries the initials first, then the words one by one. For "Gary Novak" and gnovak@ the initials
// "gn" differ from "gnovak" and "gary" is not found, but "novak" lies inside the local part, so it
// matches.
bool name_matches_address(std::string_view name, std::string_view email) {
  auto parts = local_parts(text::fold(email));
  if (parts.empty()) return false;
  std::string local = text::fold(email.substr(0, email.find('@')));
  auto ws = words(name);
  std::string initials, joined;
  // front() needs a non-empty word, which this loop takes for granted from words().
  for (const auto& w : ws) initials.push_back(w.front());
  for (const auto& p : parts) joined += p;
  // Handles "Mary Ann Lee" at mal@ or m.a.l@, since the pieces are joined before the comparison.
  // At least two initials are required, or "Mark" would match m@ on a single letter.
  if (initials.size() >= 2 && joined == initials) return true;
  for (const auto& w : ws) {
    if (w.size() < 2) continue;
    // A two-letter word has to equal a whole piece: "Bo" matches bo.lind@ but not bob@. From three
    // letters on, being contained in the local part is enough.
    if (std::find(parts.begin(), parts.end(), w) != parts.end()) return true;
    if (w.size() >= 3 && local.find(w) != std::string::npos) return true;
  }
  return false;
}

bool own_name_domain(const MailAddress& address) {
  auto registrable = registrable_domain(domain_of(address.email));
  std::string label;
  for (char c : std::string_view(registrable).substr(0, registrable.find('.'))) {
    // Only letters are kept, here and in the local part below, so hyphens and digits on either
    // side do not prevent a match.
    if (std::isalpha(static_cast<unsigned char>(c))) label.push_back(static_cast<char>(std::tolower(c)));
  }
  // Short labels are turned down whatever the name is, so "lee.org" fails even for Ann Lee. The
  // length is measured before "family" is cut off, which lets "leefamily.org" through and compares
  // it as "lee".
  if (label.size() < 4) return false;
  if (label.ends_with("family")) label.resize(label.size() - 6);
  std::string local;
  for (char c : text::fold(std::string_view(address.email).substr(0, address.email.find('@')))) {
    if (std::isalpha(static_cast<unsigned char>(c))) local.push_back(c);
  }
  // This match needs no display name; the comparisons below need at least a first and a last word.
  if (local == label) return true;
  auto ws = words(address.name);
  if (ws.size() < 2) return false;
  const auto& first = ws.front();
  std::string last;  // the surname with its particles: "von der Hagen" → "vonderhagen"
  for (std::size_t i = 1; i < ws.size(); ++i) last += ws[i];
  // For "Mark Lucas" the accepted labels are "lucas", "mlucas", "marklucas" and "lucasmark". The
  // last word and the joined surname differ only when there are more than two words, as with
  // "hagen" and "vonderhagen".
  return label == ws.back() || label == last || label == first.substr(0, 1) + last || label == first + last ||
         label == last + first;
}

// The label must be the name's initials or be spelled by its letters in order. For "Brightline
// Builders" and "brightlinebuild.com" the letters "brightlinebuilders" contain the whole label in
// order and both start with "bri", so it fits.
bool name_fits_domain(std::string_view name, std::string_view registrable) {
  auto dot = registrable.find('.');
  std::string label;
  for (char c : registrable.substr(0, dot)) {
    if (std::isalnum(static_cast<unsigned char>(c)))
      label.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  std::string letters, initials;
  for (const auto& w : words(name)) {
    bool first = true;
    for (char c : w) {
      if (!std::isalnum(static_cast<unsigned char>(c))) continue;
      if (first) initials.push_back(c);
      first = false;
      letters.push_back(c);
    }
  }
  // The empty tests must come before front(), which is undefined on an empty string. The first
  // letter has to agree, so "The Northfield Group" does not fit "northfield.com".
  if (label.empty() || letters.empty() || letters.front() != label.front()) return false;
  // "Northfield Tool Works" fits "ntw.com" here.
  if (label == initials) return true;
  // k counts how many letters of the label have been found so far, in order but with gaps allowed;
  // reaching the label's full length means all were found.
  std::size_t k = 0;
  for (char c : letters) {
    if (k < label.size() && c == label[k]) ++k;
  }
  if (k < label.size()) return false;
  // In a long name scattered letters can spell a label by chance, so labels above four characters
  // must also share their first three with the name. Short ones are let off: "Kesselwerk" fits
  // "kswk.de" through k, s, w, k.
  std::size_t head = std::min<std::size_t>(3, label.size());
  return label.size() <= 4 || letters.compare(0, head, label, 0, head) == 0;
}

// Role words are dropped from the end until another word or the first token is reached, so
// "Support Team" gives "Support" and not an empty string.
std::string organisation_in_sender_name(std::string_view name) {
  auto toks = text::tokenize(name);
  std::size_t keep = toks.size();
  while (keep > 1 && text::one_of(text::fold(toks[keep - 1].low), k_role_words)) --keep;
  // No tokens means keep is 0, and toks[keep - 1] below would be out of range. The cut uses token
  // offsets into name, which preserves the original capitals and punctuation.
  if (keep == 0 || keep == toks.size()) return std::string(trim(name));
  return std::string(trim(name.substr(0, toks[keep - 1].end)));
}

bool has_legal_form(std::string_view name) {
  auto ws = words(name);
  // Two words are the minimum, because a legal form alone names no firm.
  return ws.size() >= 2 && text::one_of(ws.back(), k_legal_forms);
}

namespace {

// True means the detail is left out of both role and organisation. An empty part counts as contact
// too, so the caller simply skips it.
bool detail_is_contact(std::string_view part) {
  part = trim(part);
  if (part.empty()) return true;
  if (part.find('@') != std::string_view::npos) return true;
  auto low = text::lower(part);
  if (low.find("http") != std::string::npos || low.starts_with("www.") || low.starts_with("tel") ||
      low.starts_with("phone") || low.starts_with("mobile") || low.starts_with("direct") || low.starts_with("fax") ||
      low.starts_with("cell") || low.starts_with("m:") || low.starts_with("t:") || low.starts_with("c:") ||
      low.starts_with("p:"))
    return true;
  if (part.find(' ') == std::string_view::npos && part.find('.') != std::string_view::npos)
    return true;  // a web address
  // One digit is enough, which covers phone numbers, street numbers and postcodes.
  for (char c : part) {
    if (text::is_digit(c)) return true;
  }
  // front() is valid because empty parts returned at the top, and after the trim the first
  // character is not a blank.
  return part.front() == '(' || part.front() == '+';
}

// Cuts a line into trimmed details at '|', ',', a middle dot or a dash. Dashes need a space on
// both sides, so "Smith-Jones" stays whole. The results are views into line, so the text behind it
// must outlive them.
std::vector<std::string_view> split_details(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  auto push = [&](std::size_t end) {
    auto p = trim(line.substr(start, end - start));
    // Neighbouring separators give no empty details; a line made only of separators yields an
    // empty vector, which callers must check before front().
    if (!p.empty()) out.push_back(p);
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::size_t sep = 0;
    if (line[i] == '|' || line[i] == ',') sep = 1;
    else if (line.compare(i, 3, " - ") == 0) sep = 3;
    else if (line.compare(i, 2, "\xC2\xB7") == 0) sep = 2;        // ·
    else if (line.compare(i, 5, " \xE2\x80\x93 ") == 0) sep = 5;  // –
    else if (line.compare(i, 5, " \xE2\x80\x94 ") == 0) sep = 5;  // —
    if (!sep) continue;
    push(i);
    start = i + sep;
    // The loop's ++i then lands on start, just past the separator. In "Ann Lee | Sales" the bar is
    // at 8, so start becomes 9, i goes back to 8 and the scan resumes at 9.
    i = start - 1;
  }
  push(line.size());
  return out;
}

std::string_view strip_leading_marks(std::string_view line) {
  line = trim(line);
  while (!line.empty()) {
    // Read as unsigned because the comparison with 0xE2 would fail for a signed char. That byte
    // opens a three-byte UTF-8 character, so all three are removed together; a bullet goes the
    // same way.
    auto c = static_cast<unsigned char>(line.front());
    if (c == '-' || c == '~' || c == '*') line.remove_prefix(1);
    else if (c == 0xE2 && line.size() >= 3) line.remove_prefix(3);  // "— ", "– "
    else break;
    // Trimming again after a mark lets the loop reach the next one, as in "-- * Tom".
    line = trim(line);
  }
  return line;
}

// Judges only the look of the text: one to four words, at most 40 bytes, capitals at the start and
// no role words. A title such as "Site Manager" passes, so read_signature also checks the address.
bool person_name(std::string_view s) {
  s = trim(s);
  if (s.empty() || s.size() > 40) return false;
  auto toks = text::tokenize(s);
  if (toks.empty() || toks.size() > 4) return false;
  for (const auto& t : toks) {
    // Taken from the original text, since t.low has lost the capitals tested below. The offsets
    // belong to the trimmed s, so the trim must come before tokenize.
    auto w = s.substr(t.start, t.end - t.start);
    if (std::any_of(w.begin(), w.end(), [](char c) { return text::is_digit(c); })) return false;
    if (text::one_of(text::fold(t.low), k_role_words)) return false;
    auto c = static_cast<unsigned char>(w.front());
    // "Pieter de Vries", "Ludwig van Dam": particles between the names
    bool particle = &t != &toks.front() && &t != &toks.back() && text::one_of(t.low, k_name_particles);
    // A first byte of 0x80 or above starts a non-ASCII letter, whose case is not tested, so
    // "Élodie" passes. Particles are excused only between other words: "de Vries" alone is turned
    // down.
    if (c < 0x80 && !std::isupper(c) && !particle) return false;
  }
  // Tokens do not show what stands between them, so the whole string is checked again; this is
  // what rejects "Tom & Ann".
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalpha(u) || u >= 0x80 || c == ' ' || c == '.' || c == '-' || c == '\'')) return false;
  }
  return true;
}

// "Mark Tierney MSCSI", "Ann Lee PhD", "Dr Priti Shah" → the name without the title
// before it and the letters after it.
std::string bare_name(std::string_view written) {
  // Owns the text that name and the token offsets refer to, so it has to live until the return.
  const std::string untitled = strip_title(trim(written));
  std::string_view name = untitled;
  auto toks = text::tokenize(name);
  std::size_t keep = toks.size();
  // At least two words stay, so "TOM LEE" is not cut. In "Ann Lee PhD MBA" the capitals "MBA" go
  // first, then "PhD" through the word list, and "Ann Lee" remains.
  while (keep > 2) {
    auto w = name.substr(toks[keep - 1].start, toks[keep - 1].end - toks[keep - 1].start);
    // A single capital does not count, so a final initial, as in "Mary Ann B", ends the trimming
    // and is kept.
    bool capitals = w.size() >= 2 &&
                    std::all_of(w.begin(), w.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); });
    if (!capitals && !text::one_of(text::fold(w), k_post_nominal_words)) break;
    --keep;
  }
  if (keep == toks.size()) return std::string(trim(name));
  return std::string(trim(name.substr(0, toks[keep - 1].end)));
}

}  // namespace

// Looks for the sender's name in the first four non-empty lines, then reads the rest of that line
// and up to five more as details. Lines and details are views into sig, while the returned
// SignatureInfo holds its own strings and may outlive it.
std::optional<SignatureInfo> read_signature(std::string_view sig, std::string_view sender_email) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // The <= lets an empty signature, or one ending in a newline, run a last harmless round: substr
  // at exactly size() is valid and gives an empty line, which is dropped.
  while (pos <= sig.size()) {
    auto nl = sig.find('\n', pos);
    auto line = trim(sig.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    // The usual "-- " delimiter has lost its space in the trim, hence the comparison with "--".
    // Dropping it and blank lines here keeps them from using up the four lines searched for a
    // name.
    if (!line.empty() && line != "--") lines.push_back(line);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  auto registrable = registrable_domain(domain_of(sender_email));
  for (std::size_t i = 0; i < lines.size() && i < 4; ++i) {
    std::string_view line = strip_leading_marks(lines[i]);
    std::vector<std::string_view> rest;
    if (is_closing_line(line)) {
      // "Cheers, Tom": the name after the closing
      auto comma = line.find_first_of(",!");
      // A closing with nothing after it, such as "Best regards", is passed over and the name is
      // looked for on the next line.
      if (comma == std::string_view::npos) continue;
      line = trim(line.substr(comma + 1));
      if (line.empty()) continue;
    }
    auto parts = split_details(line);
    if (parts.empty()) continue;
    std::string_view candidate = parts.front();
    if (!person_name(candidate) || !name_matches_address(candidate, sender_email)) {
      // Only the first line can end the search like this: a name there that the address does not
      // support means the signature is not the sender's. Further down, text that merely looks like
      // a name may be a job title, so the search goes on.
      if (i == 0 && person_name(candidate)) return std::nullopt;  // someone else's name
      continue;
    }
    SignatureInfo info;
    info.name = bare_name(candidate);
    // "Maya" at maya.okafor@ is Maya Okafor; "Ciara" at ciara.doyle.viz@ stays Ciara, as
    // a third part is seldom a name.
    auto lp = local_parts(sender_email);
    // Only the first piece of the address is compared, so "Okafor" at maya.okafor@ is not
    // extended, and maya.o@ leaves "Maya" because "o" is too short for a name.
    if (text::tokenize(candidate).size() == 1 && lp.size() == 2 && text::fold(candidate) == lp.front() &&
        std::all_of(lp.begin(), lp.end(), alpha_word)) {
      // The name is rebuilt from the address and takes its spelling, so an accent in the written
      // first name is not carried over.
      info.name.clear();
      for (const auto& p : lp) info.name += (info.name.empty() ? "" : " ") + text::capitalise(p);
    }
    for (std::size_t k = 1; k < parts.size(); ++k) rest.push_back(parts[k]);
    for (std::size_t k = i + 1; k < lines.size() && k < i + 6; ++k) {
      auto more = split_details(strip_leading_marks(lines[k]));
      // "Oliver" then "Oliver Tan": the fuller name is the name
      // — but "Sean Keane" then "Keane Construction Ltd" is the firm, not a fuller name
      if (!more.empty() && person_name(more.front()) && name_matches_address(more.front(), sender_email) &&
          text::tokenize(more.front()).size() >= text::tokenize(info.name).size() && !has_legal_form(more.front()) &&
          words(more.front()).front() == words(info.name).front()) {
        // The comparison is with info.name as it stands now, so a later line may replace it again.
        // A name with the same number of words also replaces it, provided the first word agrees.
        info.name = bare_name(more.front());
        // Details gathered above the fuller name are dropped, including those beside the short
        // one; collection starts afresh from this line.
        rest.clear();
        // Takes the name itself out, or it would be filed below as a role or an organisation. In
        // "Oliver Tan | Sales" only "Sales" is left.
        more.erase(more.begin());
      }
      for (auto p : more) rest.push_back(p);
    }
    for (auto p : rest) {
      if (detail_is_contact(p)) continue;
      // Either sign will do: a firm may have a domain unlike its name, and a name that fits the
      // domain may lack a legal form.
      bool org = name_fits_domain(p, registrable) || has_legal_form(p);
      // The first detail that does not look like a firm becomes the role; later ones join the
      // candidates. At brightlinebuild.com, "Site Manager", "Brightline Builders", "Leeds" gives
      // the role "Site Manager" and the candidates "Brightline Builders" and "Leeds", so a
      // candidate is not proof of an organisation.
      if (!org && info.role.empty()) info.role = std::string(p);
      else info.org_candidates.emplace_back(p);
    }
    return info;
  }
  // Reached when none of the lines searched held a name that the address supports; no partial
  // result is given, even if firms or roles were present.
  return std::nullopt;
}

}  // namespace qz
