/*
 * Turns one flee frame into one run of the fish mover. The shared flee tick calls back with the
 * fish, its route and the threat, and the callback joins these to the tick's context and the lent
 * record.
 */
#include "qel_game/families/shared_fish/run_away.hpp"

#include <utility>


namespace qel_game::shared_fish::run_away {

namespace {

namespace nra = native_ground_actor::run_away;

}  // namespace

FishFleeResult run_flee_step(entity::Entity& fish, SharedFishBox& record,
                             nra::RunAwayWorldCell& cell, const SharedFishTickContext& context,
                             wander_near_location::WanderNearPrivateState& route,
                             const nra::RunAwayThreatRecord& threat, bool direct) {
  const native_ground_actor::mover::TrackedTargetSnapshot target = nra::flee_controlled_target(threat, direct);
  // The inputs below keep a reference to the borrowed world's random generator, so this borrow has
  // to stay in scope until the mover has returned.
  nra::RunAwayWorldCell::Borrow borrow(cell);
  const mover::FishMoverInputs inputs{.metadata = context.metadata,
                                      .terrain = context.terrain,
                                      .elapsed_micros = context.elapsed_micros,
                                      .second_word = context.second_word,
                                      .third_word = context.third_word,
                                      .mover_mode = context.mover_mode,
                                      .services = context.services,
                                      .random = borrow.world().random};
  return mover::run_with_record(fish, record, inputs, &route, target);
}

FishTickResult tick_primary(entity::EntityManager& manager, std::uint32_t fish_id, const SharedFishTickContext& context,
                            SharedFishBox& record, world_fx::WorldFx& world) {
  // The callback captures the context and the record by reference, so it must not be kept beyond
  // this call. The step's own error type is the template argument, which lets a mover failure
  // reach the caller unchanged inside the tick's block.
  return nra::tick_flee_task<SharedFishBlock>(
      manager, fish_id, context.elapsed_micros, context.mover_mode, world,
      [&](entity::Entity& fish, nra::RunAwayWorldCell& cell, wander_near_location::WanderNearPrivateState& route,
          const nra::RunAwayThreatRecord& threat,
          bool direct) { return run_flee_step(fish, record, cell, context, route, threat, direct); });
}

}  // namespace qel_game::shared_fish::run_away
