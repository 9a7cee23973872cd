#pragma once

// The first release's save slot: a 2048-byte file holding the 584-byte game
// body twice, each copy guarded by a CRC, between four header records (the
// format marker) and two trailer records (a stamp). This module knows the
// layout and encodes the player's state into a body and a body into a slot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qel_game/actors/entity_types.hpp"
#include "qel_game/flow/campaign_transition/campaign_transition.hpp"
#include "qel_game/population/campaign_cargo_identity.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::save::native_snapshot {

inline constexpr std::size_t BODY_SIZE = 584;
inline constexpr std::size_t SLOT_SIZE = 2048;
inline constexpr std::uint32_t FORMAT_MARKER = 5;
inline constexpr std::uint32_t PLAYER_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;

using NativeBody = std::array<std::uint8_t, BODY_SIZE>;
using NativeImage = std::array<std::uint8_t, SLOT_SIZE>;

// Where the records of the slot file lie. A record is a u32 followed by the
// CRC of its four bytes; a body copy is followed by its CRC.
namespace slot_layout {
inline constexpr std::array<std::size_t, 4> HEADER_RECORDS = {0, 128, 256, 384};
inline constexpr std::array<std::size_t, 2> BODY_COPIES = {512, 1152};
inline constexpr std::array<std::size_t, 2> TRAILER_RECORDS = {1792, 1920};
}  // namespace slot_layout

// Where the fields of the body lie.
namespace body_layout {
inline constexpr std::size_t NAME = 0;
inline constexpr std::size_t NAME_SIZE = 32;
inline constexpr std::size_t WORLD = 32;     // u32, 1 to 36
inline constexpr std::size_t POSITION = 36;  // 3 × i16
inline constexpr std::size_t VELOCITY = 42;  // 3 × i16
inline constexpr std::size_t HEADING = 48;   // u16 angle words
inline constexpr std::size_t ROLL = 50;
inline constexpr std::size_t PITCH = 52;
inline constexpr std::size_t MOVEMENT_STYLE = 54;
inline constexpr std::size_t CRAFT_STATE = 56;
inline constexpr std::size_t HEALTH = 60;
inline constexpr std::size_t WEAPONS = 64;  // 32 records of kind and rounds, u32 each
inline constexpr std::size_t WEAPON_RECORD_SIZE = 8;
inline constexpr std::size_t PLAYER_TYPE = 320;
inline constexpr std::size_t COMPLETED_WORLDS = 324;
inline constexpr std::size_t FLAG_BYTE = 325;
inline constexpr std::size_t SELECTED_WEAPON = 326;
inline constexpr std::size_t FLAG_BITS = 327;  // bits 0 and 1; the others belong to the template
inline constexpr std::size_t BONUS_COUNT = 330;
inline constexpr std::size_t PLAYER_WORD = 364;
inline constexpr std::size_t TEMPLATE_WORD = 432;
inline constexpr std::size_t WORLD_STATUS = 436;  // 37 × u32
}  // namespace body_layout

// The checksum of every record of the file: CRC-32 with the reflected
// polynomial 0xEDB88320, starting from 0 and without a final inversion (so not
// zlib's crc32).
std::uint32_t native_crc32(std::span<const std::uint8_t> bytes);

// The player's place and motion, raw: 1/256 world units and a heading word.
struct NativePositionRecord {
  std::array<std::int16_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
  std::uint16_t heading = 0;

  // The record as a body holds it.
  static NativePositionRecord read(std::span<const std::uint8_t, BODY_SIZE> body);

  friend bool operator==(const NativePositionRecord&, const NativePositionRecord&) = default;
};

struct PlayerHealthBlock {
  std::int32_t health = 0;
  std::uint32_t player_word = 0;

  friend bool operator==(const PlayerHealthBlock&, const PlayerHealthBlock&) = default;
};

// Three player flags that a save only carries.
struct PlayerFlags {
  bool first_bit = false;
  bool second_bit = false;
  std::uint8_t flag_byte = 0;

  friend bool operator==(const PlayerFlags&, const PlayerFlags&) = default;
};

// What the encoder reads; everything is borrowed from the live game.
struct NativeSaveSnapshotInput {
  const player::PlayerCraft& craft;
  PlayerHealthBlock health;
  const weapon_inventory::WeaponInventory& weapons;
  PlayerFlags flags;
  const entity::campaign_cargo_identity::CampaignCargoControllerState& cargo;
  const campaign_transition::CampaignProgress& progress;
  NativePositionRecord position;
  std::uint32_t logical_world = 0;
};

struct NativeSaveSnapshotError {
  enum class Kind : std::uint8_t { LogicalWorld, CargoCapacity, CargoSlots, UnresolvedCargoStamp, AuxiliarySlots };
  Kind kind;
  std::uint64_t value = 0;  // the world, the capacity, the count or the slot index

  friend bool operator==(const NativeSaveSnapshotError&, const NativeSaveSnapshotError&) = default;
};

// The variant name and its value, e.g. "CargoSlots(9)".
std::string debug_text(const NativeSaveSnapshotError& error);

struct NativeSaveSnapshot {
  NativeBody body{};
  std::uint32_t logical_world = 0;

  // The body of `input`, written over a copy of `template_body`, whose bytes
  // the body does not define are kept. The weapons are stored without gaps:
  // the slots that hold a weapon in their order, the selection following its
  // weapon, since a reader stops at the first empty record.
  //
  // Never inlined: g++ 12 with link-time optimisation, inlining it into a
  // caller that has just filled a local inventory, removed the caller's
  // stores as dead and encoded an empty inventory. Behind a call the input
  // is always written before it is read.
  [[gnu::noinline]] static std::expected<NativeSaveSnapshot, NativeSaveSnapshotError> encode(
      const NativeSaveSnapshotInput& input, const NativeBody& template_body);
  // The same for a campaign checkpoint named `name` (at most 31 bytes kept).
  // At an arrival the craft stands still and level at `arrival_point` (x, y,
  // z in bits 0-47, the heading word in 48-63) with a health of 40000.
  static std::expected<NativeSaveSnapshot, NativeSaveSnapshotError> encode_campaign_checkpoint(
      const NativeSaveSnapshotInput& input, const NativeBody& template_body, bool at_arrival,
      std::uint64_t arrival_point, std::span<const std::uint8_t> name);

  // The slot file: the body twice, with `stamp` in both trailer records.
  NativeImage image(std::uint32_t stamp) const;
};

}  // namespace qel_game::save::native_snapshot
