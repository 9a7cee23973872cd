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

qel_core::QelResult<LevelDescriptor> parse_level_descriptor(std::span<const std::uint8_t> payload);

}  // namespace qel_formats::levels
