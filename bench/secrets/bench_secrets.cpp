// Median time of set, read and delete through the secret store, against the same three
// operations as raw libsecret calls (secret_password_store/lookup/clear_sync), in one run
// against the same Secret Service. The store's overhead target is 1.2x per operation.
//
//   bench_secrets [--rounds N] [--warmup N]
#include "orvex/deployment.hpp"
#include "secrets/secret_store.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double k_target = 1.2;
constexpr const char* k_account = "ai";
const std::string k_credential = R"({"kind":"bearer","token":"sk-bench-0123456789abcdef0123456789abcdef"})";
const orvex::secrets::Meta k_meta = {{"provider", "custom"}, {"endpoint", "https://llm.example/v1"}};

// Built on the first call and shared by the three raw operations after that, so the returned
// pointer stays valid until exit.
const SecretSchema* schema() {
  static const SecretSchema s = [] {
    // Zeroing leaves the entry after "account" with a null name, which is how libsecret finds the
    // end of the attribute list.
    SecretSchema v{};
    v.name = orvex::deployment::app_id.data();
    // Items are matched on the two attributes alone; the schema name is left out of the search.
    v.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench_secrets: %s\n", what.c_str());
  std::exit(1);
}

void check(GError* error, const char* what) {
  if (error) fail(std::string(what) + ": " + error->message);
}

// The raw calls, doing what the store does for one item.
void raw_set(const std::string& text) {
  GError* error = nullptr;
  secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "bench", text.c_str(), nullptr, &error, "service",
                             orvex::deployment::app_id.data(), "account", k_account, nullptr);
  check(error, "raw set");
}
void raw_read() {
  GError* error = nullptr;
  gchar* text = secret_password_lookup_sync(schema(), nullptr, &error, "service", orvex::deployment::app_id.data(),
                                            "account", k_account, nullptr);
  // libsecret reports a missing item as a null result with no error, so the failed call and the
  // absent item need separate checks.
  check(error, "raw read");
  if (!text) fail("raw read found nothing");
  secret_password_free(text);
}
void raw_delete() {
  GError* error = nullptr;
  secret_password_clear_sync(schema(), nullptr, &error, "service", orvex::deployment::app_id.data(), "account",
                             k_account, nullptr);
  check(error, "raw delete");
}

// The std::function is built before the clock starts, so a sample holds the call through it and
// the operation itself.
double micros(const std::function<void()>& op) {
  const auto start = Clock::now();
  op();
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's samples in order. The list must not be empty. An even
// count averages the middle two: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 200, warmup = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--warmup")) warmup = std::atoi(argv[i + 1]);
    else fail("usage: bench_secrets [--rounds N] [--warmup N]");
  }
  // At least one kept round is what guarantees median() a non-empty list. atoi turns text that is
  // not a number into 0, so "--rounds abc" ends here too.
  if (rounds < 1 || warmup < 0) fail("usage: bench_secrets [--rounds N] [--warmup N]");

  auto store = orvex::secrets::SecretStore::create(orvex::secrets::make_system_keychain_client());
  // Prepared once, outside the timing, from the same metadata and credential that the store side
  // is given.
  const std::string text = orvex::secrets::stored_secret_text(k_meta, k_credential).value();

  // The last enumerator is the number of operations; the others index names, raw and ours alike.
  enum { set, read, del, ops };
  const char* names[ops] = {"set", "read", "delete"};
  std::vector<double> raw[ops], ours[ops];
  auto raw_round = [&](bool keep) {
    // Braced initialisers run left to right, so this is set, then read, then delete. The read
    // needs the item just written, and the delete clears it before the other side uses the same
    // account.
    const double t[ops] = {micros([&] { raw_set(text); }), micros(raw_read), micros(raw_delete)};
    if (keep)
      for (int op = 0; op < ops; ++op) raw[op].push_back(t[op]);
  };
  auto store_round = [&](bool keep) {
    const double t[ops] = {micros([&] {
                             if (!store->set(k_account, k_credential, k_meta)) fail("store set failed");
                           }),
                           micros([&] {
                             // Both the result and the value inside it must test true, so a read
                             // that yields no secret ends the run instead of being counted.
                             auto r = store->read(k_account);
                             if (!r || !*r) fail("store read failed");
                           }),
                           micros([&] {
                             if (!store->remove(k_account)) fail("store delete failed");
                           })};
    if (keep)
      for (int op = 0; op < ops; ++op) ours[op].push_back(t[op]);
  };
  // Alternate which side goes first so neither always follows the other.
  for (int i = 0; i < warmup + rounds; ++i) {
    // With the defaults i runs from 0 to 219, and the samples from 20 on are kept.
    const bool keep = i >= warmup;
    if (i % 2) {
      raw_round(keep);
      store_round(keep);
    } else {
      store_round(keep);
      raw_round(keep);
    }
  }

  std::printf("secret store vs raw libsecret, %d rounds (median, microseconds)\n", rounds);
  std::printf("%-8s %10s %10s %8s  target <= %.1fx\n", "op", "raw", "store", "ratio", k_target);
  bool within = true;
  for (int op = 0; op < ops; ++op) {
    // Below 1 the store is the faster side. A raw median of 500 and a store median of 550 give
    // 1.10x, which is within the target.
    const double r = median(raw[op]), s = median(ours[op]), ratio = s / r;
    within = within && ratio <= k_target;
    std::printf("%-8s %10.0f %10.0f %7.2fx  %s\n", names[op], r, s, ratio, ratio <= k_target ? "ok" : "OVER");
  }
  std::printf("%s\n", within ? "all within target" : "over target");
  // Missing the target changes only the printed text; exit status 1 is kept for failed operations
  // and bad options.
  return 0;
}
