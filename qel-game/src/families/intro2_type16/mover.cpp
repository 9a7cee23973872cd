/*
 * Runs one frame of the common mover for three walking families, with what differs between them
 * held as data in a row of flags and function pointers. The retarget step opens a visit of the
 * actor's Primary task and drives the mover on that visit's working target. The mover step runs
 * the row's checks, lends the frame a copy of the actor's steering state and stores it back before
 * it looks at the outcome. Both steps answer with a bool or a block, but the bools differ: true
 * from the mover is a frame that ran through, true from the retarget step asks for a new
 * behaviour.
 */
#include "qel_game/families/intro2_type16/mover.hpp"

#include <type_traits>

#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/walkers.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"

namespace qel_game::intro2_type16::mover {

namespace {

namespace icm = intro2_common_mover;
namespace ngl = native_ground_actor::live;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity_collision_state::EntityTypeRuntimeMetadata;

// Types 16/128: the row first (an actor without one, or whose steering is
// held elsewhere, is no allocation), then its row's metadata.
bool type16_allocation(const entity::Entity& e) {
  return type16_row(e) != 2 && e.intro2_type16 && e.intro2_type16->steering.owner;
}
// Row 1 compares with type 128's record; rows 0 and 2 both compare with type 16's. A pass
// therefore proves nothing about the actor itself, and the allocation check has to hold as well.
bool type16_metadata(const entity::Entity& e, const EntityTypeRuntimeMetadata& m) {
  return native::authenticate_metadata(type16_row(e) == 1, m).has_value();
}
// Null for an actor without the family's record. The mover dereferences the result unchecked,
// which holds because it asks only after the allocation check, and that check requires the record.
WalkerSteering* type16_steering(entity::Entity& e) { return e.intro2_type16 ? &e.intro2_type16->steering : nullptr; }

bool type58_allocation(const entity::Entity& e) {
  // This family's proof returns a pair, of which the first part is the verdict. The owner is
  // tested too because the mover copies it out of its optional without asking again.
  return intro2_type58::intro2_type58_allocation_authenticates(e).first && e.intro2_type58 && e.intro2_type58->steering.owner;
}
bool type58_metadata(const entity::Entity&, const EntityTypeRuntimeMetadata& m) {
  return intro2_type58::native::authenticate_metadata(m).has_value();
}
WalkerSteering* type58_steering(entity::Entity& e) { return e.intro2_type58 ? &e.intro2_type58->steering : nullptr; }

bool type94_allocation(const entity::Entity& e) {
  return intro2_type94::intro2_type94_allocation_authenticates(e) && e.intro2_type94 && e.intro2_type94->steering.owner;
}
bool type94_metadata(const entity::Entity&, const EntityTypeRuntimeMetadata& m) {
  return intro2_type94::native::authenticate_metadata(m).has_value();
}
WalkerSteering* type94_steering(entity::Entity& e) { return e.intro2_type94 ? &e.intro2_type94->steering : nullptr; }

// Takes an outcome that is not `Completed`; the caller has already returned on that one.
WalkerFrameBlock block_of_mover(const icm::Intro2CommonMoverOutcome& moved, const entity::Entity& actor) {
  namespace nga = native_ground_actor;
  const nga::NativeGroundMoverError error = nga::mover::mover_error_of(moved);
  return std::visit(
      [&](const auto& e) -> WalkerFrameBlock {
        // The first-query error is rebuilt with the actor's spawn record beside its seed, so that
        // the block names the actor it came from.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, nga::mover_error::SubDFirstQuery>) {
          return {frame_block::SubDFirstQuery{entity::spawn_record_of(actor), e.seed}};
        } else {
          // Any other alternative must convert to a block as it stands. The branch is picked per
          // type at compile time, so an alternative that does not convert stops the build.
          return {e};
        }
      },
      error.value);
}

}  // namespace

const WalkerMoverRow& type16_mover_row() {
  // Built on the first call and kept for the program's life, so callers may hold the reference.
  static const WalkerMoverRow ROW{.topology = walkers::walker_topology(true),
                                  .samples_waves = false,
                                  .allocation_first = true,
                                  .metadata = type16_metadata,
                                  .allocation = type16_allocation,
                                  .steering = type16_steering,
                                  .spawn_index = entity::spawn_record_of};
  return ROW;
}

const WalkerMoverRow& type58_mover_row() {
  static const WalkerMoverRow ROW{.topology = walkers::walker_topology(false),
                                  .samples_waves = false,
                                  .allocation_first = false,
                                  .metadata = type58_metadata,
                                  .allocation = type58_allocation,
                                  .steering = type58_steering,
                                  .spawn_index = entity::spawn_record_of};
  return ROW;
}

const WalkerMoverRow& type94_mover_row() {
  // The one row of the three that samples the waves, so the only one through which a frame's wave
  // clock reaches the mover.
  static const WalkerMoverRow ROW{.topology = walkers::walker_topology(false),
                                  .samples_waves = true,
                                  .allocation_first = false,
                                  .metadata = type94_metadata,
                                  .allocation = type94_allocation,
                                  .steering = type94_steering,
                                  .spawn_index = entity::spawn_record_of};
  return ROW;
}

