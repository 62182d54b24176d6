/*
 * Sends one artifact's raw text to a chat-completions endpoint and turns the model's JSON reply
 * into findings. ask_provider builds the request, runs the blocking transfer and unwraps the HTTP
 * answer down to the message text; parse_provider_reply takes that text and keeps the entries it
 * can use. A fact or commitment stays only if its quote occurs in the artifact, and the place
 * where it occurs becomes its span. Failures come back as ProviderFailure values, which error_code
 * maps to code strings.
 */
#include "minimax.hpp"

#include <curl/curl.h>
#include <boost/json.hpp>

#include <algorithm>

#include "recognizer.hpp"
#include "transfer.hpp"

namespace qz {
namespace json = boost::json;

std::string error_code(ProviderFailure failure) {
  switch (failure) {
    case ProviderFailure::unreachable: return "unavailable-offline";
    case ProviderFailure::unauthorized: return "provider-unauthorized";
    case ProviderFailure::rejected: return "provider-error";
    case ProviderFailure::bad_answer: return "provider-bad-answer";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new enumerator lacks a case.
  return "provider-error";
}

namespace {

constexpr const char* k_model = "MiniMax-M2";
// The member names asked for here are the keys parse_provider_reply looks up. Renaming one on one
// side only makes its entries vanish without an error, because a missing list counts as empty.
constexpr const char* k_instructions =
    "You read one e-mail and extract what it says about work. Answer with one JSON object and nothing else, "
    "with these members: \"people\": [{\"name\", \"email\", \"org\", \"role\"}], \"organisations\": [{\"name\", "
    "\"domain\"}], \"projects\": [{\"title\"}], \"facts\": [{\"project\", \"attribute\", \"value\", \"text\", "
    "\"quote\"}], \"commitments\": [{\"who\", \"what\", \"to\", \"due\", \"project\", \"quote\"}]. A commitment is "
    "a promise the sender makes in the first person. Every \"quote\" must be copied character for character from "
    "the e-mail. Use empty lists when nothing is found.";

// libcurl's write callback. Returning a number other than the bytes offered makes
// curl_easy_perform fail, so an oversized answer ends up as `unreachable` in ask_provider.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* body = static_cast<std::string*>(out);
  if (body->size() > (std::size_t{8} << 20)) return 0;  // an answer this large is not ours
  body->append(data, size * count);
  return size * count;
}

// A non-zero result makes libcurl abort the transfer. This is how `stop`, set on another thread,
// ends a call that is still waiting; ask_provider then reports `unreachable`.
int progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// A missing member and one that is not a string both give "", so callers need only one test for
// emptiness.
std::string text(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

// Null for a missing member or one that is not an array. The pointer leads into `o` and lasts only
// as long as that object does.
const json::array* list(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_array() ? &it->value().get_array() : nullptr;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 are where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The reply may carry reasoning in <think> tags or a fenced block around the JSON.
std::string json_part(std::string content) {
  // Each pass removes one opening tag, so the loop ends. The 8 is the length of "</think>": in
  // "<think>a</think>{}" the tags open at 0 and close at 8, so 16 characters go and "{}" remains.
  // An unclosed tag takes the rest of the text with it.
  for (auto open = content.find("<think>"); open != std::string::npos; open = content.find("<think>")) {
    auto close = content.find("</think>", open);
    content.erase(open, close == std::string::npos ? std::string::npos : close + 8 - open);
  }
  // Cutting from the first "{" to the last "}" drops a fence or prose on either side. Without such
  // a pair the result is empty, which does not parse and so becomes `bad_answer`.
  auto first = content.find('{');
  auto last = content.rfind('}');
  if (first == std::string::npos || last == std::string::npos || last < first) return {};
  return content.substr(first, last - first + 1);
}

}  // namespace

// Fails only when no JSON object can be read. Below that level it is lenient: absent lists are
// empty and unusable entries are skipped. dropped_facts counts the facts and commitments left out
// by the tests below, not skipped people or organisations.
std::expected<ProviderResult, ProviderFailure> parse_provider_reply(const std::string& content,
                                                                    const Artifact& artifact) {
  json::error_code ec;
  auto value = json::parse(json_part(content), ec);
  if (ec || !value.is_object()) return std::unexpected(ProviderFailure::bad_answer);
  const auto& root = value.get_object();
  ProviderResult result;
  auto& f = result.findings;
  f.made_by = "ai";
  auto sender = std::string();
  // The sender is taken only from a "From:" at the very start of the raw text. For "From: Ann\nHi"
  // the line break is at 9, so substr(5, 4) gives " Ann" and trimming leaves "Ann". Otherwise the
  // sender stays empty, and so does the actor of each fact.
  if (auto at = artifact.raw.find("From:"); at == 0) {
    auto nl = artifact.raw.find('\n');
    sender = artifact.raw.substr(5, nl == std::string::npos ? std::string::npos : nl - 5);
    while (!sender.empty() && sender.front() == ' ') sender.erase(0, 1);
  }
  if (auto* people = list(root, "people")) {
    for (const auto& p : *people) {
      if (!p.is_object()) continue;
      PersonFinding person;
      person.email = lower(text(p.get_object(), "email"));
      person.name = text(p.get_object(), "name");
      person.role = text(p.get_object(), "role");
      if (person.email.find('@') == std::string::npos || person.name.empty()) continue;
      person.domain = person.email.substr(person.email.find('@') + 1);
      person.artifacts.push_back(artifact.ref);
      f.people.push_back(std::move(person));
    }
  }
  if (auto* orgs = list(root, "organisations")) {
    for (const auto& o : *orgs) {
      if (!o.is_object()) continue;
      OrganisationFinding org{lower(text(o.get_object(), "domain")), text(o.get_object(), "name")};
      if (org.domain.empty() || org.name.empty()) continue;
      f.organisations.push_back(std::move(org));
    }
  }
  // Finds or adds a project by its lower-case title, so "Apollo" and "APOLLO" share one entry that
  // keeps the title seen first. Facts and commitments go through it too and may add projects the
  // reply did not list. An empty title adds nothing and gives an empty key.
  auto project_key = [&](const std::string& title) {
    auto key = lower(title);
    if (key.empty()) return key;
    auto it = std::find_if(f.projects.begin(), f.projects.end(), [&](const ProjectFinding& p) { return p.key == key; });
    if (it == f.projects.end()) f.projects.push_back({key, title, {artifact.ref}});
    return key;
  };
  if (auto* projects = list(root, "projects")) {
    for (const auto& p : *projects) {
      if (p.is_object()) project_key(text(p.get_object(), "title"));
    }
  }
  // Finds the first occurrence of the quote and converts both byte positions with utf16_offset.
  // The empty quote needs its own test because find("") succeeds at 0.
  auto locate = [&](const std::string& quote) -> std::optional<Span> {
    if (quote.empty()) return std::nullopt;
    auto at = artifact.raw.find(quote);
    if (at == std::string::npos) return std::nullopt;
    return Span{utf16_offset(artifact.raw, at), utf16_offset(artifact.raw, at + quote.size())};
  };
  if (auto* facts = list(root, "facts")) {
    for (const auto& item : *facts) {
      if (!item.is_object()) continue;
      const auto& o = item.get_object();
      auto span = locate(text(o, "quote"));
      auto key = project_key(text(o, "project"));
      if (!span || key.empty() || text(o, "attribute").empty()) {
        ++result.dropped_facts;
        continue;
      }
      FactFinding fact;
      fact.artifact = artifact.ref;
      fact.source_file = artifact.label;
      fact.project_key = key;
      fact.attribute = lower(text(o, "attribute"));
      auto value = text(o, "value");
      // When find_date recognises a date, the value is stored in normalised form; the fallback
      // text below still uses the model's wording.
      auto date = find_date(value);
      fact.value = date ? date->normalised() : value;
      // Without a text one is composed: project "Apollo", attribute "Deadline" and value "3 May"
      // give "Apollo: deadline 3 May".
      fact.text = text(o, "text").empty() ? text(o, "project") + ": " + fact.attribute + " " + value : text(o, "text");
      fact.quote = text(o, "quote");
      fact.actor = sender;
      fact.span = *span;
      f.facts.push_back(std::move(fact));
    }
  }
  if (auto* commitments = list(root, "commitments")) {
    for (const auto& item : *commitments) {
      if (!item.is_object()) continue;
      const auto& o = item.get_object();
      auto span = locate(text(o, "quote"));
      // Unlike a fact, a commitment may lack a project; its project_key is then empty.
      if (!span || text(o, "what").empty()) {
        ++result.dropped_facts;
        continue;
      }
      CommitmentFinding c;
      c.artifact = artifact.ref;
      c.source_file = artifact.label;
      c.project_key = project_key(text(o, "project"));
      c.who = text(o, "who");
      c.to = text(o, "to");
      c.what = text(o, "what");
      c.due = text(o, "due");
      c.quote = text(o, "quote");
      c.span = *span;
      f.commitments.push_back(std::move(c));
    }
  }
  return result;
}

// Blocks the calling thread until the transfer ends, fails or is stopped. `detail` may be null and
// is written only on some failures.
std::expected<ProviderResult, ProviderFailure> ask_provider(const ProviderConfig& config, const Artifact& artifact,
                                                            const std::atomic<bool>& stop, std::string* detail) {
  json::object request;
  request["model"] = k_model;
  request["temperature"] = 0.1;
  request["max_tokens"] = 4096;
  json::array messages;
  messages.push_back(json::object{{"role", "system"}, {"content", k_instructions}});
  messages.push_back(json::object{{"role", "user"}, {"content", artifact.raw}});
  request["messages"] = std::move(messages);
  std::string payload = json::serialize(request);

  CURL* curl = open_transfer(config.url);
  if (!curl) return std::unexpected(ProviderFailure::unreachable);
  std::string authorization = "Authorization: Bearer " + config.key;
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, authorization.c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer and does not copy the data, so `payload` must stay alive and
  // unchanged until curl_easy_perform returns.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // 180 seconds bounds the whole transfer, including the connection phase, which has its own limit
  // of 10.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 180L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // Progress reporting is off by default; without this line `progress` would not be called and
  // `stop` could not end the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // `authorization` holds the key: wipe it before it goes out of scope.
  std::fill(authorization.begin(), authorization.end(), '\0');

  // Tested before the status, which can still be 0 after a failed transfer. Timeouts, a stop and
  // an oversized body all land here.
  if (rc != CURLE_OK) {
    if (detail) *detail = curl_easy_strerror(rc);
    return std::unexpected(ProviderFailure::unreachable);
  }
  // Must come before the general range test, which would report these two as `rejected`.
  if (status == 401 || status == 403) {
    if (detail) *detail = "HTTP " + std::to_string(status);
    return std::unexpected(ProviderFailure::unauthorized);
  }
  if (status < 200 || status > 299) {
    if (detail) *detail = "HTTP " + std::to_string(status);
    return std::unexpected(ProviderFailure::rejected);
  }
  json::error_code ec;
  auto answer = json::parse(body, ec);
  if (ec || !answer.is_object()) {
    if (detail) *detail = "the answer is not JSON";
    return std::unexpected(ProviderFailure::bad_answer);
  }
  try {
    // at() throws on a missing member, a short array or a wrong type, so the single catch below
    // covers every way this path can be broken. The content is itself JSON inside a string, hence
    // the second parse.
    const auto& content = answer.at("choices").at(0).at("message").at("content");
    if (!content.is_string()) throw std::runtime_error("content is not text");
    auto parsed = parse_provider_reply(std::string(content.get_string()), artifact);
    if (!parsed && detail) *detail = "the reply holds no JSON object";
    return parsed;
  } catch (const std::exception&) {
    if (detail) *detail = "the answer has no choices[0].message.content";
    return std::unexpected(ProviderFailure::bad_answer);
  }
}

}  // namespace qz
