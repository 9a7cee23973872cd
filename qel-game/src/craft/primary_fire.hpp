#pragma once

// The primary weapon's pass of a gameplay frame: the fire inputs, the gate of
// the special weapon, shots, refusals or idling through the weapon's
// services, the rounds spent from the selected slot and the shot list that
// the drawing and the late passes read.

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "qel_game/craft/player.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::primary_fire {

struct FireInputs {
  bool fire_key = false;
  bool mouse_button = false;  // mouse button 3
  bool any() const { return fire_key || mouse_button; }
};

// Neither input is on for a dead craft, or while the fire hold-off left at
// the frame's start (after a pause menu) exceeds the frame step. The fire
// key is on while the keyboard held it this frame, else when the controller
// was sampled with bit 0 of its buttons set.
FireInputs fire_inputs(bool dead, std::uint32_t hold_off_us, std::uint32_t frame_step_us,
                       std::uint32_t keyboard_on_time_us, std::optional<std::uint32_t> controller_buttons,
                       bool mouse_button_held);

// The class a shot of weapon kind `kind` is listed with.
std::uint8_t shot_class(std::uint32_t kind);

inline constexpr std::uint32_t SPECIAL_WEAPON_KIND = 31;

// Kind 31 fires only when the entity allows it: when bit 5 of `flags_a` is
// set, bit 5 of `flags_b` decides.
bool weapon_gate_open(std::uint32_t kind, std::uint8_t flags_a, std::uint8_t flags_b);

struct ListedShot {
  std::uint8_t shot_class = 0;
  std::uint32_t shot_index = 0;  // in the weapon's shots of this frame
  friend bool operator==(const ListedShot&, const ListedShot&) = default;
};

// The primary weapon and the player services around it.
class PrimaryWeaponServices {
 public:
  virtual ~PrimaryWeaponServices() = default;
  // Timing zeroed, a full second since the last shot; the state word 0.
  virtual void reset() = 0;
  virtual bool has_profile(const weapon_inventory::WeaponSlot& slot) const = 0;
  // How many refusal sounds.
  virtual std::uint32_t update_refused(std::uint32_t frame_step_us, const FireInputs& inputs) = 0;
  // The shots of this frame.
  virtual std::uint32_t update_with_profile(std::uint32_t frame_step_us, const FireInputs& inputs,
                                            const weapon_inventory::WeaponSlot& slot, bool spends_rounds) = 0;
  virtual void idle(std::uint32_t frame_step_us, std::uint8_t flash_decay, bool input_on) = 0;
  // Spends a round of the selected slot; true when the selection changed.
  virtual bool commit_selected_round(weapon_inventory::WeaponInventory& inventory) = 0;
  virtual void queue_fire_sound() = 0;
  virtual void queue_refusal_sound() = 0;
  virtual std::uint32_t state_word() const = 0;
};

struct PrimaryFirePass {
  std::set<std::uint32_t> reported_kinds;  // kinds already reported as having no firing profile
  std::vector<ListedShot> shots;           // this frame's
};

struct PlayerWeaponView {
  bool in_store = false;
  bool possessing = false;
  std::uint8_t special_flags_a = 0;
  std::uint8_t special_flags_b = 0;
};

void run_primary_fire(PrimaryFirePass& pass, const FireInputs& inputs, const PlayerWeaponView& player,
                      std::uint32_t frame_step_us, weapon_inventory::WeaponInventory& inventory,
                      player::PlayerCraft& craft, PrimaryWeaponServices& weapon);

}  // namespace qel_game::primary_fire
