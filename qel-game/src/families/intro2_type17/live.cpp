/*
 * Runs one frame of a type-17 actor's Primary task by joining the shared task code to the type's
 * own mover. The shared code keeps the task's clock and route and calls back into a mover step,
 * which receives the actor, its record and the tick context. Results come back in one form: an
 * error is a block, true asks for a new behaviour, and false keeps the present one. Movers and
 * retargeting draw from the world's single random generator, so the order of calls decides which
 * draw each gets.
 */
#include "qel_game/families/intro2_type17/live.hpp"

#include "qel_game/families/common/follow_beacons/live_primary.hpp"
#include "qel_game/families/common/ground_capture_hooks.hpp"
#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::live {

Intro2Type17StepResult tick_primary(entity::Entity& actor, Intro2Type17Record& record,
                                    const mover::Intro2Type17TickContext& context, world_fx::WorldFx& world) {
  namespace ngl = native_ground_actor::live;
  // Advances the task's clock and retargets before the mover runs. The result has two layers: an
  // error is a refusal, and an empty value means that there is no task to run.
  auto opened = ngl::open_shared_retarget_visit(actor, context.elapsed_micros, world.random);
  if (!opened) return std::unexpected(type17_block_of(opened.error(), actor.authored_spawn_index));
  if (!*opened) return false;
  ngl::SharedRetargetVisit& visit = **opened;
  // The mover works on the visit's copy of the route. This wrapper ends the visit whether the
  // mover succeeds or refuses, so the task is not left marked as inside a callback.
  const Intro2Type17StepResult moved = ngl::detail::step_within_visit<actor_task_dispatcher::ActorTaskRuntimeFamily::SharedRetarget>(
      actor, visit.task_id, visit.working,
      [&] { return mover::run_walk_step(actor, record, context, visit.working, world.random); },
      Intro2Type17Block{type17_block::Graph{}});
  if (!moved) return moved;
  // An actor that did not move reselects at once, whatever time is left. Otherwise the clock
  // decides: with a duration of 1000 ms, a total of 1000 keeps the task and 1001 ends it.
  return !*moved || visit.lifetime_passed();
}

Intro2Type17StepResult tick_capture_pursuit(entity::EntityManager& manager, std::uint32_t id,
                                            Intro2Type17Record& record, const mover::Intro2Type17TickContext& context,
                                            world_fx::WorldFx& world) {
  const auto move = [&](entity::Entity& actor, wander_near_location::WanderNearPrivateState& route,
                        const native_ground_actor::mover::TrackedTargetSnapshot& person) {
    return mover::run_tracking_step(actor, record, context, route, person, world.random);
  };
  // The shared pursuit knows nothing of type-17 blocks, so it is handed one for each kind of
  // failure it can report.
  return ground_capture_hooks::tick_capture_pursuit<Intro2Type17Block>(
      manager, id, context.elapsed_micros, context.mover_mode ? 1u : 0u, false, move,
      {.allocation = {type17_block::Allocation{}},
       .graph = {type17_block::Graph{}},
       .target_state = {type17_block::Runtime{"capture pursuit target state"}},
       .common_axis = {type17_block::Runtime{"capture pursuit common axis"}}});
}

namespace {

// The shared following task with `walk(actor, route, beacon)` as the mover.
template <class Walk>
Intro2Type17StepResult follow_beacon(entity::EntityManager& manager, std::uint32_t id,
                                     const mover::Intro2Type17TickContext& context, Walk&& walk) {
  namespace flp = follow_beacons::live_primary;
  const auto ticked = flp::tick_follow_beacons_live_primary<Intro2Type17Block>(
      manager.entities(), id, context.elapsed_micros,
      [&](const flp::FollowBeaconSnapshot& beacon, entity::Entity& actor,
          wander_near_location::WanderNearPrivateState& route) {
        return walk(actor, route, native_ground_actor::live::tracked_beacon(beacon));
      });
  // A block is passed on first, with its own reason. What is then neither a block nor `Continue`
  // becomes the generic phase error.
  if (const auto* blocked = std::get_if<flp::outcome::Blocked<Intro2Type17Block>>(&ticked)) {
    return std::unexpected(blocked->block);
  }
  const auto* going = std::get_if<flp::outcome::Continue>(&ticked);
  if (going == nullptr) return std::unexpected(Intro2Type17Block{type17_block::Runtime{"following task phase"}});
  // Without a transition request the following simply goes on next frame.
  if (!going->request) return false;
  return following_transition_reselects(static_cast<std::uint32_t>(going->request->reason));
}

}  // namespace

// Two identities keep the behaviour, and they are not a range: 0x4BE115, which lies between them,
// reselects.
bool following_transition_reselects(std::uint32_t identity) {
  constexpr std::uint32_t KEEPS = 0x4BE114;  // the following's "no transition"
  constexpr std::uint32_t KEEPS_TOO = 0x4BE116;
  return identity != KEEPS && identity != KEEPS_TOO;
}

Intro2Type17StepResult tick_following(entity::EntityManager& manager, std::uint32_t id, Intro2Type17Record& record,
                                      const mover::Intro2Type17TickContext& context, world_fx::WorldFx& world) {
  return follow_beacon(manager, id, context,
                       [&](entity::Entity& actor, wander_near_location::WanderNearPrivateState& route,
                           const native_ground_actor::mover::TrackedTargetSnapshot& beacon) {
                         return mover::run_tracking_step(actor, record, context, route, beacon, world.random);
                       });
}

Intro2Type17StepResult tick_follower_following(entity::EntityManager& manager, std::uint32_t id,
                                               Intro2Type17Record& record,
                                               const mover::Intro2Type17TickContext& context,
                                               world_fx::WorldFx& world) {
  return follow_beacon(manager, id, context,
                       [&](entity::Entity& actor, wander_near_location::WanderNearPrivateState& route,
                           const native_ground_actor::mover::TrackedTargetSnapshot& beacon) {
                         // The only difference from `tick_following` is this mover step; the task
                         // handling and the transition rule are shared.
                         return mover::run_follower_tracking_step(actor, record, context, route, beacon, world.random);
                       });
}

std::uint16_t type17_mass_word(std::uint16_t metadata_mass, std::uint16_t mass_adjustment) {
  // The cast back to 16 bits is what wraps, since the addition is done in int. For example 100 +
  // 65436 is 65536, which becomes 0 and is then raised to 1, while 100 + 65438 wraps to 2 and
  // stays.
  const auto sum = static_cast<std::uint16_t>(metadata_mass + mass_adjustment);
  return sum <= 1 ? std::uint16_t{1} : sum;
}

}  // namespace qel_game::intro2_type17::live
