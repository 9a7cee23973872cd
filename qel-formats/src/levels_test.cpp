/*
 * Checks the section 13 level descriptor decoder against payloads built in memory. Tests of field
 * values set up a LevelDescWriter, pass its payload through the local parse helper and compare the
 * decoded fields, or hand the descriptor on to draw_settings, sea_settings or spawn_fields. Tests
 * of cut, shared or malformed tables call parse_level_descriptor directly on bytes they lay out or
 * patch themselves, because exact offsets matter there. Those layouts rest on a 208-byte header,
 * one 4-byte pointer per spawn, 68-byte spawn records, and item lists made of a 24-byte head and
 * 28-byte items.
 */
#include "qel_formats/levels.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/levels_writer.hpp"

namespace qel_formats::levels::levels_test {
namespace {

using testkit::LevelDescWriter;
using Spawn = LevelDescWriter::Spawn;

// A failed parse is recorded without ending the test, since a helper that returns a value cannot
// use ASSERT. The caller then gets an empty descriptor, so tests assert the size of a list before
// they index it.
LevelDescriptor parse(const LevelDescWriter& w) {
  auto d = parse_level_descriptor(w.section().payload);
  EXPECT_TRUE(d) << d.error().to_string();
  return d ? std::move(*d) : LevelDescriptor{};
}

// One repeated byte makes each item recognisable, so a list read from a wrong offset or in a wrong
// order compares unequal.
std::array<std::uint8_t, 28> item(std::uint8_t v) {
  std::array<std::uint8_t, 28> i{};
  i.fill(v);
  return i;
}

TEST(LevelDescriptor, HeaderValues) {
  LevelDescWriter w("Sample World");
  // Fields are little-endian: the word at 0x48 is the low half of the 64-bit value and 0x4c the
  // high half, while 0x04030201 at 0x54 is stored as the bytes 1, 2, 3, 4.
  w.header_u32(0x48, 0x11223344).header_u32(0x4c, 0x55667788).header_u32(0x54, 0x04030201);
  // One word covers two 16-bit fields here: 0xaaaa lands at 0x58 and 0xbbbb at 0x5a.
  w.header_u32(0x58, 0xbbbbaaaa).header_u32(0x88, 99).header_u32(0xcc, 5);
  std::array<std::uint8_t, 32> campaign{};
  // Marking the last of the 32 bytes shows that a record is copied to its full width.
  campaign[31] = 3;
  w.campaign_record(campaign).campaign_record({});
  LevelDescriptor d = parse(w);
  EXPECT_EQ(d.name, "Sample World");
  EXPECT_EQ(d.u64_at_0x48, 0x5566778811223344u);
  EXPECT_EQ(d.u32_at_0x54, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(d.u16_at_0x58, 0xaaaa);
  EXPECT_EQ(d.u16_at_0x5a, 0xbbbb);
  EXPECT_EQ(d.u32_at_0x88, 99u);
  EXPECT_EQ(d.header[0xcc], 5);
  EXPECT_EQ(d.sub_count, 0u);
  EXPECT_EQ(d.campaign_record_count, 2u);
  ASSERT_EQ(d.campaign_records.size(), 2u);
  EXPECT_EQ(d.campaign_records[0][31], 3);
}

TEST(LevelDescriptor, DrawSettings) {
  const LevelDescriptor d = parse(LevelDescWriter("L").draw_settings(65400, 0x40000000, 7, 45, 0xfffe));
  EXPECT_EQ(draw_settings(d), (DrawSettings{65400, 0x40000000, 7, 45, 0xfffe}));
  // A level written without draw settings must decode to the same values as a default-constructed
  // DrawSettings.
  EXPECT_EQ(draw_settings(parse(LevelDescWriter("L"))), DrawSettings{});
}

TEST(LevelDescriptor, Names) {
  struct Case {
    std::vector<std::uint8_t> field;
    std::string name;
  };
  // Fills the whole 64-byte field and leaves no room for a NUL, so the name has to end at the
  // field's edge.
  const std::vector<std::uint8_t> letters(64, 'K');
  // In the second case the NUL ends the name and the x behind it is dropped. The third expected
  // name is split into two literals because B is a hex digit and would otherwise be taken into the
  // escape before it.
  const Case cases[] = {
      {letters, std::string(64, 'K')},
      {{' ', '\t', 'W', 'o', 'r', 'l', 'd', ' ', 0, 'x'}, "World"},
      {{'A', 0xff, 'B'},
       "A\xEF\xBF\xBD"
       "B"},
      {{0xc3, 0xa9, 't', 0xc3}, "\xC3\xA9t\xEF\xBF\xBD"},            // a cut sequence at the end is one U+FFFD
      {{0xe2, 0x80, 'x'}, "\xEF\xBF\xBDx"},                          // so is a cut sequence in the middle
      {{0xc2, 0xa0, 'a', 0xe3, 0x80, 0x80}, "a"},                    // no-break space and ideographic space are trimmed
      {{0xed, 0xa0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate is three bad bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(LevelDescWriter("").name_bytes(c.field)).name, c.name);
  }
}

TEST(LevelDescriptor, SpawnRecords) {
  Spawn a;
  a.u32_at(0x04, 17).u32_at(0x10, 3).u16_at(0x20, 0x5000).u16_at(0x22, 0x0100).u16_at(0x24, 0x3c00);
  a.u32_at(0x28, 1).u32_at(0x2c, 2).u32_at(0x30, 3).u32_at(0x34, 4).u32_at(0x38, 5);
  a.record[0x08] = 8;
  // This is the top byte of the word at 0x38, set to 5 above, so that word reads back as
  // 0x3b000005. It is also the last byte of the raw copy: 0x14 + 39 = 0x3b.
  a.record[0x3b] = 0x3b;
  a.items = {item(1), item(2)};
  a.items_head[0] = 0x99;
  Spawn b;
  b.block = std::array<std::uint8_t, 88>{};
  b.block->fill(0x42);
  LevelDescriptor d = parse(LevelDescWriter("L").spawn(a).spawn(b));
  ASSERT_EQ(d.entities.size(), 2u);
  const EntitySpawn& s = d.entities[0];
  EXPECT_EQ(s.index, 0u);
  EXPECT_EQ(s.u32_at_0x04, 17u);
  EXPECT_EQ(s.bytes_at_0x08[0], 8);
  EXPECT_EQ(s.u32_at_0x10, 3u);
  EXPECT_EQ(s.u16_at_0x20, 0x5000);
  EXPECT_EQ(s.u16_at_0x22, 0x0100);
  EXPECT_EQ(s.u16_at_0x24, 0x3c00);
  // The raw bytes start at 0x14, so index 12 is the low byte of the value 0x5000 at 0x20, which is
  // 0.
  EXPECT_EQ(s.raw_at_0x14[0x20 - 0x14], 0x00);
  EXPECT_EQ(s.raw_at_0x14[39], 0x3b);
  EXPECT_EQ(s.u32_at_0x28, 1u);
  EXPECT_EQ(s.u32_at_0x38, 0x3b000005u);
  EXPECT_TRUE(s.has_item_offset);
  EXPECT_FALSE(s.has_block_offset);
  EXPECT_EQ(s.item_count, 2u);
  ASSERT_TRUE(s.item_list);
  EXPECT_EQ(s.item_list->items_head[0], 0x99);
  EXPECT_EQ(s.item_list->items, (std::vector<std::array<std::uint8_t, 28>>{item(1), item(2)}));
  EXPECT_FALSE(s.block);

  const EntitySpawn& t = d.entities[1];
  EXPECT_EQ(t.index, 1u);
  EXPECT_FALSE(t.item_list);
  EXPECT_EQ(t.item_count, 0u);
  EXPECT_TRUE(t.has_block_offset);
  ASSERT_TRUE(t.block);
  // The block is 88 bytes long, so index 87 proves that it was read to its end.
  EXPECT_EQ((*t.block)[87], 0x42);
}

TEST(LevelDescriptor, ItemListLimits) {
  struct Case {
    const char* what;
    std::size_t count;
    bool list;
    std::uint32_t item_count;
  };
  // A list over the limit also reports a count of 0, unlike a list that is merely cut off, which
  // keeps its declared count.
  const Case cases[] = {{"999 items are read", 999, true, 999}, {"1000 items give no list", 1000, false, 0}};
  for (const auto& c : cases) {
    Spawn s;
    s.items = std::vector<std::array<std::uint8_t, 28>>(c.count, item(7));
    LevelDescriptor d = parse(LevelDescWriter("L").spawn(s));
    ASSERT_EQ(d.entities.size(), 1u);
    EXPECT_EQ(d.entities[0].item_list.has_value(), c.list) << c.what;
    EXPECT_EQ(d.entities[0].item_count, c.item_count) << c.what;
    if (c.list) {
      EXPECT_EQ(d.entities[0].item_list->items.size(), c.count) << c.what;
    }
  }
}

TEST(LevelDescriptor, ItemOffsetFallsBackBehindTheHead) {
  // An item offset whose items do not fit: the items are taken behind the head.
  Spawn s;
  s.items = {item(5)};
  auto payload = LevelDescWriter("L").spawn(s).section().payload;
  // Header, one spawn pointer and one record put the list at 280. With a 24-byte head and one item
  // the payload ends at 332.
  const std::size_t list_at = 208 + 4 + 68;
  ASSERT_EQ(payload.size(), list_at + 24 + 28);
  payload[list_at + 20] = 0x40;  // item offset 0x140: 320 + 28 passes the payload's 332 bytes
  payload[list_at + 21] = 0x01;
  auto d = parse_level_descriptor(payload).value();
  ASSERT_TRUE(d.entities[0].item_list);
  // The fallback position is 280 + 24 = 304, and 304 + 28 = 332 just fits. Without the payload's
  // last byte even this position fails.
  EXPECT_EQ(d.entities[0].item_list->items[0], item(5));
  // Truncating into the items drops the list but keeps the count.
  payload.resize(payload.size() - 1);
  d = parse_level_descriptor(payload).value();
  EXPECT_FALSE(d.entities[0].item_list);
  EXPECT_EQ(d.entities[0].item_count, 1u);
}

TEST(LevelDescriptor, CutSpawnTable) {
  // sub_count 3 in 216 bytes: two pointers fit. The first points 10 bytes
  // before the end (a blank record), the second at 0 (a record over the header).
  testkit::ByteWriter w;
  // The count 3 sits at 200 and the pointers start at 208, so only those at 208 and 212 lie within
  // the 216 bytes. The descriptor still reports the declared 3.
  w.zeros(0xc8).u32(3).u32(0).u32(206).u32(0);
  auto d = parse_level_descriptor(w.bytes()).value();
  ASSERT_EQ(d.entities.size(), 2u);
  EXPECT_EQ(d.entities[0].index, 0u);
  EXPECT_EQ(d.entities[0].u32_at_0x04, 0u);
  EXPECT_FALSE(d.entities[0].has_item_offset);
  EXPECT_EQ(d.entities[1].index, 1u);
  EXPECT_EQ(d.sub_count, 3u);
}

TEST(LevelDescriptor, SharedItemListsCannotMultiplyTheCopies) {
  // A thousand spawn pointers at one record whose list holds 999 items.
  constexpr std::uint32_t kRecordAt = 208 + 4000, kListAt = kRecordAt + 68;
  testkit::ByteWriter w;
  w.zeros(0xc8).u32(1000).u32(0);
  for (int i = 0; i < 1000; ++i) w.u32(kRecordAt);
  w.zeros(0x3c).u32(kListAt).u32(0);
  w.zeros(16).u32(999).u32(0);
  for (int i = 0; i < 999; ++i) w.bytes(item(1));

  auto d = parse_level_descriptor(w.bytes()).value();
  ASSERT_EQ(d.entities.size(), 1000u);
  std::size_t copied = 0;
  for (const auto& e : d.entities) {
    EXPECT_EQ(e.item_count, 999u);
    if (e.item_list) copied += 24 + e.item_list->items.size() * 28;
  }
  EXPECT_TRUE(d.entities[0].item_list);
  // The payload has 32272 bytes, so the bound is 194624. One copy of the list takes 24 + 999 * 28
  // = 27996 bytes: at most six copies stay under it, where a thousand would need about 28 MB.
  // Spawns beyond the budget lose the list but keep the count.
  EXPECT_LE(copied, 4 * w.size() + 64 * 1024);
}

TEST(LevelDescriptor, GroundResponseSelectors) {
  struct Case {
    std::array<std::uint32_t, 8> words;
    std::array<std::uint8_t, 8> bytes;
    std::uint8_t water;
  };
  // Only the low byte of a word counts: 0x107 gives 7. In the third case a first word of 2 is
  // packed as 3, yet the water selector still returns 2.
  const Case cases[] = {
      {{7, 3, 4, 5, 6, 8, 9, 10}, {7, 3, 4, 5, 6, 8, 9, 10}, 7},
      {{0x107, 3, 4, 5, 6, 8, 9, 10}, {7, 3, 4, 5, 6, 8, 9, 10}, 7},
      {{2, 3, 4, 5, 6, 8, 9, 10}, {3, 3, 4, 5, 6, 8, 9, 10}, 2},
      {{0, 0x1ff, 0, 0, 0, 0, 0, 0x280}, {0xff, 0xff, 0, 0, 0, 0, 0, 0x80}, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t packed = 0;
    // Selector i occupies bits 8i to 8i + 7, so the first case packs to 0x0A09080605040307.
    for (std::size_t i = 0; i < 8; ++i) packed |= std::uint64_t{c.bytes[i]} << (8 * i);
    const auto descriptor = parse(LevelDescWriter("L").selectors(c.words));
    EXPECT_EQ(descriptor.ground_response_selectors(), packed);
    EXPECT_EQ(descriptor.water_response_selector(), c.water);
  }
}

TEST(LevelDescriptor, SectionErrors) {
  using testkit::ByteWriter;
  struct Case {
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  // Builds a bare 208-byte header with the campaign count at 0x64, the campaign offset at 0x68 and
  // the spawn count at 0xc8.
  auto counts = [](std::uint32_t subs, std::uint32_t campaign, std::uint32_t campaign_at) {
    ByteWriter w;
    w.zeros(0x64).u32(campaign).u32(campaign_at).zeros(0xc8 - 0x6c).u32(subs).u32(0);
    return std::move(w).bytes();
  };
  auto with_pointers = [](std::vector<std::uint8_t> b, std::size_t n) {
    b.resize(b.size() + 4 * n, 0);
    return b;
  };
  // Each payload sits just past a limit, apart from the fourth: campaign offset 0 is refused
  // although two 32-byte records would fit there. In the last, 200 + 32 = 232 passes the end at
  // 208.
  const Case cases[] = {
      {std::vector<std::uint8_t>(207), "Section 13 error: section 13 too short: 207 bytes, need 208"},
      {counts(1001, 0, 0), "Section 13 error: unreasonable counts: sub_count=1001, campaign_record_count=0"},
      {counts(0, 1001, 0), "Section 13 error: unreasonable counts: sub_count=0, campaign_record_count=1001"},
      {counts(0, 2, 0), "Section 13 error: campaign record array out of bounds: offset=0, count=2, data_len=208"},
      {counts(0, 1, 200), "Section 13 error: campaign record array out of bounds: offset=200, count=1, data_len=208"},
  };
  for (const auto& c : cases) {
    auto d = parse_level_descriptor(c.payload);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().to_string(), c.text);
  }
  // The largest accepted values: 1000 spawns, whose zero pointers all lead to the header, and a
  // campaign record that ends exactly at 176 + 32 = 208.
  EXPECT_EQ(parse_level_descriptor(with_pointers(counts(1000, 0, 0), 1000)).value().entities.size(), 1000u);
  EXPECT_EQ(parse_level_descriptor(counts(0, 1, 176)).value().campaign_records.size(), 1u);
}

}  // namespace
}  // namespace qel_formats::levels::levels_test

namespace qel_formats::levels::levels_test {
namespace {

TEST(LevelDescriptor, SpawnFieldsByMeaning) {
  LevelDescWriter w("Fields");
  Spawn s;
  // The spawn index needs more than 32 bits, and y is negative, so a truncated or unsigned read
  // shows up.
  s.entity_type(47)
      .spawn_index(0x1'0000'0005)
      .models({302, 0, 7, 0xFFFFFFFF})
      .position(0x5000, -12, 0x3C00)
      .pose(0x2CCC, 2, 0xFFFF)
      .initializer_word(9)
      .variant_word(0x11223344)
      .subtype(63)
      .override_flags({1, 0, 1});
  w.spawn(s).spawn(Spawn{}.entity_type(6));
  // The same spawn is written again with one item, so entities 0 and 2 differ only in having an
  // override list.
  s.items = std::vector<std::array<std::uint8_t, 28>>(1);
  w.spawn(s);
  const LevelDescriptor d = parse(w);
  ASSERT_EQ(d.entities.size(), 3u);
  const SpawnFields f = spawn_fields(d.entities[0]);
  EXPECT_EQ(f, (SpawnFields{.entity_type = 47,
                            .spawn_index = 0x1'0000'0005,
                            .model_overrides = {302, 0, 7, 0xFFFFFFFF},
                            .x = 0x5000,
                            .y = -12,
                            .z = 0x3C00,
                            .pose = {0x2CCC, 2, 0xFFFF},
                            .initializer_word = 9,
                            .variant_word = 0x11223344,
                            .subtype = 63,
                            .override_flags = {1, 0, 1},
                            .has_override_list = false}));
  // x takes the low 16 bits, y the next 16 and z the 16 above: -12 becomes 0xFFF4 and must not
  // spread its sign into z.
  EXPECT_EQ(f.packed_position(), 0x3C00'FFF4'5000u);
  EXPECT_FALSE(f.plain());
  EXPECT_TRUE(spawn_fields(d.entities[1]).plain());
  EXPECT_TRUE(spawn_fields(d.entities[2]).has_override_list);
}

TEST(LevelDescriptor, SeaSettings) {
  LevelDescWriter w("Sea");
  // Switches are decoded as booleans, so the stored 5 reads as true.
  w.sea(2, {100, 0x7FFF0000}, {3, 0, 0xFFFF}, {0, 5});
  EXPECT_EQ(
      sea_settings(parse(w)),
      (SeaSettings{
          .wave_mode = 2, .wave_words = {100, 0x7FFF0000}, .amplitudes = {3, 0, 0xFFFF}, .switches = {false, true}}));
  EXPECT_EQ(sea_settings(parse(LevelDescWriter("Calm"))), SeaSettings{});
}

}  // namespace
}  // namespace qel_formats::levels::levels_test
