#pragma once
// The labelled mailbox (tests/data/qz_mailbox) as the benchmarks grow it: copied until
// there are as many messages as asked, every copy renaming surnames, domains and project
// names, so people, organisations and projects keep growing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "findings.hpp"

namespace qz::bench {

inline std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// A word of letters for copy k, so names stay names: "b", "c", ..., "ba", ...
inline std::string letters(std::size_t k) {
  std::string s;
  do {
    s.insert(s.begin(), char('a' + k % 26));
    k /= 26;
  } while (k);
  return s;
}

// `n` messages of the labelled mailbox. With `keep_owner`, the mailbox's owner (Priya
// Raman at Tidewater) keeps her name and address in every copy, so all of it stays her mail.
inline std::vector<Artifact> labelled_mailbox_copies(std::size_t n, bool keep_owner = false) {
  std::vector<std::filesystem::path> files;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(ORVEX_SOURCE_DIR) / "tests/data/qz_mailbox/messages"))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> templates;
  for (const auto& f : files) templates.push_back(file_text(f));
  const std::vector<std::string_view> owner = {"Raman", "tidewaterbrewing"};
  const char* surnames[] = {"Raman",     "Bell",     "Whitfield", "Ortega",   "Novak",    "Pruitt", "Kerrigan",
                            "Vogel",     "Albrecht", "Huber",     "Castillo", "Adair",    "Moreau", "Tan",
                            "Lindqvist", "Park",     "Dobbs",     "Okafor",   "Mitchell", "Romero", "Walsh"};
  const char* domains[] = {"tidewaterbrewing", "brightlinebuild", "kesselwerk", "copperkettlefest",
                           "foxglove-studio",  "northfieldprint", "cascadebev", "harborlinefreight",
                           "smokestackbbq",    "yakimaridgehops"};
  const char* projects[] = {"Taproom", "taproom", "Saltmarsh", "Copper Kettle", "KW-400",
                            "Payroll", "payroll", "Label",     "label"};
  auto renamed = [&](const char* word) {
    return !keep_owner || std::find(owner.begin(), owner.end(), word) == owner.end();
  };
  std::vector<Artifact> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t copy = i / templates.size();
    std::string raw = templates[i % templates.size()];
    if (copy > 0) {
      auto tag = letters(copy);
      for (const char* s : surnames) {
        if (renamed(s)) replace_all(raw, s, std::string(s) + tag);
      }
      for (const char* d : domains) {
        if (renamed(d)) replace_all(raw, d, std::string(d) + tag);
      }
      for (const char* p : projects) replace_all(raw, p, std::string(p) + tag);
    }
    char ref[32];
    std::snprintf(ref, sizeof ref, "artifact-%06zu", i + 1);
    out.push_back({ref, "Message " + std::to_string(i + 1), std::move(raw)});
  }
  return out;
}

}  // namespace qz::bench
