// Nanoseconds per URL: our WHATWG parser (Url::parse, then href()) against libcurl's URL API
// (curl_url, curl_url_set(CURLUPART_URL), curl_url_get(CURLUPART_URL)) over the same inputs
// in the same run: the WPT URL inputs (each with its base) and a seeded corpus of realistic
// URLs. A program, not a test: it prints figures and asserts nothing.
//
//   bench_url [--wpt FILE] [--count 100000] [--seed N] [--rounds 7] [--min-ms 200]
//             [--only ours|curl] [--set wpt|corpus] [--dump-corpus FILE]
#include <curl/curl.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace json = boost::json;

struct Case {
  std::string input;
  int base = -1;  // index into the base list; -1 for none
};

// Cases name their base by position, so the order of bases must not change once cases refer to it.
// Both parsers build their own base lists in the same order.
struct Set {
  std::string name;
  std::vector<Case> cases;
  std::vector<std::string> bases;
};

// ---- inputs ------------------------------------------------------------------------------

Set load_wpt(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "bench_url: cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::stringstream text;
  text << in.rdbuf();
  json::value root = json::parse(text.str());
  Set set{"WPT urltestdata", {}, {}};
  std::map<std::string, int> base_index;
  for (const auto& entry : root.as_array()) {
    if (!entry.is_object()) continue;  // comments
    const auto& object = entry.as_object();
    const auto* input = object.if_contains("input");
    if (!input || !input->is_string()) continue;
    Case c{std::string(input->as_string()), -1};
    // A missing or null base leaves the index at -1, and the input is then parsed on its own.
    if (const auto* base = object.if_contains("base"); base && base->is_string()) {
      std::string text_base(base->as_string());
      // Offers the position the base would take if it were new; a repeated base keeps its first
      // position. Bases A, B, A give indices 0, 1, 0 and only two stored strings.
      auto [it, inserted] = base_index.emplace(text_base, static_cast<int>(set.bases.size()));
      if (inserted) set.bases.push_back(text_base);
      c.base = it->second;
    }
    set.cases.push_back(std::move(c));
  }
  return set;
}

// splitmix64: the same sequence on every machine and standard library.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    // Unsigned arithmetic wraps modulo 2^64, which the algorithm relies on. Each draw moves this
    // one state, so adding or removing a draw in a generator below changes the URLs that come
    // after it.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must not be zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // percent(30) holds for draws 0 to 29, so 0 never holds and 100 always does.
  bool percent(unsigned p) { return below(100) < p; }
  template <std::size_t N>
  const char* pick(const char* const (&items)[N]) {
    return items[below(N)];
  }
};

constexpr const char* k_words[] = {
    "news",    "shop",    "blog",     "docs",    "api",      "static", "cdn",      "mail",   "account",  "login",
    "search",  "images",  "video",    "music",   "travel",   "sports", "weather",  "cloud",  "support",  "help",
    "about",   "contact", "products", "pricing", "download", "forum",  "wiki",     "events", "careers",  "status",
    "archive", "media",   "assets",   "user",    "profile",  "cart",   "checkout", "orders", "settings", "reports",
    "data",    "maps",    "health",   "finance", "science",  "books",  "games",    "photos", "learn",    "store"};
constexpr const char* k_brands[] = {"example",   "acme",     "northwind", "contoso", "globex",  "initech", "umbrella",
                                    "hooli",     "vandelay", "wonka",     "stark",   "wayne",   "tyrell",  "soylent",
                                    "cyberdyne", "aperture", "blackmesa", "oscorp",  "massive", "dynamic"};
constexpr const char* k_tlds[] = {"com", "com", "com", "org", "net", "io", "de", "co.uk", "dev", "app", "fr", "jp"};
constexpr const char* k_extensions[] = {".html", ".php", ".json", ".png", ".jpg", ".js", ".css", ".pdf"};
constexpr const char* k_keys[] = {"q",          "id",           "page",    "sort",  "lang",  "ref",    "utm_source",
                                  "utm_medium", "utm_campaign", "session", "token", "limit", "offset", "filter"};
constexpr const char* k_encoded[] = {"caf%C3%A9", "hello%20world", "a%2Fb", "%E2%9C%93", "x%3Dy", "100%25"};
constexpr const char* k_raw_utf8[] = {"café", "naïve", "Straße", "東京", "привет"};

