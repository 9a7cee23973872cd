#pragma once

// The player's shots between the weapon step and the drawing of the world:
// the weapon step fires the primary weapon, spends the rounds of the
// selected slot and queues every shot with its launch direction, its age in
// the frame, its muzzle and the entity weapon it becomes; the drawing then
// publishes them from the muzzles.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/craft/primary_fire.hpp"
#include "qel_game/families/native_entity_weapons/launch.hpp"
#include "qel_game/families/player_craft/primary_weapon.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::player_shots {

struct PendingPlayerShot {
  primary_weapon::PlayerShot shot;
  native_entity_weapons::LaunchDirection launch_direction{};
  std::uint32_t age_us = 0;  // how long before the weapon's clock the shot left the muzzle
  std::uint8_t muzzle = 0;
  std::optional<native_entity_weapons::EntityWeaponKind> kind;
  friend bool operator==(const PendingPlayerShot&, const PendingPlayerShot&) = default;
};

// The entity weapon a weapon kind of the inventory launches; none for the
// particle and ray weapons.
std::optional<native_entity_weapons::EntityWeaponKind> entity_weapon_of_slot_kind(std::uint32_t kind);

// The emitter angle words of two attitude angles and a heading (radians):
// bits 0-15 the heading's word, 16-31 the first angle's, 32-63 the second's.
std::uint64_t player_emitter_angle_words(float a, float b, float c);

// The gun's elevation (angle units) as the launch's 16-bit word.
std::uint16_t elevation_word(float elevation);

// What the weapon step fires from this frame.
struct WeaponFrame {
  world_fx::WorldFx* fx = nullptr;  // none: the shots are silent
  std::uint32_t shooter = 0;
  std::array<float, 3> origin{};
  std::uint64_t origin_raw = 0;  // the craft's packed raw position, where refusals click
  std::uint64_t emitter_angle_words = 0;
  std::uint16_t elevation = 0;
};

// The player's primary weapon behind the weapon step: it owns the weapon
// record and the queue of pending shots that the drawing drains.
class PlayerPrimaryWeapon final : public primary_fire::PrimaryWeaponServices {
 public:
  // A new frame: the shots the last drawing did not publish are gone with it.
  void bind(const WeaponFrame& frame) {
    frame_ = frame;
    pending_.clear();
  }

  void reset() override;
  bool has_profile(const weapon_inventory::WeaponSlot& slot) const override;
  std::uint32_t update_refused(std::uint32_t frame_step_us, const primary_fire::FireInputs& inputs) override;
  std::uint32_t update_with_profile(std::uint32_t frame_step_us, const primary_fire::FireInputs& inputs,
                                    const weapon_inventory::WeaponSlot& slot, bool spends_rounds) override;
  void idle(std::uint32_t frame_step_us, std::uint8_t decay, bool input_on) override;
  bool commit_selected_round(weapon_inventory::WeaponInventory& inventory) override;
  void queue_fire_sound() override;
  void queue_refusal_sound() override;
  std::uint32_t state_word() const override { return weapon_.flash_word(); }

  const primary_weapon::PrimaryWeapon& weapon() const { return weapon_; }
  // The shots waiting for the drawing, oldest first.
  std::vector<PendingPlayerShot>& pending() { return pending_; }

 private:
  WeaponFrame frame_;
  primary_weapon::PrimaryWeapon weapon_;
  // The profile of the slot last asked about, kept for the update that follows.
  mutable std::optional<primary_weapon::FireProfile> profile_;
  std::vector<primary_weapon::PlayerShot> fired_;  // this frame's, reused
  std::vector<PendingPlayerShot> pending_;
};

}  // namespace qel_game::player_shots
