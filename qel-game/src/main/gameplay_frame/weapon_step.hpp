#pragma once

// The gameplay step's weapon pass: the fire inputs of the frame reach the
// player's primary weapon through the selected inventory slot, and the
// frame's shots wait for the drawing of the world.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/craft/primary_fire.hpp"
#include "qel_game/craft/weapon_inventory.hpp"
#include "qel_game/families/player_craft/player_shots.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"
#include "qel_game/families/player_craft/shot_publication.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::gameplay_frame {

// What the weapon keeps for the run: the weapon itself with its pending
// shots, and the kinds already reported as having no firing profile.
struct WeaponStepMemory {
  player_shots::PlayerPrimaryWeapon weapon;
  primary_fire::PrimaryFirePass pass;
  // The ray's lock the ray's shots arm, the drawing's launch-warning latch
  // and the check of a new weapon's owner.
  possession_ray::OwnedMindControlLock ray;
  bool launch_warning = false;
  shot_publication::SchedulerWeaponOwners owners;
  bool takeover_held_reported = false;  // for the whole run
};

struct WeaponStepWorld {
  entity::EntityManager* entities = nullptr;
  world_fx::WorldFx* fx = nullptr;
  player::PlayerCraft& craft;
  weapon_inventory::WeaponInventory& inventory;
  bool possessing = false;
  bool dead = false;
  std::uint32_t hold_off_us = 0;  // the fire hold-off left at the frame's start
  std::uint32_t keyboard_fire_on_time_us = 0;
  bool mouse_button = false;  // mouse button 3
};

void run_weapon_step(WeaponStepMemory& memory, const WeaponStepWorld& world, std::uint32_t frame_step_us);

// The ray's lock, once a frame while the player's craft flies it: the
// search, the hold and the take-over of the held body, which the scheduler's
// possession slot then keeps. A refused take-over is said once a run; a lock
// that cannot read a body stops.
struct RayFrame {
  entity::EntityManager* entities = nullptr;
  hover::HoverBasis basis;  // the craft's body basis
  bool possessing = false;
  // Where a take-over goes; without them the ray only locks.
  specialized_actor_task_production::SpecializedActorTaskScheduler* scheduler = nullptr;
  world_fx::WorldFx* fx = nullptr;
};
// The body taken over this frame, if any.
std::optional<std::uint32_t> advance_ray(WeaponStepMemory& memory, const RayFrame& frame,
                                         std::uint32_t frame_step_us);

// The network's reset of the inventory's current slot: back to slot 0.
void reset_weapon_slot(weapon_inventory::WeaponInventory& inventory);

}  // namespace qel_game::gameplay_frame
