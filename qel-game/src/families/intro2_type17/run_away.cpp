/*
 * Runs a frame of the flee task by giving the shared flee tick a callback into this type's mover.
 */
#include "qel_game/families/intro2_type17/run_away.hpp"

namespace qel_game::intro2_type17::run_away {

Intro2Type17TickResult tick_primary(entity::EntityManager& manager, std::uint32_t actor_id,
                                    const mover::Intro2Type17TickContext& context, Intro2Type17Record& record,
                                    world_fx::WorldFx& world) {
  namespace nra = native_ground_actor::run_away;
  // The shared tick receives only the elapsed time and mover mode; the callback captures the
  // record and whole context, which the flee step also needs.
  return nra::tick_flee_task<Intro2Type17Block>(
      manager, actor_id, context.elapsed_micros, context.mover_mode, world,
      [&](entity::Entity& actor, nra::RunAwayWorldCell& cell, wander_near_location::WanderNearPrivateState& route,
          const nra::RunAwayThreatRecord& threat,
          bool direct) { return mover::run_flee_step(actor, record, cell, context, route, threat, direct); });
}

}  // namespace qel_game::intro2_type17::run_away
