#pragma once
// Typed values in a sentence — dates, times, money with its currency, quantities
// with their unit, places and versions — each attached to the subject it describes
// ("inspection date", "price per case", "hall", "firmware version").
#include <string>
#include <string_view>
#include <vector>

#include "dates.hpp"
#include "text.hpp"

namespace qz {

enum class ValueKind { date, time, money, quantity, place, version };

struct ValueHit {
  ValueKind kind = ValueKind::date;
  std::string attribute;  // the subject, in canonical words
  std::string value;      // normalised: "2024-03-14", "08:30", "USD 28.50 per case", "12 kegs", "Hall B", "4.3.0"
  std::string display;    // as written, for the fact's text
  std::size_t first = 0;  // token indices in the sentence
  std::size_t last = 0;
  bool negated = false;   // "not the 12th", "instead of 400 lb": a value the sentence contradicts
  std::size_t start = 0;  // byte range in the sentence
  std::size_t end = 0;
};

// The values a sentence states. Questions, requests and conditionals state none;
// values without a subject, alternatives ("3/26 or 3/27") and ranges are left out.
std::vector<ValueHit> values_in(std::string_view sentence, const DateContext& ctx);
// The same with the sentence's tokens (text::tokenize(sentence)) already at hand.
std::vector<ValueHit> values_in(std::string_view sentence, const std::vector<text::Token>& tokens,
                                const DateContext& ctx);

// "USD 48500", "GBP 9500 per year": the money value written at a token, for tests.
std::string money_value(std::string_view currency, std::string_view amount, std::string_view per);

}  // namespace qz
