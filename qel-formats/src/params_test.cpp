/*
 * Checks the record table, display mode and fog parsers on payloads written word by word or by the
 * test writers. The record tests cover the three things that shape a list: its stored offsets, the
 * end of the payload and the shared copy budget. The error tests compare whole messages, so they
 * also fix which check answers first when a payload breaks more than one rule.
 */
#include "qel_formats/params.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/params_writer.hpp"
#include "testkit/strings_writer.hpp"

namespace qel_formats::params::params_test {
namespace {

using testkit::ParamsWriter;

TEST(Params, RecordsWithTheirLists) {
  ParamsWriter::Record first;
  first.words[0] = 11;
  first.palette = {{1, 2, 3, 4}, {5, 6, 7, 8}};
  first.values = {100, 200};
  ParamsWriter::Record second;
  second.words[13] = 0xdeadbeef;
  auto table = parse_params(ParamsWriter().record(first).record(second).section().payload);
  ASSERT_TRUE(table) << table.error().to_string();
  ASSERT_EQ(table->records.size(), 2u);
  const ParamRecord& r = table->records[0];
  EXPECT_EQ(r.words[0], 11u);
  EXPECT_EQ(r.words[2], 2u);
  // Two records of 64 bytes come first, so the earliest list can start at 128.
  EXPECT_EQ(r.words[14], 128u);
  EXPECT_EQ(r.palette, (std::vector<std::array<std::uint16_t, 4>>{{1, 2, 3, 4}, {5, 6, 7, 8}}));
  EXPECT_EQ(r.values, (std::vector<std::uint32_t>{100, 200}));
  EXPECT_EQ(table->records[1].words[13], 0xdeadbeefu);
  EXPECT_TRUE(table->records[1].palette.empty());
}

TEST(Params, ListsAndRecordsStopAtThePayloadEnd) {
  // palette_ptr 128 with a 150-byte payload: two records. The first names five
  // palette items at 128, of which two fit (128 + 16 <= 150 < 128 + 24).
  testkit::ByteWriter w;
  // The first 12 bytes and 44 zeros bring the writer to byte 56, where words 14 and 15 hold the
  // list offsets 128 and 140. The zeros for the second record end at 128, and 22 filler bytes make
  // 150. The two lists overlap, which the parser allows.
  w.u32(0).u32(0).u32(5).zeros(44).u32(128).u32(140).zeros(64).fill(22, 1);
  auto table = parse_params(w.bytes());
  ASSERT_TRUE(table) << table.error().to_string();
  ASSERT_EQ(table->records.size(), 2u);
  EXPECT_EQ(table->records[0].palette.size(), 2u);
  EXPECT_EQ(table->records[0].values.size(), 2u);  // 140 + 8 <= 150 < 140 + 12
}

TEST(Params, SharedListsCannotMultiplyTheCopies) {
  // Every record names the same large lists.
  constexpr std::size_t kRecords = 2000, kItems = 4000;
  testkit::ByteWriter w;
  // The table takes 2000 * 64 = 128000 bytes and the lists start right behind it. The payload is
  // 160000 bytes in all, yet copying both lists for each record would take 2000 * (32000 + 16000)
  // = 96 million bytes.
  const std::uint32_t lists = kRecords * 64;
  for (std::size_t i = 0; i < kRecords; ++i) w.u32(0).u32(0).u32(kItems).zeros(44).u32(lists).u32(lists).zeros(0);
  w.zeros(kItems * 8);
  auto table = parse_params(w.bytes());
  ASSERT_TRUE(table);
  std::size_t copied = 0;
  for (const auto& r : table->records) copied += r.palette.size() * 8 + r.values.size() * 4;
  // The first palette needs 32000 bytes, so it must come through whole. The limit below works out
  // at 705536 bytes, far under the unrestricted total.
  EXPECT_EQ(table->records[0].palette.size(), kItems);
  EXPECT_LE(copied, 4 * w.size() + 64 * 1024);
}

TEST(Params, SectionErrors) {
  using testkit::ByteWriter;
  struct Case {
    std::vector<std::uint8_t> payload;
    const char* text;
  };
  // 96 lies inside its 160-byte payload, so only the multiple-of-64 rule can refuse it. 0xABCD
  // breaks that rule and also points past the end, which shows that the divisibility check runs
  // before the size check. 128 passes it and fails only against the 100 bytes present.
  const Case cases[] = {
      {std::vector<std::uint8_t>(63), "Section 4 error: section 4 data too short"},
      {ByteWriter().zeros(56).u32(96).zeros(100).bytes(), "Section 4 error: invalid palette_ptr: 0x60"},
      {ByteWriter().zeros(64).bytes(), "Section 4 error: invalid palette_ptr: 0x0"},
      {ByteWriter().zeros(56).u32(0xABCD).zeros(4).bytes(), "Section 4 error: invalid palette_ptr: 0xABCD"},
      {ByteWriter().zeros(56).u32(128).zeros(40).bytes(), "Section 4 error: record count exceeds section size"},
  };
  for (const auto& c : cases) {
    auto table = parse_params(c.payload);
    ASSERT_FALSE(table) << c.text;
    EXPECT_EQ(table.error().to_string(), c.text);
  }
}

TEST(DisplayModesAndFog, WholeRecordsOnly) {
  auto modes = testkit::display_modes_section({{640, 480, 16, 1, 0}, {800, 600, 16, 2, 1}}).payload;
  // Nineteen extra bytes are one short of a third mode. The fog payload below likewise gets three
  // bytes, one short of a third value.
  modes.resize(modes.size() + 19, 0xff);
  EXPECT_EQ(parse_display_modes(modes).value(), (std::vector<DisplayMode>{{640, 480, 16, 1, 0}, {800, 600, 16, 2, 1}}));
  auto fog = testkit::u32_section({7, 8}).payload;
  fog.resize(11, 0xff);
  EXPECT_EQ(parse_fog_gradient(fog).value(), (std::vector<std::uint32_t>{7, 8}));

  EXPECT_EQ(parse_display_modes(std::vector<std::uint8_t>(19)).error().to_string(),
            "Section 5 error: section 5 data too short");
  EXPECT_EQ(parse_fog_gradient(std::vector<std::uint8_t>(3)).error().to_string(),
            "Section 6 error: section 6 data too short");
}

}  // namespace
}  // namespace qel_formats::params::params_test
