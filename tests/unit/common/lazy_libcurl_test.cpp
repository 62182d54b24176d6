// libcurl reached through orvex_curl: this program does not link libcurl, so each test
// (a process of its own under CTest) starts with it unloaded.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

bool libcurl_loaded() {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so asking does not
  // load it. A successful call still adds a reference, which dlclose gives back.
  void* handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl treats any count other than the one it passed in as a write error and ends the
  // transfer.
  return size * count;
}

// A non-zero return tells libcurl to abort the transfer.
int refuse_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return 1; }

class LocalFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("orvex-lazy-libcurl-" + std::to_string(getpid()) + ".txt");
    std::ofstream(path_) << body_;
    curl_ = curl_easy_init();
    ASSERT_NE(curl_, nullptr);
    // The temporary string may die after this call because libcurl copies string options. It does
    // not copy the CURLOPT_WRITEDATA pointer, so received_ has to outlive the transfers.
    ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_URL, ("file://" + path_.string()).c_str()), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect), CURLE_OK);
    ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &received_), CURLE_OK);
  }
  void TearDown() override {
    curl_easy_cleanup(curl_);
    std::filesystem::remove(path_);
  }

  const std::string body_ = "twenty-one bytes long";
  std::filesystem::path path_;
  CURL* curl_ = nullptr;
  std::string received_;
};

TEST(LazyLibcurl, IsLoadedByTheFirstCallNotAtStart) {
  EXPECT_FALSE(libcurl_loaded());
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  EXPECT_TRUE(libcurl_loaded());
  curl_easy_cleanup(curl);
}

// Each kind of option value (string, callback, pointer, curl_off_t, long) reaches libcurl
// as itself: a mangled one would fail the transfer or change its result.
TEST_F(LocalFile, PassesEveryKindOfOptionValue) {
  ASSERT_EQ(curl_easy_perform(curl_), CURLE_OK);
  EXPECT_EQ(received_, body_);

  // collect() appends, so the first transfer's text has to go before the next one.
  received_.clear();
  // Skipping 11 of the 21 bytes drops "twenty-one " and leaves the 10 bytes checked below.
  ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(11)), CURLE_OK);
  ASSERT_EQ(curl_easy_perform(curl_), CURLE_OK);
  EXPECT_EQ(received_, "bytes long");
  curl_off_t downloaded = -1;
  ASSERT_EQ(curl_easy_getinfo(curl_, CURLINFO_SIZE_DOWNLOAD_T, &downloaded), CURLE_OK);
  EXPECT_EQ(downloaded, 10);

  ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, refuse_progress), CURLE_OK);
  // Progress callbacks are off by default, so without this the refusing callback would never run.
  // The value is written 0L because the option is read as a long from variable arguments.
  ASSERT_EQ(curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L), CURLE_OK);
  EXPECT_EQ(curl_easy_perform(curl_), CURLE_ABORTED_BY_CALLBACK);
  EXPECT_STREQ(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK), "Operation was aborted by an application callback");

  curl_easy_reset(curl_);
  EXPECT_EQ(curl_easy_perform(curl_), CURLE_URL_MALFORMAT);  // the reset cleared the URL too
}

TEST(LazyLibcurl, ListsAndUrlsWork) {
  curl_slist* list = curl_slist_append(nullptr, "A: 1");
  // Appending returns the head of the list, so "B: 2" is found in the second node.
  list = curl_slist_append(list, "B: 2");
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);
  EXPECT_STREQ(list->next->data, "B: 2");
  curl_slist_free_all(list);

  CURLU* url = curl_url();
  ASSERT_NE(url, nullptr);
  ASSERT_EQ(curl_url_set(url, CURLUPART_URL, "https://example.test:8443/a?b", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ(curl_url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.test");
  // curl_url_get allocates the string it hands out, and the caller must release it with curl_free.
  curl_free(host);
  curl_url_cleanup(url);
}

}  // namespace
