/*
 * Runs one frame of beacon following or acquisition and turns the shared task's outcome into the
 * walker families' result types. Following hands the family's mover to the shared task as a
 * callback: the task supplies beacon, actor and route, while row, frame and random come from the
 * caller. Neither step keeps state of its own between calls.
 */
#include "qel_game/families/intro2_type16/walker_steps.hpp"

#include <fmt/format.h>

#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"
#include "qel_game/families/common/follow_beacons/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/follow_beacons_mover.hpp"

namespace qel_game::intro2_type16::walker_steps {

mover::WalkerStepResult tick_following(const mover::WalkerMoverRow& row, entity::EntityManager& manager,
                                       std::uint32_t id, const mover::WalkerFrameContext& frame,
                                       qel_formats::world_random::WorldRandom& random) {
  namespace flp = follow_beacons::live_primary;
  const auto ticked = flp::tick_follow_beacons_live_primary<WalkerFrameBlock>(
      manager.entities(), id, frame.elapsed_micros,
      [&](const flp::FollowBeaconSnapshot& beacon, entity::Entity& actor,
          wander_near_location::WanderNearPrivateState& route) {
        return mover::run_walker_mover(row, actor, frame, random, route,
                                       native_ground_actor::live::tracked_beacon(beacon));
      });
  if (const auto* blocked = std::get_if<flp::outcome::Blocked<WalkerFrameBlock>>(&ticked)) {
    return std::unexpected(blocked->block);
  }
  const auto* going = std::get_if<flp::outcome::Continue>(&ticked);
  // An outcome that is neither Blocked nor Continue ends here, so it surfaces as a block and never
  // as a quiet false.
  if (going == nullptr) return std::unexpected(WalkerFrameBlock::runtime("following task phase"));
  if (!going->request) return false;
  // A request alone does not mean a new behaviour: reason 0x4BE114 or 0x4BE116 gives false, any
  // other gives true.
  return following_reselects(static_cast<std::uint32_t>(going->request->reason));
}

WalkerResult acquire_beacon(entity::EntityManager& manager, std::uint32_t id, const mover::WalkerFrameContext& frame,
                            qel_formats::world_random::WorldRandom& random) {
  const auto acquired =
      follow_beacons::live_acquisition::tick_follow_beacons_live_acquisition(manager, frame.metadata, id, random);
  if (!acquired) {
    return std::unexpected(WalkerFrameBlock{frame_block::FollowAcquisition{
        fmt::format("kind {} candidate {}", acquired.error().code(), acquired.error().id)}});
  }
  return {};
}

}  // namespace qel_game::intro2_type16::walker_steps
