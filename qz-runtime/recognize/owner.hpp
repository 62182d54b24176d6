#pragma once
// The mailbox's owner, as the app names them: what a message is depends on whether it
// was written to or by them, and they are nobody's correspondent in their own mailbox.
#include <string>
#include <string_view>
#include <vector>

namespace qz {

struct Owner {
  std::vector<std::string> emails;  // lower case
  std::string name;
  bool known() const { return !emails.empty(); }
  bool is_owner(std::string_view email) const;
};

}  // namespace qz
