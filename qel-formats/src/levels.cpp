/*
 * Turns a section 13 payload into a LevelDescriptor and offers typed views of the result.
 * parse_level_descriptor checks the size and the counts first, then follows the spawn table's
 * offsets through read_spawn and copies the campaign records last. A broken spawn or item offset
 * only leaves its part blank, while a short header, an excessive count or a bad campaign array
 * fails the whole parse. The view functions read the bytes kept in the descriptor or the spawn, so
 * they work after the payload is gone.
 */
#include "qel_formats/levels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "qel_core/utf8.hpp"
#include "qel_formats/bytes.hpp"

namespace qel_formats::levels {

namespace {

using qel_core::QelError;

constexpr std::size_t kSection = 13;
constexpr std::size_t kSelectorsAt = 0xa8;
// Equals HEADER_SIZE (0xd0 = 208): the table of 32-bit record offsets starts right behind the
// header.
constexpr std::size_t kSpawnTableAt = 0xd0;

using Item = std::array<std::uint8_t, ITEM_SIZE>;
// Does no bounds check; read_spawn has tested the whole item range before it passes this to
// assign_records.
Item read_item(const std::uint8_t* p) {
  Item item;
  std::copy_n(p, ITEM_SIZE, item.begin());
  return item;
}

// The name field up to its first NUL, decoded leniently and trimmed.
std::string level_name(std::span<const std::uint8_t> field) {
  // Without a NUL the search ends at the field's end, so a name may fill all 64 bytes.
  const auto nul = std::ranges::find(field, std::uint8_t{0});
  const std::string text = qel_core::utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(field.data()), static_cast<std::size_t>(nul - field.begin())));
  return std::string(qel_core::trim_white_space(text));
}

// Fills `s`, a blank record in its place in the descriptor.
void read_spawn(EntitySpawn& s, bytes::Bytes payload, std::size_t p, bytes::CopyBudget& budget) {
  // The caller must have checked that SPAWN_RECORD_SIZE bytes fit at `p`; the loads up to 0x43
  // rely on it.
  const std::uint8_t* r = payload.data() + p;
  s.u32_at_0x04 = bytes::load_u32(r + 0x04);
  std::copy_n(r + 0x08, 8, s.bytes_at_0x08.begin());
  s.u32_at_0x10 = bytes::load_u32(r + 0x10);
  std::copy_n(r + 0x14, s.raw_at_0x14.size(), s.raw_at_0x14.begin());
  s.u16_at_0x20 = bytes::load_u16(r + 0x20);
  s.u16_at_0x22 = bytes::load_u16(r + 0x22);
  s.u16_at_0x24 = bytes::load_u16(r + 0x24);
  s.u32_at_0x28 = bytes::load_u32(r + 0x28);
  s.u32_at_0x2c = bytes::load_u32(r + 0x2c);
  s.u32_at_0x30 = bytes::load_u32(r + 0x30);
  s.u32_at_0x34 = bytes::load_u32(r + 0x34);
  s.u32_at_0x38 = bytes::load_u32(r + 0x38);
  const std::uint32_t list_at = bytes::load_u32(r + 0x3c);
  const std::uint32_t block_at = bytes::load_u32(r + 0x40);
  // The flags record that an offset was given, even when its target is then out of bounds or
  // refused by the budget.
  s.has_item_offset = list_at != 0;
  s.has_block_offset = block_at != 0;

  std::uint32_t n = 0;
  // The count is stored before the rest of the list is checked, so item_count can be non-zero with
  // no item_list. A count above MAX_ITEMS leaves both unset.
  if (list_at != 0 && bytes::try_u32(payload, std::size_t{list_at} + 16, n) && n <= MAX_ITEMS) {
    s.item_count = n;
    if (bytes::fits(payload, list_at, ITEM_LIST_HEAD_SIZE)) {
      const std::uint32_t items_at = bytes::load_u32(payload, std::size_t{list_at} + 20);
      const std::size_t items_bytes = std::size_t{n} * ITEM_SIZE;
      // A zero or out-of-bounds items offset falls back to the bytes right behind the list's
      // 24-byte head: a list at 0x200 then has its items at 0x218.
      const std::size_t start =
          items_at != 0 && bytes::fits(payload, items_at, items_bytes) ? items_at : std::size_t{list_at} + 24;
      // Spawns may share one list; the allowance keeps their copies near the payload size.
      if (bytes::fits(payload, start, items_bytes) && budget.take(ITEM_LIST_HEAD_SIZE + items_bytes)) {
        SpawnItemList& list = s.item_list.emplace();
        std::copy_n(payload.data() + list_at, ITEM_LIST_HEAD_SIZE, list.items_head.begin());
        bytes::assign_records<Item, ITEM_SIZE, read_item>(list.items, payload.data() + start, n);
      }
    }
  }
  // The budget is asked last, so a block that does not fit uses up none of it.
  if (block_at != 0 && bytes::fits(payload, block_at, BLOCK_SIZE) && budget.take(BLOCK_SIZE)) {
    auto& block = s.block.emplace();
    std::copy_n(payload.data() + block_at, BLOCK_SIZE, block.begin());
  }
}

}  // namespace

