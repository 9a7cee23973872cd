/*
 * Fires the player's primary weapon for the weapon step and turns each fired shot into a pending
 * record for the drawing. has_profile looks up the slot's fire profile and keeps it, and the
 * update that follows fires from that copy, so the two calls belong together and in that order.
 * Each update or idle empties fired_ first, while pending_ keeps growing until bind starts the
 * next frame or its reader empties it.
 */
#include "qel_game/families/player_craft/player_shots.hpp"

#include <algorithm>
#include <cmath>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::player_shots {

namespace {

namespace fm = qel_formats::fixed_math;
using primary_weapon::Duration;

constexpr std::uint16_t REFUSAL_SOUND = 28;

// 65536 words make a turn, so a quarter turn (1.5707964) gives 16384; the rounding comes before
// the saturating conversion.
std::int32_t angle_word(float radians) {
  return fm::saturating_f32_to_i32(std::round(radians / 6.2831855f * 65536.0f));
}

}  // namespace

std::optional<native_entity_weapons::EntityWeaponKind> entity_weapon_of_slot_kind(std::uint32_t kind) {
  using native_entity_weapons::EntityWeaponKind;
  switch (kind) {
    case 3:
      return EntityWeaponKind::Grenade;
    case 4:
      return EntityWeaponKind::DepthCharge;
    case 5:
      return EntityWeaponKind::Rocket;
    case 9:
      return EntityWeaponKind::ProximityMine;
    case 17:
      return EntityWeaponKind::GuidedMissile;
    default:
      return std::nullopt;
  }
}

std::uint64_t player_emitter_angle_words(float a, float b, float c) {
  // The cut to 16 bits comes before the widening to 64; otherwise a negative word would fill the
  // fields above it with ones.
  const auto low16 = [](std::int32_t w) { return std::uint64_t{static_cast<std::uint16_t>(w)}; };
  return low16(angle_word(c)) | (low16(angle_word(a)) << 16) |
         (std::uint64_t{static_cast<std::uint32_t>(angle_word(b))} << 32);
}

std::uint16_t elevation_word(float elevation) {
  return static_cast<std::uint16_t>(fm::clamped_trunc<std::int16_t>(elevation, -32768.0f, 32767.0f));
}

void PlayerPrimaryWeapon::reset() {
  weapon_ = {};
  profile_.reset();
  fired_.clear();
}

bool PlayerPrimaryWeapon::has_profile(const weapon_inventory::WeaponSlot& slot) const {
  // A slot without a profile leaves this empty, which makes both updates return 0.
  profile_ = primary_weapon::fire_profile_from_descriptor(slot);
  return profile_.has_value();
}

std::uint32_t PlayerPrimaryWeapon::update_refused(std::uint32_t frame_step_us,
                                                  const primary_fire::FireInputs& inputs) {
  fired_.clear();
  if (!profile_) return 0;
  return weapon_.update_refused(Duration::from_micros(frame_step_us), inputs.fire_key, inputs.mouse_button,
                                *profile_);
}

std::uint32_t PlayerPrimaryWeapon::update_with_profile(std::uint32_t frame_step_us,
                                                       const primary_fire::FireInputs& inputs,
                                                       const weapon_inventory::WeaponSlot& slot, bool spends_rounds) {
  fired_.clear();
  if (!profile_) return 0;
  weapon_.update_with_profile_into(fired_, Duration::from_micros(frame_step_us), inputs.fire_key,
                                   inputs.mouse_button, {frame_.shooter, frame_.origin}, *profile_, spends_rounds,
                                   slot.rounds);
  if (fired_.empty()) return 0;
  // Basis and direction are worked out once, so the shots of one update share them.
  const auto basis = native_entity_weapons::emitter_basis_q31(frame_.emitter_angle_words);
  const auto direction = native_entity_weapons::launch_direction_q31(slot.kind, basis, frame_.elevation);
  const auto kind = entity_weapon_of_slot_kind(slot.kind);
  for (const auto& shot : fired_) {
    // With the clock at 100 ms, shots timed at 40 and 80 ms get ages 60000 and 20000; an age past
    // 32 bits is capped.
    const std::uint64_t age = primary_weapon::saturating_sub(weapon_.clock, shot.time).micros();
    pending_.push_back({shot, direction, static_cast<std::uint32_t>(std::min<std::uint64_t>(age, 0xFFFF'FFFFu)),
                        shot.side, kind});
  }
  return static_cast<std::uint32_t>(fired_.size());
}

void PlayerPrimaryWeapon::idle(std::uint32_t frame_step_us, std::uint8_t decay, bool input_on) {
  fired_.clear();
  weapon_.idle(Duration::from_micros(frame_step_us), decay, input_on);
}

bool PlayerPrimaryWeapon::commit_selected_round(weapon_inventory::WeaponInventory& inventory) {
  const auto outcome = inventory.commit_selected_round();
  const auto* committed = std::get_if<weapon_inventory::CommittedRound>(&outcome);
  // A committed round alone is not enough: true means that it also changed the selection.
  return committed != nullptr && committed->switched_to.has_value();
}

void PlayerPrimaryWeapon::queue_fire_sound() {
  // Reads fired_, so it has to run after the update and before the next call that clears it.
  if (frame_.fx != nullptr) frame_.fx->queue_primary_fire_sound(fired_);
}

void PlayerPrimaryWeapon::queue_refusal_sound() {
  if (frame_.fx != nullptr) frame_.fx->queue_networked_positional_sound_raw(REFUSAL_SOUND, frame_.origin_raw);
}

}  // namespace qel_game::player_shots
