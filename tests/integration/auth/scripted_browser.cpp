/*
 * Fetches a URL with a new libcurl handle and records the outcome as a Hop, so no cookies or
 * connections carry over between requests. visit() feeds each redirect's target back into get()
 * until an answer is no redirect, a request fails or max_hops is reached. A failure leaves the
 * status at 0 with libcurl's text in error.
 */
#include "scripted_browser.hpp"

#include <curl/curl.h>

namespace orvex::testing {
namespace {

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Returning less than was offered makes libcurl abort the transfer.
  return size * count;
}

}  // namespace

Hop ScriptedBrowser::get(const std::string& url, const std::string& method, const std::string& bearer) const {
  Hop hop;
  hop.url = url;
  CURL* curl = curl_easy_init();
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop.body);
  if (method != "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  curl_slist* headers = nullptr;
  if (!bearer.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + bearer).c_str());
  if (method == "POST") {
    headers = curl_slist_append(headers, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &hop.status);
    char* location = nullptr;
    // libcurl resolves a relative Location against the request's URL here. The string belongs to
    // the handle, so it is copied before cleanup.
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.location = location;
  } else {
    hop.error = error;
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  return hop;
}

std::vector<Hop> ScriptedBrowser::visit(const std::string& url, int max_hops) const {
  std::vector<Hop> hops;
  std::string next = url;
  while (int(hops.size()) < max_hops) {
    hops.push_back(get(next));
    const Hop& hop = hops.back();
    // A failed request has status 0 and stops here too.
    if (hop.status < 300 || hop.status >= 400 || hop.location.empty()) break;
    next = hop.location;
  }
  return hops;
}

}  // namespace orvex::testing