WalkerStepResult run_walker_mover(const WalkerMoverRow& row, entity::Entity& actor, const WalkerFrameContext& frame,
                                  qel_formats::world_random::WorldRandom& random, WanderNearPrivateState& target,
                                  const TrackedTargetSnapshot& followed) {
  // 1. The checks, in the family's order; nothing is touched yet.
  const bool allocated = row.allocation(actor);
  // The order decides which block is reported when both checks fail: `Allocation` for types
  // 16/128, `Metadata` for 58 and 94.
  if (row.allocation_first && !allocated) return std::unexpected(WalkerFrameBlock::allocation());
  if (!row.metadata(actor, frame.metadata)) return std::unexpected(WalkerFrameBlock::metadata());
  if (!allocated) return std::unexpected(WalkerFrameBlock::allocation());
  // 2. The steering state out of the actor, for the frame.
  WalkerSteering& held = *row.steering(actor);
  common_mover::sub_d::Type9SubDFrameOwner owner = *held.owner;
  common_mover::sub_d::Type9SubDRuntime runtime = held.runtime;
  // The wave clock is handed over as a signed word, so a tick of 4294967295 arrives as -1. It is
  // none when the family does not sample the waves or the frame brought no clock.
  const icm::Intro2CommonMoverContext context{
      .wave_clock = row.samples_waves && frame.wave_clock
                        ? std::optional<std::int32_t>(static_cast<std::int32_t>(*frame.wave_clock))
                        : std::nullopt,
      .lookup = native_ground_actor::mover::tracked_target_lookup(followed),
      .metadata = frame.metadata,
      .terrain = frame.terrain,
      .sub_d_runtime = runtime,
      .sub_d_owner = owner,
      .kl_components = nullptr,
      .target = &target,
      .elapsed_micros = frame.elapsed_micros,
      .sub_d_time_micros = frame.sub_d_micros,
      .topology = row.topology,
      .restricted_dispatch = false,
      .cues_allowed = false,
      .cues_to_sub_h_runtime = false,
      .wrapping_heading_word = true,
      .script = frame.script,
  };
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(actor, context, random);
  // 3. The steering state back, whatever the frame's end.
  WalkerSteering& back = *row.steering(actor);
  // The slot was looked up afresh because the mover had the whole actor to write to. It is
  // dereferenced unchecked, so the actor must still hold its family record at this point.
  back.owner = owner;
  back.runtime = runtime;
  if (const auto* completed = std::get_if<icm::outcome::Completed>(&moved)) return completed->completed;
  return std::unexpected(block_of_mover(moved, actor));
}

WalkerStepResult tick_walker_retarget(const WalkerMoverRow& row, entity::Entity& actor, const WalkerFrameContext& frame,
                                      qel_formats::world_random::WorldRandom& random, bool serves_wander) {
  using Visit = std::expected<std::optional<ngl::SharedRetargetVisit>, native_ground_actor::NativeGroundActorBlock>;
  const auto primary = actor.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary);
  const auto* wrapper = primary ? actor.actor_tasks.wrappers().find(*primary) : nullptr;
  // Without a Primary task, its wrapper or a state in it this is false, and the shared visit below
  // is left to decide what an empty slot means.
  const bool wander = serves_wander && wrapper != nullptr && wrapper->state &&
                      wrapper->state->family() == ActorTaskRuntimeFamily::DefecateMorbexWander;
  Visit opened = wander ? ngl::open_defecate_wander_visit(actor, frame.elapsed_micros, random)
                        : ngl::open_shared_retarget_visit(actor, frame.elapsed_micros, random);
  if (!opened) return std::unexpected(walker_block_of(opened.error(), row.spawn_index(actor)));
  // Two layers: an error in opening was returned above as a block, while an opened result holding
  // no visit means there is nothing to step.
  if (!*opened) return false;
  ngl::SharedRetargetVisit& visit = **opened;
  // The mover's target is the visit's working state, so a new target handed out by the frame
  // machine lands in the visit.
  const auto step = [&] { return run_walker_mover(row, actor, frame, random, visit.working); };
  // The family named here must be the one whose visit was opened, which is why the same `wander`
  // flag picks both.
  const WalkerStepResult moved =
      wander ? ngl::detail::step_within_visit<ActorTaskRuntimeFamily::DefecateMorbexWander>(
                   actor, visit.task_id, visit.working, step, WalkerFrameBlock::graph())
             : ngl::detail::step_within_visit<ActorTaskRuntimeFamily::SharedRetarget>(
                   actor, visit.task_id, visit.working, step, WalkerFrameBlock::graph());
  if (!moved) return moved;
  // The mover's false, a frame completed at its start, becomes true here. A frame that ran through
  // gives true only once the task's lifetime has passed.
  return !*moved || visit.lifetime_passed();
}

}  // namespace qel_game::intro2_type16::mover
