/*
 * Turns the 584 bytes of a saved body into a NativeSaveRestore, or into an error naming the first
 * check that failed. decode checks the world, movement style, player type, health, weapons and
 * cargo capacity in that order, and then copies the remaining fields without checks. restore_craft
 * relies on the weapon checks when it indexes the selected slot, so it belongs after a successful
 * decode. native_rank_score works on the raw body and needs no decode.
 */
#include "qel_game/flow/save/native_restore.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_game::save::native_restore {

namespace {

using qel_formats::bytes::load_i32;
using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;
namespace at = native_snapshot::body_layout;
namespace cargo = entity::campaign_cargo_identity;

// An angle word as radians, signed: words from 0x8000 on are negative turns.
float radians_from_signed_word(std::uint16_t word) {
  // The cast to 16 bits gives the sign: 0xC000 becomes -16384, a quarter turn backwards or about
  // -1.571, where an unsigned reading would give three quarters of a turn.
  return static_cast<float>(static_cast<std::int16_t>(word)) * 6.2831855f * (1.0f / 65536.0f);
}

}  // namespace

std::string debug_text(const NativeSaveRestoreError& error) {
  using Kind = NativeSaveRestoreError::Kind;
  const char* name = "";
  switch (error.kind) {
    case Kind::UnsupportedLogicalWorld:
      name = "UnsupportedLogicalWorld";
      break;
    case Kind::UnsupportedMovementStyle:
      name = "UnsupportedMovementStyle";
      break;
    case Kind::UnsupportedPlayerType:
      name = "UnsupportedPlayerType";
      break;
    case Kind::InvalidPlayerHealth:
      name = "InvalidPlayerHealth";
      break;
    case Kind::UnsupportedWeaponInventory:
      return "UnsupportedWeaponInventory";
    case Kind::CargoProfileOverflow:
      name = "CargoProfileOverflow";
      break;
  }
  return fmt::format("{}({})", name, error.value);
}

std::expected<NativeSaveRestore, NativeSaveRestoreError> NativeSaveRestore::decode(
    std::span<const std::uint8_t, 584> body) {
  using Kind = NativeSaveRestoreError::Kind;
  // The value defaults to 0 for the weapon error, whose text leaves it out.
  const auto fail = [](Kind kind, std::int64_t value = 0) {
    return std::unexpected(NativeSaveRestoreError{kind, value});
  };
  NativeSaveRestore r;
  r.logical_world = load_u32(body, at::WORLD);
  if (!campaign_transition::is_campaign_world(r.logical_world))
    return fail(Kind::UnsupportedLogicalWorld, r.logical_world);
  r.movement_style = body[at::MOVEMENT_STYLE];
  if (r.movement_style > 1) return fail(Kind::UnsupportedMovementStyle, r.movement_style);
  if (const std::uint32_t type = load_u32(body, at::PLAYER_TYPE); type != native_snapshot::PLAYER_TYPE)
    return fail(Kind::UnsupportedPlayerType, type);
  r.health = load_i32(body, at::HEALTH);
  // Read as signed, so a stored 0xFFFFFFFF is -1 and is refused along with zero.
  if (r.health <= 0) return fail(Kind::InvalidPlayerHealth, r.health);

  std::size_t weapons = 0;
  // The first record of kind 0 ends the list, and records after it are not looked at. When the
  // loop ends, weapons is the number of filled slots, which the check on the selection needs.
  for (; weapons < weapon_inventory::SLOT_COUNT; ++weapons) {
    const std::size_t record = at::WEAPONS + weapons * at::WEAPON_RECORD_SIZE;
    const std::uint32_t kind = load_u32(body, record);
    if (kind == 0) break;
    const auto descriptor = weapon_inventory::weapon_descriptor(kind);
    // One unknown kind fails the whole restore; the slot is not skipped, which would shift the
    // meaning of the selected index.
    if (!descriptor) return fail(Kind::UnsupportedWeaponInventory);
    r.weapons.slots[weapons] = {kind, load_u32(body, record + 4), *descriptor};
  }
  r.weapons.selected = body[at::SELECTED_WEAPON];
  // Also refuses a body with no weapons, because an index of 0 is already >= 0. After this the
  // selection points at a filled slot.
  if (r.weapons.selected >= weapons) return fail(Kind::UnsupportedWeaponInventory);

  const std::uint8_t capacity = body[cargo::CAPACITY_OFFSET];
  // Checked before the packed cargo is read, so from_packed is not given a capacity above the
  // maximum.
  if (capacity > cargo::MAX_CAPACITY) return fail(Kind::CargoProfileOverflow, capacity);
  r.cargo = cargo::CampaignCargoControllerState::with_auxiliary_owned_types(
      cargo::CampaignCargoControllerState::from_packed(capacity, body, 0, cargo::PACKED_SLOTS), body, 0,
      cargo::PACKED_AUXILIARY_TYPES);

  std::ranges::copy(body, r.body.begin());
  r.position = native_snapshot::NativePositionRecord::read(body);
  r.roll_word = load_u16(body, at::ROLL);
  r.pitch_word = load_u16(body, at::PITCH);
  r.craft_state = load_u32(body, at::CRAFT_STATE);
  r.flags = {.first_bit = (body[at::FLAG_BITS] & 1) != 0,
             .second_bit = (body[at::FLAG_BITS] & 2) != 0,
             .flag_byte = body[at::FLAG_BYTE]};
  r.player_word = load_u32(body, at::PLAYER_WORD);
  r.template_word = load_u32(body, at::TEMPLATE_WORD);
  r.progress.valid = true;
  // Taken from the world checked at the top, so the progress and the restored world agree.
  r.progress.current_world = r.logical_world;
  for (std::size_t i = 0; i < r.progress.world_status.size(); ++i)
    r.progress.world_status[i] = load_u32(body, at::WORLD_STATUS + 4 * i);
  r.progress.completed_worlds = body[at::COMPLETED_WORLDS];
  r.progress.bonus_count = body[at::BONUS_COUNT];
  return r;
}

void NativeSaveRestore::restore_craft(player::PlayerCraft& craft) const {
  craft.movement_style = movement_style;
  craft.state_word = craft_state;
  craft.roll = radians_from_signed_word(roll_word);
  craft.pitch = radians_from_signed_word(pitch_word);
  // The craft receives the first element of the selected weapon's descriptor, not the slot index.
  craft.selected_weapon = weapons.slots[weapons.selected].descriptor[0];
}

std::uint32_t native_rank_score(std::span<const std::uint8_t, 584> body) {
  std::uint32_t score = body[at::BONUS_COUNT];
  // The mask keeps the other bits of a status word out of the sum. The score is built from the
  // status words and does not use the stored count of completed worlds.
  for (std::size_t i = 0; i < campaign_transition::WORLD_STATUS_WORDS; ++i)
    score += load_u32(body, at::WORLD_STATUS + 4 * i) & campaign_transition::CampaignProgress::WORLD_COMPLETED;
  return score;
}

}  // namespace qel_game::save::native_restore
