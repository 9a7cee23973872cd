/*
 * Holds the constant tables behind the intro2 flyers and turns them into the forms the mover code
 * takes. A type number is looked up once to get its row, and the row then yields its header word,
 * component topology and steering descriptor. The row also names a flight table, which several
 * types may share; flight tables are written as 32-bit words, laid out as bytes on first use and
 * read back word by word. Nothing here changes after that, so lookups can hand out pointers and
 * references that last as long as the program.
 */
#include "qel_game/families/intro2_flyers/types.hpp"

#include <algorithm>
#include <cstring>

namespace qel_game::intro2_flyers {

namespace {

namespace ecs = entity_collision_state;

// Components A to O: 1 present, 0 absent.
constexpr std::array<bool, 15> flyer_components(const char (&flags)[16]) {
  // The parameter takes exactly 15 flags and the terminator, so a literal of another length does
  // not compile. A character other than '1' counts as absent. For example, "000100100000000" sets
  // indices 3 and 6, components D and G.
  std::array<bool, 15> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = flags[i] == '1';
  return out;
}

constexpr std::pair<std::int32_t, std::int32_t> FLYER_STEADY_RATES{1'000'000, 1'000'000};

// The last number of a row counts the filled entries of the list before it, so the two must change
// together: {4, 5, 13} goes with 3.
constexpr FlyerTypeRow FLYER_ROWS[] = {
    {14, {277, 277, 277, 277}, 128, FlyerSubGTable::Type14, flyer_components("010100100000000"), FLYER_STEADY_RATES,
     std::nullopt, 6400, {1, 8, 0, 0}, {4, 5, 13}, 3},
    {15, {276, 276, 276, 276}, 64, FlyerSubGTable::Type15, flyer_components("010110100000000"), FLYER_STEADY_RATES,
     std::nullopt, 7680, {1, 0, 0, 0}, {7}, 1},
    {39, {287, 287, 287, 287}, 64, FlyerSubGTable::Type39, flyer_components("010110100010000"), FLYER_STEADY_RATES,
     std::uint16_t{770}, 3840, {1, 0, 0, 0}, {7, 5}, 2},
    {41, {1291, 1291, 1291, 1291}, 100, FlyerSubGTable::Type41, flyer_components("000100100000000"), std::nullopt,
     std::nullopt, 512, {0, 0, 0, 0}, {4, 5, 6, 10}, 4},
    {46, {41, 67, 41, 67}, 28, FlyerSubGTable::Craft, flyer_components("111110100100001"),
     std::pair<std::int32_t, std::int32_t>{0, 500}, std::nullopt, 0, {8, 0, 0, 0}, {7}, 1},
    {51, {41, 67, 41, 41}, 28, FlyerSubGTable::Craft, flyer_components("001110100100001"), std::nullopt,
     std::nullopt, 25600, {8, 0, 0, 0}, {7}, 1},
    {87, {270, 270, 270, 270}, 64, FlyerSubGTable::Type87, flyer_components("010110100000000"), FLYER_STEADY_RATES,
     std::nullopt, 7680, {1, 0, 0, 0}, {7}, 1},
    {108, {1167, 1167, 1167, 1167}, 64, FlyerSubGTable::Type108, flyer_components("010110100000000"),
     FLYER_STEADY_RATES, std::nullopt, 7680, {5, 4, 0, 0}, {7, 5}, 2},
};

// Packs two 16-bit fields into one table word, the first argument in the low half: (100, 71) gives
// 100 + 71 * 65536 = 4653156.
constexpr std::uint32_t flyer_halves(std::uint16_t low, std::uint16_t high) {
  return std::uint32_t{low} | std::uint32_t{high} << 16;
}

// Words 0 to 13 of each flight table; words 14 to 25 are 0 in all of them.
using FlyerTableWords = std::array<std::uint32_t, 14>;
// Word 3 carries the base target speed in its low half, which sub_g_base_target_speed reads back.
// A list with fewer than 14 values would still compile and leave the last words 0, so a dropped
// value shifts the rest unnoticed.
constexpr FlyerTableWords flyer_table_words(FlyerSubGTable table) {
  switch (table) {
    case FlyerSubGTable::Type14:
      return {20, 30, 0, flyer_halves(100, 71), 500, 700, 600, 16384, 400, 1, 0, flyer_halves(32768, 24576), 0, 1};
    case FlyerSubGTable::Type15:
      return {20, 30, 0, 100, 500, 700, 600, 16384, 500, 1, 0, flyer_halves(32768, 24576), 0, 1};
    case FlyerSubGTable::Type87:
      return {20, 40, 0, 100, 500, 700, 600, 16384, 750, 1, 0, flyer_halves(32768, 24576), 0, 1};
    case FlyerSubGTable::Type108:
      return {20, 30, 0, 100, 500, 700, 600, 16384, 750, 1, 0, flyer_halves(32768, 24576), 0, 1};
    case FlyerSubGTable::Type39:
      return {20, 30, 0, 100, 500, 700, 600, 16384, 1500, 1, 0, flyer_halves(32768, 16384), 0, 1};
    case FlyerSubGTable::Type41:
      return {0, 50, 0, flyer_halves(40, 26), 30, 130, 300, 16384, 1000, 1, flyer_halves(0, 256),
              flyer_halves(0, 4096), 0, 1};
    case FlyerSubGTable::Craft:
      return {10, 100, 0, 0, 600, 700, 500, 16384, 1500, 0, 0, 0, 0, 0};
  }
  // Reached only by a value that names no table; the result is all zeros.
  return {};
}

}  // namespace

// The first byte is the lowest: {1, 8, 0, 0} gives 1 + 8 * 256 = 2049. Each byte is widened before
// its shift, so a high bit in the last one stays unsigned.
std::uint32_t FlyerTypeRow::header_word() const {
  return std::uint32_t{header_bytes[0]} | std::uint32_t{header_bytes[1]} << 8 | std::uint32_t{header_bytes[2]} << 16 |
         std::uint32_t{header_bytes[3]} << 24;
}

// Returns null for a type without a row, such as 40, so callers must test the result before using
// it.
const FlyerTypeRow* flyer_type_row(std::uint32_t type) {
  const auto* row = std::ranges::find(FLYER_ROWS, type, &FlyerTypeRow::type);
  return row == std::end(FLYER_ROWS) ? nullptr : row;
}

std::span<const FlyerTypeRow> flyer_type_rows() { return FLYER_ROWS; }

ecs::CommonMoverComponentTopology flyer_topology(const FlyerTypeRow& row) {
  const auto& c = row.components;
  return {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11], c[12], c[13], c[14]};
}

