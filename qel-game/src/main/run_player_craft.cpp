/*
 * Copies the player's state out to the probe and takes a start pose in. Reading gathers the
 * attitude, mode, hull and ray lock from `run_.play`. Placing moves no craft by itself: it only
 * leaves an arrival and overrides in `run_.play` for a level load to use.
 */
#include "qel_game/main/run_player_craft.hpp"

#include "qel_game/main/run_setup.hpp"
#include "qel_game/craft/player.hpp"

namespace qel_game {

std::optional<probe::PlayerCraftState> RunPlayerCraft::state() const {
  const auto& store = run_.loading.entities;
  // `run_.play.player` holds values even with no level live, so the entity store decides: it must
  // exist, name a player and still hold that entity.
  if (!store || !store->player_id || store->find_entity(*store->player_id) == nullptr) return std::nullopt;
  const PlayerCameraState& player = run_.play.player;
  probe::PlayerCraftState state;
  state.pitch = player.craft.craft.pitch;
  state.roll = player.craft.craft.roll;
  state.mode = player.craft.craft.movement_style == player::VTOL ? probe::VehicleMode::Vtol : probe::VehicleMode::Hover;
  state.health = player.status.hull;
  const auto& ray = run_.play.gameplay.passes.weapon.ray;
  if (ray.owner) {
    state.lock = {.active = true,
                  .owner_id = *ray.owner,
                  .target_id = ray.lock.target,
                  .hold_us = ray.lock.hold_us,
                  .lock_us = static_cast<std::int32_t>(ray.lock.elapsed_us),
                  .range = static_cast<std::int32_t>(ray.lock.range),
                  .countdown = ray.lock.spin,
                  .phase = static_cast<std::uint8_t>(ray.lock.phase)};
  }
  return state;
}

void RunPlayerCraft::place(const probe::StartPose& pose) {
  run_.play.start_arrival =
      loading::StartArrival{{static_cast<std::uint16_t>(pose.position[0]), static_cast<std::uint16_t>(pose.position[1]),
                             static_cast<std::uint16_t>(pose.position[2])},
                            pose.heading};
  // A pose with neither attitude nor velocity leaves `start_overrides` as it was.
  if (!pose.attitude && !pose.velocity) return;
  StartOverrides overrides;
  if (pose.attitude) {
    overrides.attitude = {static_cast<std::uint16_t>((*pose.attitude)[0]),
                          static_cast<std::uint16_t>((*pose.attitude)[1])};
  }
  overrides.velocity = pose.velocity;
  run_.play.start_overrides = overrides;
}

}  // namespace qel_game