std::uint64_t LevelDescriptor::ground_response_selectors() const {
  std::array<std::uint8_t, 8> low{};
  for (std::size_t i = 0; i < 8; ++i) low[i] = header[kSelectorsAt + 4 * i];
  // The lowest byte is 7 if the first word's low byte is 7, and otherwise repeats the second
  // word's. Low bytes 3, 5 and then zeros give 0x0505; 7, 5 and then zeros give 0x0507.
  std::uint64_t packed = low[0] == 7 ? 7 : low[1];
  for (std::size_t i = 1; i < 8; ++i) packed |= std::uint64_t{low[i]} << (8 * i);
  return packed;
}

std::uint8_t LevelDescriptor::water_response_selector() const { return header[kSelectorsAt]; }

SpawnFields spawn_fields(const EntitySpawn& s) {
  // Fields inside 0x14-0x3b are read from the record's kept bytes.
  const auto raw = [&s](std::size_t offset) { return s.raw_at_0x14.data() + (offset - 0x14); };
  SpawnFields f;
  f.entity_type = s.u32_at_0x04;
  f.spawn_index = bytes::load_u64(s.bytes_at_0x08.data());
  f.model_overrides[0] = s.u32_at_0x10;
  // Starts at 1 because the first model word, at 0x10, lies before the kept bytes, which begin at
  // 0x14.
  for (std::size_t i = 1; i < 4; ++i) f.model_overrides[i] = bytes::load_u32(raw(spawn_field::MODELS + 4 * i));
  f.x = s.u16_at_0x20;
  // Only y is signed: a stored 0xffff becomes -1, while in x or z it stays 65535.
  f.y = static_cast<std::int16_t>(s.u16_at_0x22);
  f.z = s.u16_at_0x24;
  for (std::size_t i = 0; i < 3; ++i) f.pose[i] = bytes::load_u16(raw(spawn_field::POSE + 2 * i));
  f.initializer_word = s.u32_at_0x2c;
  f.variant_word = s.u32_at_0x30;
  f.subtype = *raw(spawn_field::SUBTYPE);
  std::copy_n(raw(spawn_field::OVERRIDE_FLAGS), 3, f.override_flags.begin());
  // Tells whether a list was actually read, not whether the record gave an offset.
  f.has_override_list = s.item_list.has_value();
  return f;
}

SeaSettings sea_settings(const LevelDescriptor& d) {
  const std::uint8_t* h = d.header.data();
  SeaSettings sea;
  sea.wave_mode = bytes::load_u32(h + sea_field::WAVE_MODE);
  for (std::size_t i = 0; i < 2; ++i) sea.wave_words[i] = bytes::load_u32(h + sea_field::WAVE_WORDS + 4 * i);
  for (std::size_t i = 0; i < 3; ++i) sea.amplitudes[i] = bytes::load_u16(h + sea_field::AMPLITUDES + 2 * i);
  for (std::size_t i = 0; i < 2; ++i) sea.switches[i] = bytes::load_u32(h + sea_field::SWITCHES + 4 * i) != 0;
  return sea;
}

