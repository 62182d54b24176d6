#pragma once
#include <string>
#include <vector>

namespace orvex {

// The profile (the runtime's state with every message body, the state database, the
// logs) is the owner's alone. Each folder that exists is tightened to 0700 with its files
// 0600, which also mends a profile made before these modes; new files get them as they are
// made. Answers a line for each folder that could not be tightened.
std::vector<std::string> keep_profile_private();

}  // namespace orvex
