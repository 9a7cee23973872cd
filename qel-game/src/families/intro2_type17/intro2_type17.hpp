#pragma once

// The type-17 actor as the scheduler drives it: its owner (what the
// adoption saw of the actor), the owner's tick, and one frame of the actor
// (scheduler prefix, primary step by the Primary task, reselection when the
// step asks for it, the secondary acquisition, the world step).

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/confirmed_actor.hpp"
#include "qel_game/families/intro2_type17/records.hpp"
#include "qel_game/families/intro2_type17/world.hpp"
#include "qel_game/scheduler/owners/intro2_type17_owner.hpp"

namespace qel_game::intro2_type17 {

// The owner of the store's actor `id`: `Allocation` unless it is a born
// type-17 actor under the store's lease, `Graph` unless its behaviour is
// Capture People, Run Away or Follow Beacons, `UnsupportedRunAway2` for the
// second run-away form.
std::expected<Intro2Type17Owner, Intro2Type17Block> adopt(const entity::EntityManager& manager, std::uint32_t id);
// The owner of an actor whose frame blocked after its scheduler prefix was
// committed: the adopted owner parked, or, for an actor that has not started
// (no behaviour, no style, no task), a parked owner of empty slots.
std::expected<Intro2Type17Owner, Intro2Type17Block> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                         std::uint32_t id);

// How a frame ran: not due this frame, or ran (its tasks too, unless state
// bit 17 left only the motion to commit).
struct Type17FrameRun {
  enum class Kind : std::uint8_t { Waiting, Advanced };
  Kind kind = Kind::Waiting;
  bool callback_enabled = false;
  friend constexpr bool operator==(const Type17FrameRun&, const Type17FrameRun&) = default;
};

// One frame of the actor `id`, which the tick has matched to its owner.
// `prefix_committed` is set once the scheduler prefix has been written back.
std::expected<Type17FrameRun, Intro2Type17Block> run_frame(entity::EntityManager& manager, std::uint32_t id,
                                                           const Type17Frame& frame, bool& prefix_committed,
                                                           Type17DyingSlot& dying);
// The same for the actor the tick has just found and matched.
std::expected<Type17FrameRun, Intro2Type17Block> run_frame(entity::EntityManager& manager,
                                                           const native_ground_actor::ConfirmedActor& confirmed,
                                                           const Type17Frame& frame, bool& prefix_committed,
                                                           Type17DyingSlot& dying);

struct Type17TickOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };
  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  std::optional<Intro2Type17Block> reason{};  // Blocked
  bool prefix_committed = false;              // Blocked
  bool callback_enabled = false;              // Advanced
  friend bool operator==(const Type17TickOutcome&, const Type17TickOutcome&) = default;
};

struct Type17Tick {
  std::optional<Intro2Type17Owner> owner;  // none: the actor has no owner any more
  Type17TickOutcome outcome;
  Type17DyingSlot dying;  // a death the frame published: its owner replaces this one
};

// One tick of `owner`. An owner that no longer describes its actor is
// dropped; a parked one waits; otherwise the actor's frame runs and the
// actor is adopted afresh. A frame that ran but whose actor cannot be
// adopted again leaves the actor ownerless: `Dropped`, its writes kept.
Type17Tick tick_intro2_type17(entity::EntityManager& manager, const Intro2Type17Owner& owner, const Type17Frame& frame);

// Whether the owner is what the family would adopt again, none of its
// actor's tasks inside a callback.
bool completed_boundary(const Intro2Type17Owner& owner, const entity::EntityManager& manager);

}  // namespace qel_game::intro2_type17