// Craft get zero probe distances, other flyers 512 ahead and 256 to the side; only the divisor
// comes from the row itself.
ecs::SubDSteeringDescriptor flyer_steering(const FlyerTypeRow& row) {
  const std::int16_t forward = row.is_craft() ? 0 : 512;
  const std::int16_t lateral = row.is_craft() ? 0 : 256;
  return {.steering_divisor_raw = row.steering_divisor,
          .couple_yaw_into_roll_raw = 1,
          .enable_pitch_steering_raw = 0,
          .forward_probe_raw = forward,
          .lateral_probe_raw = lateral,
          .classifier_flags = 0,
          .reserved_at_0x0b = 0};
}

namespace {

// The order here is free, since each table is stored at the index of its own enum value. The
// length is not: it sizes that store, so the enum values must stay below the number of entries.
constexpr FlyerSubGTable FLYER_TABLES[] = {FlyerSubGTable::Type14, FlyerSubGTable::Type15, FlyerSubGTable::Type39,
                                           FlyerSubGTable::Type41, FlyerSubGTable::Craft,  FlyerSubGTable::Type87,
                                           FlyerSubGTable::Type108};

ecs::SubGDescriptor flyer_table_bytes(FlyerSubGTable table) {
  ecs::SubGDescriptor d;
  const FlyerTableWords words = flyer_table_words(table);
  // Copies in the machine's own byte order, which sub_g_table_word shares, so a word reads back
  // unchanged.
  for (std::size_t i = 0; i < words.size(); ++i) std::memcpy(d.bytes.data() + 4 * i, &words[i], 4);
  return d;
}

}  // namespace

const ecs::SubGDescriptor& flyer_sub_g_descriptor(FlyerSubGTable table) {
  // Every flyer's frame checks its type's table: lay each out once.
  static const std::array<ecs::SubGDescriptor, std::size(FLYER_TABLES)> laid_out = [] {
    std::array<ecs::SubGDescriptor, std::size(FLYER_TABLES)> all{};
    for (const FlyerSubGTable t : FLYER_TABLES) all[static_cast<std::size_t>(t)] = flyer_table_bytes(t);
    return all;
  }();
  return laid_out[static_cast<std::size_t>(table)];
}

// The word index is not checked against the descriptor's size. The copy avoids reading an integer
// through a byte pointer that may be unaligned.
std::int32_t sub_g_table_word(const ecs::SubGDescriptor& table, std::size_t word) {
  std::int32_t v = 0;
  std::memcpy(&v, table.bytes.data() + 4 * word, sizeof v);
  return v;
}

// Keeps only the low half of word 3: for type 14, 100 and not the 71 above it. A half of 0x8000 or
// more would come out negative.
std::int16_t sub_g_base_target_speed(const ecs::SubGDescriptor& table) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(sub_g_table_word(table, 3))));
}

}  // namespace qel_game::intro2_flyers
