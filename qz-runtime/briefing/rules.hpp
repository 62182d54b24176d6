#pragma once
// The five rules of "Needs me today", each answering its items in no particular order;
// needs_me.hpp ranks them.
#include <vector>

#include "briefing_inputs.hpp"

namespace qz::briefing {

// An open commitment past its day: "you owe" when the owner made it, "chase" when it
// was made to them.
std::vector<Item> broken_commitments(const Inputs& in);
// A project whose latest statement says it waits on someone or something, or whose
// commitments by others are overdue.
std::vector<Item> blocked_projects(const Inputs& in);
// A meeting with someone today or on the next working day, with the open commitments
// between the owner and them.
std::vector<Item> one_on_one_preps(const Inputs& in);
// A personal message asking the owner to choose, approve or sign off, not answered by
// them later in its thread.
std::vector<Item> decisions_needed(const Inputs& in);
// Urgent, blocker, outage or escalation wording in personal mail since the briefing
// before today's.
std::vector<Item> new_escalations(const Inputs& in);

}  // namespace qz::briefing
