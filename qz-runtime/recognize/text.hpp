#pragma once
// Text basics every recognition stage shares: UTF-8 aware lower-casing and accent
// folding, the word tokenizer and the sentence splitter. Everything here runs in
// time linear in its input.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qz::text {

bool is_space(char c);
bool is_digit(char c);
bool is_upper_ascii(char c);

std::string_view trim(std::string_view s);
// Lower case; the typographic apostrophe reads as a plain one.
std::string lower(std::string_view s);
// Lower case with Latin accents removed: "Inès" → "ines".
std::string fold(std::string_view s);
std::string capitalise(std::string s);
// "HELEN PARK" and "helen park" → "Helen Park"; other names stay as written.
std::string proper_case(std::string_view name);

struct Token {
  std::size_t start = 0;  // byte offsets into the tokenised text (plus the base)
  std::size_t end = 0;
  std::string low;
  bool capital = false;  // written with an upper-case first letter
};

// Words and numbers, keeping "cut-over", "I'll", "KW-400", "148,000", "4.2.1",
// "3/12", "18.03.2024" and "06:00" whole.
std::vector<Token> tokenize(std::string_view s, std::size_t base = 0);

// A fixed set of words with constant-time lookup, for the longer word lists.
class WordSet {
 public:
  template <std::size_t N>
  explicit WordSet(const std::array<std::string_view, N>& words) : words_(words.begin(), words.end()) {}
  bool contains(std::string_view w) const { return words_.contains(w); }

 private:
  std::unordered_set<std::string_view> words_;
};

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  for (auto w : set) {
    if (w == word) return true;
  }
  return false;
}

bool starts_with_digit(std::string_view w);
bool all_digits(std::string_view w);

// The clause of each token: a semicolon, a colon or a dash starts a new one, and so do
// "but", "whereas", "although", and "and", "so", "which", "while" after a comma.
std::vector<std::size_t> clause_ids(std::string_view s, const std::vector<Token>& t);

// Sentences of a text as byte ranges. A blank line ends a paragraph, a short line
// ends a sentence (sign-offs, list items, header-like lines), and so do ".", "!"
// and "?" before a space unless they end an abbreviation.
std::vector<std::pair<std::size_t, std::size_t>> split_sentences(std::string_view text);

}  // namespace qz::text
