// Definitions of the libcurl functions this code base calls, each forwarding to the real
// libcurl, which is opened with dlopen the first time any of them runs. Programs link this
// library instead of libcurl: linked directly, libcurl and its chain of about twenty
// libraries are loaded and relocated at exec, costing start-up time and several MiB of
// memory in every process, though most launches make no outbound transfer for a while.
//
// libcurl is also initialised (curl_global_init) once, right after it is opened, so
// callers need no set-up of their own.
//
// When libcurl cannot be opened, every function fails the way libcurl itself reports a
// failure: no handle, CURLE_FAILED_INIT, or an unchanged list.

#include <curl/curl.h>

#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr const char* k_library = "libcurl.so.4";

// The pointer's type is the declaration's in <curl/curl.h>, so the two cannot drift apart.
template <typename F>
void resolve(void* library, const char* name, F*& function) {
  function = library ? reinterpret_cast<F*>(dlsym(library, name)) : nullptr;
}

struct Api {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&curl_easy_reset) easy_reset = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_url) url = nullptr;
  decltype(&curl_url_set) url_set = nullptr;
  decltype(&curl_url_get) url_get = nullptr;
  decltype(&curl_url_cleanup) url_cleanup = nullptr;
  decltype(&curl_free) free = nullptr;
  bool ready = false;

  Api() {
    // Never closed: handles and strings from libcurl may live until the program exits.
    void* library = dlopen(k_library, RTLD_NOW | RTLD_LOCAL);
    resolve(library, "curl_global_init", global_init);
    resolve(library, "curl_easy_init", easy_init);
    resolve(library, "curl_easy_setopt", easy_setopt);
    resolve(library, "curl_easy_perform", easy_perform);
    resolve(library, "curl_easy_getinfo", easy_getinfo);
    resolve(library, "curl_easy_reset", easy_reset);
    resolve(library, "curl_easy_cleanup", easy_cleanup);
    resolve(library, "curl_easy_strerror", easy_strerror);
    resolve(library, "curl_slist_append", slist_append);
    resolve(library, "curl_slist_free_all", slist_free_all);
    resolve(library, "curl_url", url);
    resolve(library, "curl_url_set", url_set);
    resolve(library, "curl_url_get", url_get);
    resolve(library, "curl_url_cleanup", url_cleanup);
    resolve(library, "curl_free", free);
    ready = global_init && easy_init && easy_setopt && easy_perform && easy_getinfo && easy_reset && easy_cleanup &&
            easy_strerror && slist_append && slist_free_all && url && url_set && url_get && url_cleanup && free &&
            global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }
};

// Opened by the first caller; C++ makes the other threads wait for it.
const Api& api() {
  static const Api loaded;
  return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long) { return api().ready ? CURLE_OK : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return api().ready ? api().easy_init() : nullptr; }

// The value's C type follows from the option's number range, the way libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  if (!api().ready || !curl) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = api().easy_setopt(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = api().easy_setopt(curl, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    // Every callback type shares one representation; libcurl casts it back by option.
    using Callback = void (*)();
    result = api().easy_setopt(curl, option, va_arg(args, Callback));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = api().easy_setopt(curl, option, va_arg(args, curl_off_t));
  } else {
    result = api().easy_setopt(curl, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* curl) { return api().ready ? api().easy_perform(curl) : CURLE_FAILED_INIT; }

// Every information's value is written through a pointer.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  if (!api().ready || !curl) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return api().easy_getinfo(curl, info, out);
}

void curl_easy_reset(CURL* curl) {
  if (api().ready && curl) api().easy_reset(curl);
}

void curl_easy_cleanup(CURL* curl) {
  if (api().ready && curl) api().easy_cleanup(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  return api().ready ? api().easy_strerror(code) : "libcurl (libcurl.so.4) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return api().ready ? api().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (api().ready && list) api().slist_free_all(list);
}

CURLU* curl_url() { return api().ready ? api().url() : nullptr; }

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
  return api().ready && url ? api().url_set(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
  return api().ready && url ? api().url_get(url, part, content, flags) : CURLUE_BAD_HANDLE;
}

void curl_url_cleanup(CURLU* url) {
  if (api().ready && url) api().url_cleanup(url);
}

void curl_free(void* pointer) {
  if (api().ready && pointer) api().free(pointer);
}

}  // extern "C"