DrawSettings draw_settings(const LevelDescriptor& descriptor) {
  const std::span<const std::uint8_t> h = descriptor.header;
  // The values are matched by position, so their order must follow the members of DrawSettings.
  return DrawSettings{bytes::load_u32(h, draw_field::TERRAIN_SPRITE_BASE), bytes::load_u32(h, draw_field::DRAW_DEPTH),
                      bytes::load_u32(h, draw_field::WORLD_STYLE), bytes::load_u16(h, draw_field::SKY_COLOUR),
                      bytes::load_u16(h, draw_field::SKY_MODEL)};
}

qel_core::QelResult<LevelDescriptor> parse_level_descriptor(std::span<const std::uint8_t> payload) {
  // Every fixed-offset header load below, and the subtraction in the reserve, depends on this
  // check.
  if (payload.size() < HEADER_SIZE) {
    return std::unexpected(QelError::section(
        kSection, fmt::format("section 13 too short: {} bytes, need {}", payload.size(), HEADER_SIZE)));
  }
  LevelDescriptor d;
  std::copy_n(payload.data(), HEADER_SIZE, d.header.begin());
  d.name = level_name(payload.first(NAME_SIZE));
  d.u64_at_0x48 = bytes::load_u64(payload, 0x48);
  std::copy_n(payload.data() + 0x54, 4, d.u32_at_0x54.begin());
  d.u16_at_0x58 = bytes::load_u16(payload, 0x58);
  d.u16_at_0x5a = bytes::load_u16(payload, 0x5a);
  d.u32_at_0x88 = bytes::load_u32(payload, 0x88);
  d.sub_count = bytes::load_u32(payload, 0xc8);
  const std::uint32_t campaign_count = bytes::load_u32(payload, 0x64);
  const std::uint32_t campaign_at = bytes::load_u32(payload, 0x68);
  if (d.sub_count > MAX_COUNT || campaign_count > MAX_COUNT) {
    return std::unexpected(QelError::section(
        kSection,
        fmt::format("unreasonable counts: sub_count={}, campaign_record_count={}", d.sub_count, campaign_count)));
  }

  bytes::CopyBudget budget(payload.size());
  // Reserves no more slots than the payload has table entries for: 248 bytes hold (248 - 208) / 4
  // = 10, even if 1000 are declared.
  d.entities.reserve(std::min<std::size_t>(d.sub_count, (payload.size() - kSpawnTableAt) / 4));
  for (std::size_t i = 0; i < d.sub_count; ++i) {
    std::uint32_t p = 0;
    // A table cut short ends the loop, so entities can hold fewer records than sub_count, which
    // keeps the declared number.
    if (!bytes::try_u32(payload, kSpawnTableAt + 4 * i, p)) break;
    // A record that does not fit stays blank, with its index.
    EntitySpawn& spawn = d.entities.emplace_back();
    spawn.index = i;
    if (bytes::fits(payload, p, SPAWN_RECORD_SIZE)) read_spawn(spawn, payload, p, budget);
  }

  // With a count of zero the offset is not looked at, whatever it holds.
  if (campaign_count != 0) {
    const std::size_t bytes_needed = std::size_t{campaign_count} * CAMPAIGN_RECORD_SIZE;
    if (campaign_at == 0 || !bytes::fits(payload, campaign_at, bytes_needed)) {
      return std::unexpected(QelError::section(
          kSection, fmt::format("campaign record array out of bounds: offset={}, count={}, data_len={}", campaign_at,
                                campaign_count, payload.size())));
    }
    d.campaign_records.resize(campaign_count);
    std::memcpy(d.campaign_records.data(), payload.data() + campaign_at, bytes_needed);
  }
  d.campaign_record_count = static_cast<std::uint32_t>(d.campaign_records.size());
  return d;
}

}  // namespace qel_formats::levels
