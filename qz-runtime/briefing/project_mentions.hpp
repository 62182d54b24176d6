#pragma once
// Where mail names each project: the latest message whose own text says the project's
// name. One pass over every message's words, so it is kept until the mail or the
// projects change (briefing_view.hpp).
#include <cstddef>
#include <vector>

#include "briefing_inputs.hpp"

namespace qz::briefing {

// For each project of `in`, the index in `in.mail` of the latest personal or list
// message naming it (the later attached when two were sent at once), or k_no_mention.
std::vector<std::size_t> latest_mentions(const Inputs& in);

}  // namespace qz::briefing
