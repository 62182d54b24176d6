#pragma once
// Gmail's system labels as a bit set. The stand-in knows no user labels, so a
// message's labels fit in one word and a label id outside this set is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace orvex::devcloud {

using LabelSet = std::uint32_t;

inline constexpr std::array<std::string_view, 13> k_system_labels = {"INBOX",
                                                                     "SPAM",
                                                                     "TRASH",
                                                                     "UNREAD",
                                                                     "STARRED",
                                                                     "IMPORTANT",
                                                                     "SENT",
                                                                     "DRAFT",
                                                                     "CATEGORY_PERSONAL",
                                                                     "CATEGORY_SOCIAL",
                                                                     "CATEGORY_PROMOTIONS",
                                                                     "CATEGORY_UPDATES",
                                                                     "CATEGORY_FORUMS"};

constexpr LabelSet label_bit_at(std::size_t index) { return LabelSet{1} << index; }

inline std::optional<LabelSet> label_bit(std::string_view id) {
  for (std::size_t i = 0; i < k_system_labels.size(); ++i)
    if (k_system_labels[i] == id) return label_bit_at(i);
  return std::nullopt;
}

inline LabelSet label(std::string_view id) { return label_bit(id).value_or(0); }

// The labels of a set in the order above.
inline std::vector<std::string_view> label_names(LabelSet labels) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < k_system_labels.size(); ++i)
    if (labels & label_bit_at(i)) names.push_back(k_system_labels[i]);
  return names;
}

}  // namespace orvex::devcloud
