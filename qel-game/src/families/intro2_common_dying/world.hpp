#pragma once

// The frames of a dying actor. Once published into common dying, the
// scheduler ticks the actor's owner once a frame: the tick checks the owner
// against the world and runs one dying frame, in which the body falls,
// drifts with the wind, tilts with the ground, drowns or surfaces, sounds
// now and then and commits its motion. When the dying task has run its
// lifetime (at once, for an actor without state bit 25), the frame stages
// the actor's terminal transition and queues it for removal, and the owner
// ends. A frame that fails after its timing step parks the owner: it stays,
// and runs no more frames.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_common_dying/mover.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_common_dying::world {

// What a dying frame works in, kept by the one who ticks the owners from
// frame to frame so that a frame builds none of it afresh: the planned
// mover's request and plan.
struct DyingFrameScratch {
  mover::PlannedMoverStorage mover;
};

// What the scheduler lends a dying tick.
struct LentWorld {
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  std::uint32_t elapsed_micros = 0;  // the frame's
  std::uint32_t wave_clock = 0;
  DyingFrameScratch* scratch = nullptr;  // none: the frame makes its own
};

struct Intro2CommonDyingOutcome {
  enum class Kind : std::uint8_t { Blocked, Deferred, Advanced, Pending, Detached };
  // Built from its kind and actor, the rest set field by field: an outcome
  // built as an aggregate is cleared whole first, the block's room included,
  // which every frame would pay for.
  Intro2CommonDyingOutcome() {}
  Intro2CommonDyingOutcome(Kind kind, std::uint32_t entity_id) : kind(kind), entity_id(entity_id) {}

  Kind kind = Kind::Deferred;
  std::uint32_t entity_id = 0;
  std::optional<Intro2CommonDyingBlock> block{};  // Blocked
  bool pending = false;                         // Blocked: what the successor was given
  std::uint32_t elapsed_micros = 0;             // Advanced: the step's
  bool full_step = false;                       // Advanced: state bit 25
  bool terminal_staged = false;                 // Advanced
  friend bool operator==(const Intro2CommonDyingOutcome&, const Intro2CommonDyingOutcome&) = default;
};

// One tick: its outcome and the owner to keep (none: the owner ends).
struct Intro2CommonDyingTick {
  Intro2CommonDyingOutcome outcome;
  std::optional<Intro2CommonDyingOwner> successor;
};

Intro2CommonDyingTick tick_intro2_common_dying(
    entity::EntityManager& store, const Intro2CommonDyingOwner& owner, const LentWorld& world,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// One dying frame: `Deferred` or `Advanced`, or the block. `pending` (false
// on entry) is set once the frame's timing step is taken: a failure after it
// parks the owner.
std::expected<Intro2CommonDyingOutcome, Intro2CommonDyingBlock> run_frame(
    entity::EntityManager& store, const Intro2CommonDyingOwner& owner, const LentWorld& world, bool& pending,
    const CommonDyingFamilyChecks& checks = shipped_common_dying_family_checks());

// The surface step of a dying step: the timer below the water line, the
// release of a drowned actor's relation, the bubbles while it drowns.
// `sea_level_fine` is 16.16 fixed point.
std::expected<void, Intro2CommonDyingBlock> run_surface(entity::Entity& actor,
                                                        const entity::EntityTypeRuntimeMetadata& metadata,
                                                        std::int32_t sea_level_fine, std::uint16_t extent_raw,
                                                        std::uint32_t step_micros, std::uint32_t wave_clock,
                                                        const world_fx::BirthContext& birth_context,
                                                        world_fx::WorldFx& fx);

// The master motion of the step, committed with the motion flags.
std::expected<void, Intro2CommonDyingBlock> commit_motion(entity::Entity& actor, std::uint32_t step_micros);

}  // namespace qel_game::intro2_common_dying::world
