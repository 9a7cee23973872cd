/*
 * Carries one frame of the primary weapon from device readings to shots. The readings are reduced
 * to two flags, and the pass then takes one of four ways: reset, idling without a profile, refusal
 * or firing. Timing lives behind the services; the shot list, the spent rounds and the craft's
 * weapon words are what the pass leaves to its readers.
 */
#include "qel_game/craft/primary_fire.hpp"

#include <fmt/core.h>

#include "qel_core/fatal.hpp"

namespace qel_game::primary_fire {

namespace {
// The slot's flash decay: descriptor byte 3 (slot byte 11).
constexpr std::size_t FLASH_DECAY_BYTE = 3;
}  // namespace

FireInputs fire_inputs(bool dead, std::uint32_t hold_off_us, std::uint32_t frame_step_us,
                       std::uint32_t keyboard_on_time_us, std::optional<std::uint32_t> controller_buttons,
                       bool mouse_button_held) {
  // The comparison is strict: with a step of 20000, a hold-off of 20000 lets input through and
  // 20001 blocks it.
  if (dead || hold_off_us > frame_step_us) return {};
  const bool key = keyboard_on_time_us != 0 || (controller_buttons && (*controller_buttons & 1u) != 0);
  return {key, mouse_button_held};
}

std::uint8_t shot_class(std::uint32_t kind) {
  switch (kind) {
    case 3:
      return 0;
    case 4:
      return 1;
    case 5:
      return 2;
    case 9:
      return 4;
    case 17:
      return 5;
    default:
      return 6;
  }
}

bool weapon_gate_open(std::uint32_t kind, std::uint8_t flags_a, std::uint8_t flags_b) {
  constexpr std::uint8_t SPECIAL = 0x20;
  if (kind != SPECIAL_WEAPON_KIND || (flags_a & SPECIAL) == 0) return true;
  return (flags_b & SPECIAL) != 0;
}

void run_primary_fire(PrimaryFirePass& pass, const FireInputs& inputs, const PlayerWeaponView& player,
                      std::uint32_t frame_step_us, weapon_inventory::WeaponInventory& inventory,
                      player::PlayerCraft& craft, PrimaryWeaponServices& weapon) {
  // Cleared ahead of the early return, so a frame that just resets the weapon does not list old
  // shots.
  pass.shots.clear();
  if (!player.in_store || player.possessing) {
    weapon.reset();
    craft.weapon_state_word = 0;
    return;
  }
  if (inventory.selected >= weapon_inventory::SLOT_COUNT) {
    qel_core::fatal_stop("the selected weapon slot must be below 32");
  }
  // A copy: a commit below may move the selection, yet the remaining shots keep the class of the
  // weapon that fired them.
  const weapon_inventory::WeaponSlot slot = inventory.slots[inventory.selected];
  const bool open = weapon_gate_open(slot.kind, player.special_flags_a, player.special_flags_b);
  if (!weapon.has_profile(slot)) {
    // The input test comes first, so a kind is not marked as reported until it has been held.
    if (inputs.any() && pass.reported_kinds.insert(slot.kind).second) {
      fmt::print(stderr,
                 "Weapon selector {:#04x} held: it has no firing profile in the port "
                 "(docs/re/PLAYER_CRAFT.md#special-weapons)\n",
                 slot.kind);
    }
    weapon.idle(frame_step_us, slot.descriptor[FLASH_DECAY_BYTE], inputs.any());
  } else if (!open) {
    for (std::uint32_t n = weapon.update_refused(frame_step_us, inputs); n > 0; --n) weapon.queue_refusal_sound();
  } else {
    const std::uint32_t shots = weapon.update_with_profile(frame_step_us, inputs, slot, !slot.unlimited());
    for (std::uint32_t n = 0; n < shots; ++n) {
      pass.shots.push_back({shot_class(slot.kind), n});
      if (weapon.commit_selected_round(inventory)) {
        // Read afresh, since the commit moved the selection; the modulo keeps the index below
        // SLOT_COUNT.
        craft.selected_weapon = inventory.slots[inventory.selected % weapon_inventory::SLOT_COUNT].descriptor[0];
      }
    }
    if (shots > 0) weapon.queue_fire_sound();
  }
  craft.weapon_state_word = weapon.state_word();
}

}  // namespace qel_game::primary_fire
