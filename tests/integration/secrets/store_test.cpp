// The store's behaviour against the session's real Secret Service.
#include "fixture.hpp"
#include "result.hpp"

#include <future>
#include <thread>

namespace orvex::secrets::testing {
namespace {

// Already compact JSON, so the store gives it back unchanged and tests can compare it directly.
const std::string k_bearer = R"({"kind":"bearer","token":"k-123"})";

// The counters are sampled first because SetUp has already made handles and calls. Each refused
// name goes through every kind of operation, and both counters must end where they began.
TEST_F(SecretStoreTest, RefusesEveryOtherNameBeforeTouchingTheKeychain) {
  const int handles = counts_->handles, calls = counts_->calls;
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"AI", R"(unknown secret name "AI")"},
      {"Session", R"(unknown secret name "Session")"},
      {"ai ", R"(unknown secret name "ai ")"},
      {"", R"(unknown secret name "")"},
      {"ai_probe\n", R"(unknown secret name "ai_probe\n")"},
      {"a\"b\\c", R"(unknown secret name "a\"b\\c")"},
      {std::string("ai\0", 3), R"(unknown secret name "ai\u{0}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(store_->set(c.name, k_bearer, {}).error(), c.error);
    EXPECT_EQ(store_->read(c.name).error(), c.error);
    EXPECT_EQ(store_->meta(c.name).error(), c.error);
    EXPECT_EQ(store_->remove(c.name).error(), c.error);
    std::string async_error;
    // The callback writes to a local of this loop body, which works only because the refusal is
    // delivered before remove_async returns.
    store_->remove_async(c.name, [&](Result<void> r) { async_error = r.error(); });
    EXPECT_EQ(async_error, c.error);  // answered at once, on this thread
  }
  EXPECT_EQ(counts_->handles, handles);
  EXPECT_EQ(counts_->calls, calls);
}

// Runs five cases for three names, fifteen combinations in all. An item stored with empty meta
// must still count as configured, unlike one that was never stored.
TEST_F(SecretStoreTest, StatusAnswersOfStoredAndMissingSecrets) {
  const struct {
    const char* what;
    std::optional<Meta> stored;  // none: never stored
    std::string status;
  } cases[] = {
      {"never stored", std::nullopt, R"({"configured":false})"},
      {"empty meta", Meta{}, R"({"configured":true,"meta":{}})"},
      {"provider", Meta{{"provider", "minimax"}}, R"({"configured":true,"meta":{"provider":"minimax"}})"},
      {"provider and endpoint", Meta{{"provider", "custom"}, {"endpoint", "https://llm.example/v1"}},
       R"({"configured":true,"meta":{"provider":"custom","endpoint":"https://llm.example/v1"}})"},
      {"quotes and unicode", Meta{{"note", "a \"b\" \xC3\xA9"}}, R"({"configured":true,"meta":{"note":"a \"b\" é"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : k_names) {
      SCOPED_TRACE(name);
      // Clears what the previous case stored under this name; otherwise "never stored" would
      // depend on the order of the cases.
      ASSERT_TRUE(store_->remove(name));
      if (c.stored) {
        ASSERT_TRUE(store_->set(name, k_bearer, *c.stored));
      }
      EXPECT_EQ(status_of(*store_, name), c.status);
    }
  }
}

TEST_F(SecretStoreTest, WritesOneCompactItemWithMetaFirst) {
  ASSERT_TRUE(store_->set("ai", R"( { "token" : "k-1", "kind" : "bearer", "n": [1, 2.5, null] } )",
                          {{"provider", "anthropic"}, {"endpoint", "https://api.example"}}));
  // Read back by an independent client, by service and account.
  EXPECT_EQ(lookup_raw_item("ai"), R"({"meta":{"provider":"anthropic","endpoint":"https://api.example"},)"
                                   R"("credential":{"token":"k-1","kind":"bearer","n":[1,2.5E0,null]}})");
  EXPECT_EQ(count_raw_items("ai"), 1);

  auto record = store_->read("ai");
  // Two layers are checked: the read must succeed, and it must have found an item. A missing
  // secret passes the first check only.
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->credential_json, R"({"token":"k-1","kind":"bearer","n":[1,2.5E0,null]})");
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ((*record)->meta, (Meta{{"provider", "anthropic"}, {"endpoint", "https://api.example"}}));
}

// Meta is replaced as a whole and not merged: after the second set, "a" and "b" are gone and only
// "c" is left. The raw count shows that no second item was added beside the first.
TEST_F(SecretStoreTest, SecondSetReplacesCredentialAndMeta) {
  ASSERT_TRUE(store_->set("session", R"({"kind":"bearer","token":"first"})", {{"a", "1"}, {"b", "2"}}));
  ASSERT_TRUE(store_->set("session", R"({"kind":"bearer","token":"second"})", {{"c", "3"}}));
  auto record = store_->read("session");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->credential_json, R"({"kind":"bearer","token":"second"})");
  EXPECT_EQ((*record)->meta, (Meta{{"c", "3"}}));
  EXPECT_EQ(count_raw_items("session"), 1);
}

