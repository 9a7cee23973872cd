#pragma once

// Which collision walks can do without a model's variable banks.

#include "qel_formats/models.hpp"

namespace qel_formats::models {

// Whether every walk of the entry's collision program, against any query or
// as either model of a pair, leaves the variable banks it is handed unread:
// the program mounts no child and turns no frame, and every slot it names is
// a literal point of the entry's own table. Such a walk answers the same
// whatever banks it is given.
bool collision_walk_reads_no_variables(const ModelEntry& entry);

}  // namespace qel_formats::models
