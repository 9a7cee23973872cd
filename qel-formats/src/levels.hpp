#pragma once

// Section 13: the level descriptor. A 208-byte header of level settings, the
// spawn records of the entities a level starts with, and the campaign records.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_core/error.hpp"

namespace qel_formats::levels {

inline constexpr std::size_t HEADER_SIZE = 208;
inline constexpr std::size_t NAME_SIZE = 64;
inline constexpr std::size_t SPAWN_RECORD_SIZE = 68;
inline constexpr std::size_t ITEM_LIST_HEAD_SIZE = 24;
inline constexpr std::size_t ITEM_SIZE = 28;
inline constexpr std::size_t BLOCK_SIZE = 88;
inline constexpr std::size_t CAMPAIGN_RECORD_SIZE = 32;
inline constexpr std::uint32_t MAX_COUNT = 1000;  // spawn and campaign records
inline constexpr std::uint32_t MAX_ITEMS = 999;

struct SpawnItemList {
  std::array<std::uint8_t, ITEM_LIST_HEAD_SIZE> items_head{};
  std::vector<std::array<std::uint8_t, ITEM_SIZE>> items;
};

// One entity to construct when the level starts. The fields are carried for the
// construction code, which gives them their meaning.
struct EntitySpawn {
  std::optional<SpawnItemList> item_list;
  std::size_t index = 0;  // slot in the spawn pointer table
  std::array<std::uint8_t, 40> raw_at_0x14{};
  std::uint32_t u32_at_0x2c = 0;
  std::uint32_t u32_at_0x30 = 0;
  std::uint32_t u32_at_0x34 = 0;
  std::uint32_t u32_at_0x38 = 0;
  std::uint32_t u32_at_0x04 = 0;
  std::array<std::uint8_t, 8> bytes_at_0x08{};
  std::uint32_t u32_at_0x10 = 0;
  std::uint32_t u32_at_0x28 = 0;
  std::uint32_t item_count = 0;  // items the list declares, 0 without a list
  std::uint16_t u16_at_0x20 = 0;
  std::uint16_t u16_at_0x22 = 0;
  std::uint16_t u16_at_0x24 = 0;
  bool has_item_offset = false;
  bool has_block_offset = false;
  std::optional<std::array<std::uint8_t, BLOCK_SIZE>> block;
};

struct LevelDescriptor {
  std::string name;
  std::vector<EntitySpawn> entities;
  std::vector<std::array<std::uint8_t, CAMPAIGN_RECORD_SIZE>> campaign_records;
  std::array<std::uint8_t, HEADER_SIZE> header{};
  std::uint64_t u64_at_0x48 = 0;
  std::uint32_t u32_at_0x88 = 0;
  std::uint32_t sub_count = 0;
  std::uint32_t campaign_record_count = 0;  // records actually read
  std::array<std::uint8_t, 4> u32_at_0x54{};
  std::uint16_t u16_at_0x58 = 0;
  std::uint16_t u16_at_0x5a = 0;

  // The eight ground-response selector bytes packed into one value, byte 0 lowest.
  std::uint64_t ground_response_selectors() const;
  // The level's water-response selector (the low byte of the first selector word).
  std::uint8_t water_response_selector() const;
};

// Where the level construction finds the fields of a spawn record (offsets in
// the 68-byte record) and of the level's sea settings (offsets in the header).
namespace spawn_field {
inline constexpr std::size_t TYPE = 0x04;              // u32
inline constexpr std::size_t SPAWN_INDEX = 0x08;       // u64, the authored spawn index
inline constexpr std::size_t MODELS = 0x10;            // four u32, 0: the type's own model
inline constexpr std::size_t POSITION = 0x20;          // x, y, z: three 16-bit raw words
inline constexpr std::size_t POSE = 0x26;              // heading, pitch, roll: three u16 angle words
inline constexpr std::size_t INITIALIZER_WORD = 0x2c;  // u32
inline constexpr std::size_t VARIANT_WORD = 0x30;      // u32, read by turrets
inline constexpr std::size_t SUBTYPE = 0x34;           // u8
inline constexpr std::size_t OVERRIDE_FLAGS = 0x35;    // three bytes; the third marks the record's block
}  // namespace spawn_field

namespace sea_field {
inline constexpr std::size_t SWITCHES = 0x40;    // two u32, non-zero = on; the second is the wave flag
inline constexpr std::size_t WAVE_MODE = 0x6c;   // u32
inline constexpr std::size_t WAVE_WORDS = 0x70;  // two u32
inline constexpr std::size_t AMPLITUDES = 0x78;  // three u16
}  // namespace sea_field

// A spawn record by meaning.
struct SpawnFields {
  std::uint32_t entity_type = 0;
  std::uint64_t spawn_index = 0;
  std::array<std::uint32_t, 4> model_overrides{};
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::array<std::uint16_t, 3> pose{};  // heading, pitch, roll
  std::uint32_t initializer_word = 0;
  std::uint32_t variant_word = 0;
  std::uint8_t subtype = 0;
  std::array<std::uint8_t, 3> override_flags{};
  bool has_override_list = false;

  // x in bits 0-15, y in bits 16-31, z in bits 32-47.
  std::uint64_t packed_position() const {
    return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
  }
  // No authored override: no list and all three flag bytes zero.
  bool plain() const { return !has_override_list && override_flags == std::array<std::uint8_t, 3>{}; }
  friend bool operator==(const SpawnFields&, const SpawnFields&) = default;
};
SpawnFields spawn_fields(const EntitySpawn& spawn);

// The level's sea and wind settings.
struct SeaSettings {
  std::uint32_t wave_mode = 0;
  std::array<std::uint32_t, 2> wave_words{};
  std::array<std::uint16_t, 3> amplitudes{};
  std::array<bool, 2> switches{};  // the second: surfaces follow the waves
  friend bool operator==(const SeaSettings&, const SeaSettings&) = default;
};
SeaSettings sea_settings(const LevelDescriptor& descriptor);

// Where the level's drawing settings lie in the header.
namespace draw_field {
inline constexpr std::size_t TERRAIN_SPRITE_BASE = 0x48;  // u32: the first of the level's terrain sprites
inline constexpr std::size_t DRAW_DEPTH = 0x4c;           // u32: how far ahead the landscape is drawn, in cells
inline constexpr std::size_t WORLD_STYLE = 0x54;          // u32
inline constexpr std::size_t SKY_COLOUR = 0x58;           // u16: an entry of the master colour palette
inline constexpr std::size_t SKY_MODEL = 0x5a;            // u16
// u32: the global palette entry from which the radar's 48 colours are counted.
inline constexpr std::size_t RADAR_COLOUR_BASE = 0x84;
}  // namespace draw_field

// The level's drawing settings.
struct DrawSettings {
  std::uint32_t terrain_sprite_base = 0;
  std::uint32_t draw_depth = 0;
  std::uint32_t world_style = 0;
  std::uint16_t sky_colour_index = 0;
  std::uint16_t sky_model = 0;
  friend bool operator==(const DrawSettings&, const DrawSettings&) = default;
};
DrawSettings draw_settings(const LevelDescriptor& descriptor);

qel_core::QelResult<LevelDescriptor> parse_level_descriptor(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::levels