// The first digit is drawn from 1 to 9, so the number has no leading zero and exactly the
// requested length.
std::string number(Random& r, std::size_t digits) {
  std::string out;
  for (std::size_t i = 0; i < digits; ++i) out += static_cast<char>('0' + (i == 0 ? 1 + r.below(9) : r.below(10)));
  return out;
}

// Out of 100 draws, 6 give an IPv4 address, 1 an IPv6 address, 3 a loopback host and the other 90
// a domain name.
std::string host(Random& r) {
  const auto kind = r.below(100);
  if (kind < 6) {  // IPv4
    // The first octet stays within 1 to 223, below the multicast range, and the last within 1 to
    // 254.
    return std::to_string(1 + r.below(223)) + "." + std::to_string(r.below(256)) + "." + std::to_string(r.below(256)) +
           "." + std::to_string(1 + r.below(254));
  }
  if (kind < 7) {  // IPv6
    char text[64];
    // Each group is at most ffff, so the longest text is 21 characters plus the terminator and
    // fits the buffer.
    std::snprintf(text, sizeof text, "[2001:db8::%x:%x]", static_cast<unsigned>(r.below(0x10000)),
                  static_cast<unsigned>(r.below(0x10000)));
    return text;
  }
  if (kind < 10) return r.percent(50) ? "localhost" : "127.0.0.1";
  std::string name;
  if (r.percent(30)) name += "www.";
  else if (r.percent(25)) name += std::string(r.pick(k_words)) + ".";
  name += r.pick(k_brands);
  if (r.percent(20)) name += std::string("-") + r.pick(k_words);
  name += ".";
  name += r.pick(k_tlds);
  // A WHATWG parser lower-cases such hosts, so these inputs exercise that step.
  if (r.percent(5)) {  // mixed case, as typed
    for (auto& ch : name)
      if (r.percent(30) && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return name;
}

// The thresholds are cumulative: 40% words, 15% numbers, 20% slugs, 10% file names, 5%
// percent-encoded text, 3% raw UTF-8, 3% dot segments and 4% hex ids.
std::string segment(Random& r) {
  const auto kind = r.below(100);
  if (kind < 40) return r.pick(k_words);
  if (kind < 55) return number(r, 1 + r.below(8));
  if (kind < 75) {  // a slug
    std::string slug = r.pick(k_words);
    // n is drawn once, in the loop's initialiser, so a slug has two to six words.
    for (std::size_t i = 0, n = 1 + r.below(5); i < n; ++i) slug += std::string("-") + r.pick(k_words);
    return slug;
  }
  if (kind < 85) return std::string(r.pick(k_words)) + r.pick(k_extensions);
  if (kind < 90) return r.pick(k_encoded);
  if (kind < 93) return r.pick(k_raw_utf8);
  // Dot segments make a parser shorten the path: /a/../b becomes /b.
  if (kind < 96) return r.percent(70) ? ".." : ".";
  // a hash-like id
  std::string id;
  for (int i = 0; i < 12; ++i) id += "0123456789abcdef"[r.below(16)];
  return id;
}

std::string realistic_url(Random& r) {
  // Cumulative again: 72% https, 20% http, 2% wss, 1% ws, 1% ftp and 4% file.
  const auto which = r.below(100);
  const char* scheme = which < 72   ? "https"
                       : which < 92 ? "http"
                       : which < 94 ? "wss"
                       : which < 95 ? "ws"
                       : which < 96 ? "ftp"
                                    : "file";
  std::string url = std::string(scheme) + "://";
  // File URLs have an empty host, hence three slashes in a row, and return before the port, query
  // and fragment steps.
  if (std::strcmp(scheme, "file") == 0) {
    url += "/home/";
    url += r.pick(k_brands);
    for (std::size_t i = 0, n = 1 + r.below(4); i < n; ++i) {
      url += '/';
      url += segment(r);
    }
    return url;
  }
  if (r.percent(1)) url += std::string(r.pick(k_words)) + ":" + number(r, 6) + "@";
  url += host(r);
  if (r.percent(8)) {
    // 443 and 80 are here on purpose of coverage: when one is the scheme's default, as in https
    // with 443, a WHATWG parser drops it from the href.
    static constexpr int ports[] = {8080, 3000, 443, 80, 8443, 5000, 9000};
    url += ':';
    // The other 30% fall between 1024 and 65023, inside the valid port range.
    url += std::to_string(r.percent(70) ? ports[r.below(7)] : 1024 + static_cast<int>(r.below(64000)));
  }
  const std::size_t segments = r.below(7);
  for (std::size_t i = 0; i < segments; ++i) {
    url += '/';
    url += segment(r);
  }
  // A URL without segments always gets the slash, so a query or fragment never follows the host
  // directly.
  if (segments == 0 || r.percent(25)) url += "/";
  if (r.percent(40)) {
    url += "?";
    for (std::size_t i = 0, n = 1 + r.below(5); i < n; ++i) {
      if (i) url += "&";
      url += r.pick(k_keys);
      url += "=";
      const auto value = r.below(100);
      if (value < 40) url += r.pick(k_words);
      else if (value < 70) url += number(r, 1 + r.below(10));
      else if (value < 85) url += std::string(r.pick(k_words)) + "+" + r.pick(k_words);
      else if (value < 95) url += r.pick(k_encoded);
      else url += r.pick(k_raw_utf8);
    }
  }
  if (r.percent(8)) url += std::string("#") + r.pick(k_words) + "-" + number(r, 2);
  return url;
}

// Every URL is absolute and has no base, which is what lets measure() also time libcurl with one
// reused handle on this set.
Set make_corpus(std::size_t count, std::uint64_t seed) {
  Set set{"generated corpus", {}, {}};
  Random r{seed};
  set.cases.reserve(count);
  for (std::size_t i = 0; i < count; ++i) set.cases.push_back({realistic_url(r), -1});
  return set;
}

// ---- the two parsers ---------------------------------------------------------------------

// curl accepts any scheme with this flag; without it only the schemes it can fetch.
constexpr unsigned k_curl_flags = CURLU_NON_SUPPORT_SCHEME;

struct Ours {
  std::vector<std::optional<orvex::url::Url>> bases;  // parsed once, outside the timing
  explicit Ours(const Set& set) {
    for (const auto& text : set.bases) {
      auto parsed = orvex::url::Url::parse(text);
      // A base that fails to parse still takes a slot; skipping it would shift the later ones away
      // from the indices in Case.
      bases.push_back(parsed ? std::optional(std::move(*parsed)) : std::nullopt);
    }
  }
  // Returns the href's length (0 on failure).
  std::size_t run(const Case& c) const {
    // With a refused base the input is parsed alone, so a relative one fails and counts as 0.
    const orvex::url::Url* base = c.base >= 0 && bases[c.base] ? &*bases[c.base] : nullptr;
    auto parsed = orvex::url::Url::parse(c.input, base);
    if (!parsed) return 0;
    return parsed->href().size();
  }
};

// Owns its handles and frees them in the destructor, so copying is deleted: two copies would free
// the same handles twice.
struct Curl {
  std::vector<CURLU*> bases;  // parsed once, outside the timing; null when curl refuses one
  bool reuse = false;         // one handle for every input (absolute inputs only)
  CURLU* shared = nullptr;
  explicit Curl(const Set& set, bool reuse_handle = false) : reuse(reuse_handle) {
    for (const auto& text : set.bases) {
      CURLU* handle = curl_url();
      if (curl_url_set(handle, CURLUPART_URL, text.c_str(), k_curl_flags) != CURLUE_OK) {
        curl_url_cleanup(handle);
        // The null keeps this list in step with the set's bases, and run() then starts from an
        // empty handle.
        handle = nullptr;
      }
      bases.push_back(handle);
    }
    if (reuse) shared = curl_url();
  }
  ~Curl() {
    for (auto* handle : bases)
      if (handle) curl_url_cleanup(handle);
    if (shared) curl_url_cleanup(shared);
  }
  Curl(const Curl&) = delete;
  Curl& operator=(const Curl&) = delete;
  // Parsing against a base is how libcurl resolves a relative reference: set it on a copy
  // of the base's handle.
  std::size_t run(const Case& c) const {
    CURLU* handle = shared;
    // Setting a URL changes the handle, so each case works on a duplicate and the parsed base
    // stays as it was for the next case. The shared handle still holds the previous URL, against
    // which a relative input would be resolved; that is why reuse needs absolute inputs.
    if (!reuse) handle = c.base >= 0 && bases[c.base] ? curl_url_dup(bases[c.base]) : curl_url();
    std::size_t length = 0;
    if (curl_url_set(handle, CURLUPART_URL, c.input.c_str(), k_curl_flags) == CURLUE_OK) {
      char* href = nullptr;
      if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
        length = std::strlen(href);
        // libcurl allocates the string, and curl_free is its matching release.
        curl_free(href);
      }
    }
    // Reached after a refused input too, so each per-case handle is released; the shared one waits
    // for the destructor.
    if (!reuse) curl_url_cleanup(handle);
    return length;
  }
};

// ---- timing ------------------------------------------------------------------------------

volatile std::size_t g_sink = 0;

// Counts inputs that parse and serialise to a non-empty URL, since run() returns 0 on failure. It
// is a full pass outside the timing.
template <typename Parser>
std::size_t accepted(const Parser& parser, const Set& set) {
  std::size_t ok = 0;
  for (const auto& c : set.cases) ok += parser.run(c) > 0;
  return ok;
}

// One round: whole passes over the set until at least min_ms have gone; ns per URL.
template <typename Parser>
double round_ns(const Parser& parser, const Set& set, double min_ms) {
  std::size_t urls = 0, sum = 0;
  const auto start = Clock::now();
  double elapsed_ms = 0;
  // At least one pass runs even when min_ms is 0. Whole passes give each URL the same weight, and
  // reading the clock once per pass keeps its cost out of the per-URL figure.
  do {
    for (const auto& c : set.cases) sum += parser.run(c);
    urls += set.cases.size();
    elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  } while (elapsed_ms < min_ms);
  // Storing the sum in a volatile makes the results observable, so the compiler cannot drop the
  // parsing as unused work.
  g_sink = g_sink + sum;
  // The set must not be empty, as urls is the divisor. 250 ms over 500000 URLs is 250 * 1e6 /
  // 500000 = 500 ns each.
  return elapsed_ms * 1e6 / static_cast<double>(urls);
}

// Needs at least one value: parse_options refuses fewer than one round, and measure() checks the
// ratio lists before calling.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Options {
  std::string wpt = ORVEX_SOURCE_DIR "/tests/data/wpt-url/urltestdata.json";
  std::size_t count = 100000;
  std::uint64_t seed = 20240601;
  int rounds = 7;
  double min_ms = 200;
  std::string only;  // "ours" or "curl": time one side alone (for a profiler)
  std::string set;   // "wpt" or "corpus": one set alone
  std::string dump;
};

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Steps i onto the value, so the loop's own increment lands on the next option. For "--count
    // 500 --seed 1", i goes from 1 to 2 here and then to 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "bench_url: %s needs a value\n", argv[i]);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--wpt") o.wpt = value();
    else if (a == "--count") o.count = std::stoul(value());
    else if (a == "--seed") o.seed = std::stoull(value());
    else if (a == "--rounds") o.rounds = std::stoi(value());
    else if (a == "--min-ms") o.min_ms = std::stod(value());
    else if (a == "--only") o.only = value();
    else if (a == "--set") o.set = value();
    else if (a == "--dump-corpus") o.dump = value();
    else {
      std::fprintf(stderr,
                   "usage: bench_url [--wpt FILE] [--count N] [--seed N] [--rounds N] [--min-ms MS] "
                   "[--only ours|curl] [--set wpt|corpus] [--dump-corpus FILE]\n");
      std::exit(2);
    }
  }
  if (o.rounds < 1) {
    std::fprintf(stderr, "bench_url: --rounds must be at least 1\n");
    std::exit(2);
  }
  return o;
}