TEST_F(SecretStoreTest, DeletingSucceedsWhetherOrNotAnythingIsStored) {
  // SetUp has already removed this name, so both of these calls find nothing to delete.
  EXPECT_TRUE(store_->remove("ai_probe"));
  EXPECT_TRUE(store_->remove("ai_probe"));
  ASSERT_TRUE(store_->set("ai_probe", k_bearer, {}));
  EXPECT_TRUE(store_->remove("ai_probe"));
  auto after = store_->read("ai_probe");
  // Reading a missing secret is a success that holds an empty optional, not an error.
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->has_value());
  EXPECT_TRUE(store_->remove("ai_probe"));
  EXPECT_EQ(count_raw_items("ai_probe"), 0);
}

TEST_F(SecretStoreTest, TheThreeNamesAreSeparateItems) {
  // Each credential carries its own name as the token, so a mix-up between items would show in the
  // reads below.
  for (const char* name : k_names) ASSERT_TRUE(store_->set(name, R"({"token":")" + std::string(name) + R"("})", {}));
  ASSERT_TRUE(store_->remove("ai"));
  EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":false})");
  EXPECT_EQ(store_->read("ai_probe").value()->credential_json, R"({"token":"ai_probe"})");
  EXPECT_EQ(store_->read("session").value()->credential_json, R"({"token":"session"})");
}

// Positions count from 1 and point just past the text when it ends too early. In the third case
// the second line, "credential": with its quotes and colon, has 13 characters, so the error is at
// column 14.
TEST_F(SecretStoreTest, CorruptItemsFailReadsWithTheParserMessageButNotSetOrDelete) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"not json", "syntax error at line 1 column 1"},
      {"", "incomplete JSON at line 1 column 1"},
      {"{\"meta\":{},\n\"credential\":", "incomplete JSON at line 2 column 14"},
      {R"({"meta":{}})", "missing field `credential`"},
      {R"({"credential":{"token":"t"}})", "missing field `meta`"},
      {R"(["meta","credential"])", "invalid type: expected a JSON object"},
      {R"({"meta":[],"credential":1})", "invalid type: `meta` must be an object"},
      {R"({"meta":{"provider":1},"credential":1})", "invalid type: the values of `meta` must be strings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Written through secret-tool because the store itself refuses to save a credential that is
    // not JSON.
    store_raw_item("ai", c.text);
    EXPECT_EQ(store_->read("ai").error(), c.error);
    EXPECT_EQ(status_of(*store_, "ai"), "error: " + c.error);
    EXPECT_EQ(lookup_raw_item("ai"), c.text) << "a failed read leaves the item alone";
    // Delete works without parsing...
    EXPECT_TRUE(store_->remove("ai"));
    EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":false})");
    // ...and so does set, which replaces the corrupt item.
    store_raw_item("ai", c.text);
    ASSERT_TRUE(store_->set("ai", k_bearer, {{"provider", "minimax"}}));
    EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":true,"meta":{"provider":"minimax"}})");
    // A count of 1 shows that set overwrote the corrupt item instead of adding a good one next to
    // it.
    EXPECT_EQ(count_raw_items("ai"), 1);
  }
}

// The credential may be any JSON value, here a string, and comes back with its quotes. It also
// stands before meta in this item, so the order of members does not matter to a read.
TEST_F(SecretStoreTest, UnknownMembersOfAnItemAreIgnored) {
  store_raw_item("session", R"({"version":2,"credential":"opaque","meta":{"x":"y"},"more":{}})");
  auto record = store_->read("session");
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->credential_json, R"("opaque")");
  EXPECT_EQ((*record)->meta, (Meta{{"x", "y"}}));
}

