#pragma once

// What ties a dying person to the owner that runs its explosion: the lease
// of its exploding task, taken only while the person is exactly as its
// standard death left it (the "Exploding Person" program, dying, the 1000 ms
// death task in its Primary slot).

#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/world_random.hpp"

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/intro2_type9_class14_owner.hpp"

namespace qel_game::ordinary_type9_outer_tail {

// The lease under `lease_key` of person `id`'s exploding task, or none. The
// key is not checked against the store: callers do.
std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(std::span<const entity::Entity> entities,
                                                                                 std::uint64_t lease_key,
                                                                                 std::uint32_t id);

// The frame timer of a dying person's class-14 step: blocked (nothing
// stored), idle (the timers stored, the frame-word lock cleared) or fired
// with the step's microseconds (1 with unit steps); a fired step stores the
// person's impact mass, its frame word.
struct Class14SchedulerPrefix {
  enum class Kind : std::uint8_t { Blocked, Idle, Fired };
  Kind kind = Kind::Blocked;
  std::uint32_t amount = 0;
  friend constexpr bool operator==(const Class14SchedulerPrefix&, const Class14SchedulerPrefix&) = default;
};

// The frame word a dying person's impact mass takes: its base plus the
// person's step word 10, 16 bits, never 0.
std::uint16_t class14_frame_word(std::uint16_t base);

Class14SchedulerPrefix apply_class14_scheduler_prefix(entity::EntityManager& store, std::uint64_t lease_key,
                                                      std::uint32_t id, std::uint32_t elapsed_micros,
                                                      qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::ordinary_type9_outer_tail
