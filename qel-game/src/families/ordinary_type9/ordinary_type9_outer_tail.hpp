#pragma once

// What ties a dying person to the owner that runs its explosion: the lease
// of its exploding task, taken only while the person is exactly as its
// standard death left it (the "Exploding Person" program, dying, the 1000 ms
// death task in its Primary slot).

#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/actors/entity.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/intro2_type9_class14_owner.hpp"

namespace qel_game::ordinary_type9_outer_tail {

// The lease under `lease_key` of person `id`'s exploding task, or none. The
// key is not checked against the store: callers do.
std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(std::span<const entity::Entity> entities,
                                                                                 std::uint64_t lease_key,
                                                                                 std::uint32_t id);

}  // namespace qel_game::ordinary_type9_outer_tail