TEST_F(SecretStoreTest, RefusesACredentialThatIsNotJsonWithoutTouchingTheKeychain) {
  const int before = counts_->calls;
  // The text has 8 characters and breaks off there, hence column 9. In the next case "1" is a
  // complete value, and the stray "2" sits at column 3.
  EXPECT_EQ(store_->set("ai", "{\"kind\":", {}).error(), "incomplete JSON at line 1 column 9");
  EXPECT_EQ(store_->set("ai", "1 2", {}).error(), "extra data at line 1 column 3");
  EXPECT_EQ(counts_->calls, before);
  // Comes after the comparison of counts, because this status query reaches the keychain itself.
  EXPECT_EQ(status_of(*store_, "ai"), R"({"configured":false})");
}

// The counts start at zero for each test, and SetUp's three removals make the three handles. The
// nine operations here must reuse the one for "ai".
TEST_F(SecretStoreTest, MakesEachNameHandleOnce) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store_->set("ai", k_bearer, {}));
    ASSERT_TRUE(store_->read("ai"));
    ASSERT_TRUE(store_->remove("ai"));
  }
  EXPECT_EQ(counts_->handles, 3);  // one per name, since SetUp touched all three
}

// Each of the three threads works on its own name for five rounds and must read back exactly what
// it has just written, even while the others are calling.
TEST_F(SecretStoreTest, CallsFromManyThreadsAreServedInTurn) {
  std::vector<std::thread> callers;
  std::atomic<int> failures{0};
  for (const char* name : k_names) {
    // The name is captured by value because the loop variable changes while the threads run. The
    // other captures are references, valid until the joins below.
    callers.emplace_back([&, name] {
      for (int i = 0; i < 5; ++i) {
        const std::string credential = R"({"token":")" + std::string(name) + std::to_string(i) + R"("})";
        auto set = store_->set(name, credential, {{"round", std::to_string(i)}});
        auto read = store_->read(name);
        // Failures are counted in an atomic and checked on the test's thread after the joins. The
        // checks run left to right, so the record is dereferenced only when it exists.
        if (!set || !read || !*read || (*read)->credential_json != credential) ++failures;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(failures, 0);
  for (const char* name : k_names) EXPECT_EQ(count_raw_items(name), 1) << name;
}

TEST_F(SecretStoreTest, AsyncCallsAnswerOnTheKeychainThreadAndMayCallAgain) {
  std::promise<std::string> answer;
  // The completion uses locals by reference. They stay alive because the test blocks on the future
  // until the answer is set.
  store_->set_async("ai", k_bearer, {{"provider", "minimax"}}, [&](Result<void> stored) {
    if (!stored) return answer.set_value("error: " + stored.error());
    // A blocking call from inside a completion runs right here instead of waiting on itself.
    answer.set_value(status_of(*store_, "ai"));
  });
  EXPECT_EQ(answer.get_future().get(), R"({"configured":true,"meta":{"provider":"minimax"}})");

  std::promise<std::optional<std::string>> credential;
  store_->read_async("ai", [&](Result<std::optional<StoredSecret>> r) {
    // A failed read and a missing secret both become nullopt, which cannot equal the expected
    // credential.
    credential.set_value(r && *r ? std::optional((*r)->credential_json) : std::nullopt);
  });
  EXPECT_EQ(credential.get_future().get(), k_bearer);
}

TEST_F(SecretStoreTest, TheLastReferenceMayBeDroppedInsideACompletion) {
  std::promise<std::string> answered;
  // A raw pointer makes the call, since one of the call's own arguments moves store_ away and
  // leaves it empty.
  auto* store = store_.get();
  // The completion now holds the test's only reference. It has to be mutable, because captured
  // values are otherwise const and could not be reset.
  store->remove_async("ai", [&, keep = std::move(store_)](Result<void> removed) mutable {
    keep.reset();  // the store ends on its own keychain thread
    answered.set_value(removed ? "removed" : removed.error());
  });
  EXPECT_EQ(answered.get_future().get(), "removed");
  // A new store over the same keychain works as before.
  auto next = SecretStore::create(make_system_keychain_client());
  EXPECT_TRUE(next->set("ai", k_bearer, {}));
  EXPECT_EQ(next->read("ai").value()->credential_json, k_bearer);
}

}  // namespace
}  // namespace orvex::secrets::testing
