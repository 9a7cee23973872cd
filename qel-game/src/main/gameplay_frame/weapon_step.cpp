/*
 * Turns a frame's fire inputs into a run of the player's primary weapon, and drives the possession
 * ray's lock up to the take-over of a body. Both functions work on one WeaponStepMemory, which
 * keeps the weapon, the lock and the report latch between frames. A finished take-over ends up in
 * the scheduler's possession slot.
 */
#include "qel_game/main/gameplay_frame/weapon_step.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_game/families/native_actor_capture/possession_hold.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::gameplay_frame {

namespace {

// Bit 21 of the state word (below the water surface), as the gate of the
// underwater weapon reads it: bit 5 of the word's third byte.
constexpr unsigned SURFACE_BYTE_SHIFT = 16;

}  // namespace

void run_weapon_step(WeaponStepMemory& memory, const WeaponStepWorld& world, std::uint32_t frame_step_us) {
  entity::Entity* player =
      world.entities != nullptr && world.entities->player_id ? world.entities->find_entity(*world.entities->player_id)
                                                             : nullptr;
  primary_fire::PlayerWeaponView view{.in_store = player != nullptr, .possessing = world.possessing};
  player_shots::WeaponFrame frame{.fx = world.fx};
  if (player != nullptr) {
    // Known bits and their values travel separately, so the reader can tell an unknown bit from a
    // clear one. The shift by 16 and the cast keep bits 16 to 23: bit 21 arrives as 0x20.
    view.special_flags_a = static_cast<std::uint8_t>(player->state_flags.known_mask >> SURFACE_BYTE_SHIFT);
    view.special_flags_b = static_cast<std::uint8_t>(player->state_flags.value >> SURFACE_BYTE_SHIFT);
    frame.shooter = player->id;
    frame.origin = player->position;
    frame.origin_raw = player->position_raw();
    frame.emitter_angle_words =
        player_shots::player_emitter_angle_words(world.craft.pitch, world.craft.roll, player->heading);
    frame.elevation = player_shots::elevation_word(world.craft.lift_offset);
  }
  // Has to come before run_primary_fire, which fires through this weapon. Without a player an
  // empty frame is bound, instead of leaving the last shooter's binding untouched.
  memory.weapon.bind(frame);
  const primary_fire::FireInputs inputs =
      primary_fire::fire_inputs(world.dead, world.hold_off_us, frame_step_us, world.keyboard_fire_on_time_us,
                                std::nullopt, world.mouse_button);
  primary_fire::run_primary_fire(memory.pass, inputs, view, frame_step_us, world.inventory, world.craft,
                                 memory.weapon);
}

std::optional<std::uint32_t> advance_ray(WeaponStepMemory& memory, const RayFrame& frame,
                                         std::uint32_t frame_step_us) {
  constexpr std::uint32_t DYING = 1u << 14;
  constexpr std::uint32_t FRAME_CAP_US = 125'000;
  if (frame.entities == nullptr || !frame.entities->player_id || frame.possessing) return std::nullopt;
  const entity::Entity* player = frame.entities->find_entity(*frame.entities->player_id);
  if (player == nullptr) return std::nullopt;
  // The dying bit counts only where it is known to be set; an unknown bit does not stop the ray.
  if ((player->state_flags.known_mask & player->state_flags.value & DYING) != 0) return std::nullopt;
  possession_ray::OwnedMindControlLock& ray = memory.ray;
  ray.follow_player(player->id);
  // A long frame moves the lock by 125000 us at most, so a step of 900000 us counts as 125000.
  const auto result = ray.lock.advance({player, frame.basis}, frame.entities->entities(),
                                       std::min(frame_step_us, FRAME_CAP_US));
  if (const auto* block = std::get_if<possession_ray::LockBlock>(&result)) {
    fmt::print(stderr, "Possession Ray lock stopped: {}\n", possession_ray::debug_text(*block));
    ray.lock.stop();
    return std::nullopt;
  }
  const auto& taken = std::get<possession_ray::TakeOver>(result);
  // The lock has already advanced by now; without a scheduler or effects only the take-over is
  // left out.
  if (!taken.take_over || frame.scheduler == nullptr || frame.fx == nullptr) return std::nullopt;
  const std::uint32_t player_id = player->id;
  const native_actor_capture::CapturePossessionHold captors(*frame.scheduler);
  auto outcome = possession::take_over_possession_target(*frame.entities, *frame.scheduler, *frame.fx, player_id,
                                                         taken.entity_id, captors);
  if (auto* possession = std::get_if<possession::Possession>(&outcome)) {
    frame.scheduler->possession = std::move(*possession);
    if (qel_core::verbose()) fmt::print(stderr, "Possession Ray: body {} taken over\n", taken.entity_id);
    return taken.entity_id;
  }
  // The latch lives in the memory, not in this call, so a refusal repeated frame after frame
  // prints one line. Later refusals of other bodies stay silent too.
  if (!memory.takeover_held_reported) {
    memory.takeover_held_reported = true;
    std::fputs(possession::takeover_held_line(taken.entity_id, std::get<possession::TakeoverHeld>(outcome)).c_str(),
               stderr);
  }
  return std::nullopt;
}

void reset_weapon_slot(weapon_inventory::WeaponInventory& inventory) {
  inventory.selected = 0;
  inventory.last_fired = 0;
}

}  // namespace qel_game::gameplay_frame