// A zero stands for a figure that was not measured, and main() relies on that when it prints.
struct Row {
  std::string name;
  double ours, curl, curl_reused;
  double ratio, ratio_reused;  // medians of the per-round ratios (both sides under the same load)
};

Row measure(const Set& set, const Options& o, bool with_reused) {
  Ours ours(set);
  Curl curl(set);
  std::optional<Curl> reused;
  // Built in place because Curl can be neither copied nor moved.
  if (with_reused) reused.emplace(set, true);
  std::printf("%s: %zu inputs (%zu bases); accepted: ours %zu, libcurl %zu\n", set.name.c_str(), set.cases.size(),
              set.bases.size(), accepted(ours, set), accepted(curl, set));
  std::vector<double> a, b, c, ratio, ratio_reused;
  for (int round = 0; round < o.rounds + 1; ++round) {  // round 0 warms caches and is dropped
    double x = 0, y = 0, z = 0;
    // The sides swap places each round so that neither always runs first. Round 1, the first one
    // kept, starts with libcurl.
    const bool ours_first = round % 2 == 0;
    if (o.only != "curl" && ours_first) x = round_ns(ours, set, o.min_ms);
    if (o.only != "ours") y = round_ns(curl, set, o.min_ms);
    if (o.only != "ours" && reused) z = round_ns(*reused, set, o.min_ms);
    if (o.only != "curl" && !ours_first) x = round_ns(ours, set, o.min_ms);
    if (round == 0) continue;
    // A side that was not timed adds zeros, so these lists always hold one entry per kept round
    // and their medians are defined.
    a.push_back(x), b.push_back(y), c.push_back(z);
    // Skipped when our side was not timed, which avoids dividing by zero. 200 ns for ours and 700
    // ns for libcurl give 3.5.
    if (x > 0) ratio.push_back(y / x), ratio_reused.push_back(z / x);
    std::printf("  round %d: ours %7.1f ns/URL   libcurl %7.1f ns/URL", round, x, y);
    if (reused) std::printf("   libcurl (one handle) %7.1f", z);
    std::printf("\n");
    std::fflush(stdout);
  }
  // The median of the ratios can differ from the ratio of the medians. Ours at 100, 200, 150 and
  // libcurl at 400, 500, 600 give ratios 4, 2.5, 4 and so 4, while the medians give 500 / 150 =
  // 3.33.
  return {set.name,
          median(a),
          median(b),
          reused ? median(c) : 0,
          ratio.empty() ? 0 : median(ratio),
          ratio.empty() || !reused ? 0 : median(ratio_reused)};
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse_options(argc, argv);
  // Comes before any handle is made, and the matching cleanup follows the last use.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  double load[3] = {};
  // If the load cannot be read, the first figure prints as -1.00 and the others keep their zeros.
  if (getloadavg(load, 3) < 0) load[0] = -1;
  std::printf("bench_url: libcurl %s; load average %.2f %.2f %.2f\n", curl_version_info(CURLVERSION_NOW)->version,
              load[0], load[1], load[2]);

  std::vector<Row> rows;
  if (o.set.empty() || o.set == "wpt") rows.push_back(measure(load_wpt(o.wpt), o, false));
  if (o.set.empty() || o.set == "corpus") {
    Set corpus = make_corpus(o.count, o.seed);
    std::size_t bytes = 0;
    for (const auto& c : corpus.cases) bytes += c.input.size();
    std::printf("corpus: %zu URLs, seed %llu, mean length %.1f bytes\n", corpus.cases.size(),
                static_cast<unsigned long long>(o.seed), static_cast<double>(bytes) / corpus.cases.size());
    // Written before the set is measured, so the file output does not overlap the timing.
    if (!o.dump.empty()) {
      std::ofstream out(o.dump);
      for (const auto& c : corpus.cases) out << c.input << "\n";
    }
    rows.push_back(measure(corpus, o, true));
  }

  std::printf("\n%-18s %12s %14s %8s %10s\n", "set", "ours ns/URL", "libcurl ns/URL", "ratio", "target");
  for (const auto& row : rows) {
    const double ratio = row.ratio;
    // A verdict needs both sides, so a run with --only prints a dash. The comparison uses the
    // unrounded ratio: 2.996 prints as 3.00x but is a MISS.
    std::printf("%-18s %12.1f %14.1f %7.2fx %10s  %s\n", row.name.c_str(), row.ours, row.curl, ratio, ">= 3.00x",
                o.only.empty() ? (ratio >= 3.0 ? "PASS" : "MISS") : "-");
    // Stays zero for the WPT set, whose inputs may need a base, and when only our side was timed.
    if (row.curl_reused > 0)
      std::printf("%-18s %12s %14.1f %7.2fx   (libcurl reusing one handle)\n", "", "", row.curl_reused,
                  row.ratio_reused);
  }
  std::printf(
      "(ns/URL: medians of %d rounds; ratio: median of the rounds' libcurl time / our time, higher is "
      "better for us)\n",
      o.rounds);
  // The handles are already gone by now: each Curl object is local to measure() and was destroyed
  // on its return.
  curl_global_cleanup();
  return 0;
}
