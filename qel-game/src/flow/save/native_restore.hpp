#pragma once

// A saved game's body turned back into what the game restores: the player's
// place, craft, health, weapons, flags, hold and campaign progress.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/population/campaign_cargo_identity.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/flow/save/native_snapshot.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::save::native_restore {

using native_snapshot::NativeBody;

struct NativeSaveRestoreError {
  enum class Kind : std::uint8_t {
    UnsupportedLogicalWorld,     // value: the world
    UnsupportedMovementStyle,    // value: the style byte
    UnsupportedPlayerType,       // value: the type
    InvalidPlayerHealth,         // value: the health
    UnsupportedWeaponInventory,  // no value
    CargoProfileOverflow,        // value: the capacity byte
  };
  Kind kind;
  std::int64_t value = 0;

  friend bool operator==(const NativeSaveRestoreError&, const NativeSaveRestoreError&) = default;
};

// The variant name and its value, e.g. "UnsupportedLogicalWorld(37)" or
// "UnsupportedWeaponInventory".
std::string debug_text(const NativeSaveRestoreError& error);

struct NativeSaveRestore {
  std::uint32_t logical_world = 0;
  NativeBody body{};
  native_snapshot::NativePositionRecord position;
  std::uint16_t roll_word = 0;
  std::uint16_t pitch_word = 0;
  std::uint8_t movement_style = 0;
  std::uint32_t craft_state = 0;
  std::int32_t health = 0;
  // The saved weapons with their kinds' descriptors; the slots after the
  // saved ones are empty.
  weapon_inventory::WeaponInventory weapons;
  native_snapshot::PlayerFlags flags;
  std::uint32_t player_word = 0;
  std::uint32_t template_word = 0;  // the word at body offset 432
  entity::campaign_cargo_identity::CampaignCargoControllerState cargo;
  // In the saved world, with its status words and counts.
  campaign_transition::CampaignProgress progress;

  static std::expected<NativeSaveRestore, NativeSaveRestoreError> decode(std::span<const std::uint8_t, 584> body);

  // Puts the saved attitude, movement style, state word and selected weapon
  // back on the craft.
  void restore_craft(player::PlayerCraft& craft) const;
};

// The rank shown for a saved game: its bonus count plus its completed worlds.
std::uint32_t native_rank_score(std::span<const std::uint8_t, 584> body);

}  // namespace qel_game::save::native_restore
