#pragma once
// What recognition found, as the one "recognized" event that records it: people,
// organisations, projects (as articles), facts and commitments become records, and a
// new fact that contradicts a known one becomes a conflict. Records the model already
// holds whole are left out.
#include <boost/json/object.hpp>

#include <string>
#include <vector>

#include "findings.hpp"

namespace qz {

struct Model;

// The event for `findings`, also marking the artifacts of `local_done` and
// `remote_done` as recognised. Its "records" list is empty when nothing found would
// change the model. Changes nothing.
boost::json::object recognized_event(Model& model, const Findings& findings, const std::vector<std::string>& local_done,
                                     const std::vector<std::string>& remote_done);

}  // namespace qz
