/*
 * Runs one frame of the shared ground mover for a type-17 actor. The public steps all end in
 * run_type17_frame and differ in the target they track, in where the random state comes from and
 * in whether the birth record is compared. There the checks run in a fixed order, metadata,
 * allocation, then steering custody, and a refusal leaves the record as it was. After them the
 * steering state is copied out, handed to the mover and written back before the outcome becomes
 * the step's result.
 */
#include "qel_game/families/intro2_type17/mover.hpp"

#include <type_traits>
#include <variant>

#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_type17/native.hpp"

namespace qel_game::intro2_type17::mover {

namespace {

namespace icm = intro2_common_mover;
namespace nga = native_ground_actor;
using nga::run_away::RunAwayWorldCell;

// The text is part of the refusal's value: the custody test compares it word for word.
constexpr std::string_view TYPE17_SUB_D_CUSTODY = "Sub-D custody";

std::unexpected<Intro2Type17Block> type17_refused(Intro2Type17Block::Value v) {
  return std::unexpected(Intro2Type17Block{std::move(v)});
}

// The mover's failure as the type names it: the same kinds, a first query
// naming the actor's level record (its allocation check has made sure the
// level built it).
Intro2Type17Block type17_block_of(const nga::NativeGroundMoverError& error, const entity::Entity& actor) {
  // A mover failure kind that the type's block cannot be built from stops the build here, so a new
  // kind first needs a place in the block.
  return std::visit(
      [&](const auto& e) -> Intro2Type17Block {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, nga::mover_error::SubDFirstQuery>) {
          return {type17_block::SubDFirstQuery{actor.authored_spawn_index, e.seed}};
        } else {
          return {e};
        }
      },
      error.value);
}

// The frame with the type's hooks toward `route`'s target, `lookup` naming
// the tracked target (none for a walk): the checks first, then the frame on
// copies taken out of custody, which go back whatever the frame's end.
Intro2Type17StepResult run_type17_frame(entity::Entity& actor, Intro2Type17Record& record,
                                        const Intro2Type17TickContext& context,
                                        wander_near_location::WanderNearPrivateState& route,
                                        const common_mover::target_prelude::CommonMoverTrackedTargetLookup& lookup,
                                        qel_formats::world_random::WorldRandom& random, bool birth_record = true) {
  // The flag stands for a comparison already made this frame on this same metadata. When it is
  // clear, the full comparison runs here, before anything is copied.
  if (!context.metadata_authenticated &&
      native::authenticate_metadata(context.metadata) != native::METADATA_ACCEPTED) {
    return type17_refused(type17_block::Metadata{});
  }
  // A follower passes `birth_record` as false and skips this comparison whatever the context's
  // flag says.
  if (birth_record && !context.allocation_authenticated && !intro2_type17_allocation_authenticates(actor, record)) {
    return type17_refused(type17_block::Allocation{});
  }
  Intro2Type17SubDState& held = record.sub_d;
  // HELD is tested as a bit, so a word of 3 passes and 2 is refused. The owner is tested as well
  // because it is dereferenced just below.
  if ((held.custody_word & Intro2Type17SubDState::HELD) == 0 || !held.owner) {
    return type17_refused(type17_block::Runtime{TYPE17_SUB_D_CUSTODY});
  }
  common_mover::sub_d::Type9SubDRuntime runtime = held.runtime;
  common_mover::sub_d::Type9SubDFrameOwner owner = *held.owner;
  // The context is const, yet through it the mover changes the local runtime and owner. With no
  // K/L components, no wave clock and cues disallowed, an action that needs one of these ends the
  // frame as a failure.
  const icm::Intro2CommonMoverContext frame{
      .wave_clock = std::nullopt,  // the type never samples the waves: a wave request is refused
      .lookup = lookup,
      .metadata = context.metadata,
      .terrain = context.terrain,
      .sub_d_runtime = runtime,
      .sub_d_owner = owner,
      .kl_components = nullptr,
      .target = &route,
      .elapsed_micros = context.elapsed_micros,
      .sub_d_time_micros = context.sub_d_step_scale,
      .topology = native::type17_topology(),
      .restricted_dispatch = false,
      .cues_allowed = false,
      .cues_to_sub_h_runtime = false,
      .wrapping_heading_word = true,
      .script = context.script,
  };
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(actor, frame, random);
  // The write-back stands before both returns, so a failed frame gives its steering back too. The
  // whole word is assigned: 3 on entry comes out as HELD alone.
  held.custody_word = Intro2Type17SubDState::HELD;
  held.runtime = runtime;
  held.owner = owner;
  // A frame ended at the prelude is still a value, false, and not an error; callers have to tell
  // the two apart.
  if (const auto* completed = std::get_if<icm::outcome::Completed>(&moved)) return completed->completed;
  return std::unexpected(type17_block_of(nga::mover::mover_error_of(moved), actor));
}

}  // namespace

Intro2Type17StepResult run_flee_step(entity::Entity& actor, Intro2Type17Record& record, RunAwayWorldCell& cell,
                                     const Intro2Type17TickContext& context,
                                     wander_near_location::WanderNearPrivateState& route,
                                     const nga::run_away::RunAwayThreatRecord& threat, bool direct) {
  const nga::mover::TrackedTargetSnapshot target = nga::run_away::flee_controlled_target(threat, direct);
  // The borrow has to last through the whole frame, since the random state the mover draws from
  // belongs to the borrowed world.
  RunAwayWorldCell::Borrow borrow(cell);
  return run_type17_frame(actor, record, context, route, nga::mover::tracked_target_lookup(target),
                          borrow.world().random);
}

Intro2Type17StepResult run_walk_step(entity::Entity& actor, Intro2Type17Record& record,
                                     const Intro2Type17TickContext& context,
                                     wander_near_location::WanderNearPrivateState& route,
                                     qel_formats::world_random::WorldRandom& random) {
  // The empty snapshot tracks nothing, so the frame steers by the route alone.
  return run_tracking_step(actor, record, context, route, {}, random);
}

Intro2Type17StepResult run_tracking_step(entity::Entity& actor, Intro2Type17Record& record,
                                         const Intro2Type17TickContext& context,
                                         wander_near_location::WanderNearPrivateState& route,
                                         const nga::mover::TrackedTargetSnapshot& target,
                                         qel_formats::world_random::WorldRandom& random) {
  return run_type17_frame(actor, record, context, route, nga::mover::tracked_target_lookup(target), random);
}

Intro2Type17StepResult run_follower_tracking_step(entity::Entity& actor, Intro2Type17Record& record,
                                                  const Intro2Type17TickContext& context,
                                                  wander_near_location::WanderNearPrivateState& route,
                                                  const nga::mover::TrackedTargetSnapshot& target,
                                                  qel_formats::world_random::WorldRandom& random) {
  return run_type17_frame(actor, record, context, route, nga::mover::tracked_target_lookup(target), random, false);
}

}  // namespace qel_game::intro2_type17::mover
