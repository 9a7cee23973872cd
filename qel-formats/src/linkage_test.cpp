/*
 * Tests the section 14 descriptor table and the lists and radar projection tables read from it.
 * Payloads come from ByteWriter or LinkageWriter; error cases start from a payload that would pass
 * and use patch to overwrite single descriptor words, so that the expected message can be tied to
 * one change. The parse helper covers payloads whose descriptors must decode, while the checks on
 * lists and grids happen later, in sprite_dependencies and radar_projection_tables.
 */
#include "qel_formats/linkage.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/linkage_writer.hpp"

namespace qel_formats::linkage::linkage_test {
namespace {

using testkit::ByteWriter;
using testkit::LinkageWriter;

// The default of 0 leaves the record count to be derived from the pointers of descriptor 0.
LinkageTable parse(const std::vector<std::uint8_t>& payload, std::uint32_t declared = 0) {
  auto t = parse_linkage(payload, declared);
  EXPECT_TRUE(t) << t.error().to_string();
  return t ? std::move(*t) : LinkageTable{};
}

// A 300-byte payload whose descriptor 0 holds the given pointers.
std::vector<std::uint8_t> with_pointers(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  // The type and 12 zero bytes fill the first 16 bytes, which puts the pointers at 16, 20 and 24.
  // A payload of 300 bytes has room for 300 / 28 = 10 descriptors.
  return ByteWriter().u32(2).zeros(12).u32(a).u32(b).u32(c).zeros(300 - 28).bytes();
}

// Writes v in little-endian order; descriptor 1, word 3 begins at 28 + 12 = 40. An offset outside
// the payload throws through at().
void patch(std::vector<std::uint8_t>& payload, std::size_t descriptor, std::size_t word, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k)
    payload.at(descriptor * 28 + word * 4 + k) = static_cast<std::uint8_t>(v >> (8 * k));
}

TEST(Linkage, DescriptorCount) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
    std::uint32_t declared;
    std::size_t count;
  };
  // With nothing declared, the smallest nonzero pointer inside the payload decides: 84 / 28 = 3,
  // and 56 / 28 = 2 once 400 is ignored. 90 is no multiple of 28, so all 10 that fit are read. A
  // declared 20 is cut to the same 10.
  const Case cases[] = {
      {"first array at 84", with_pointers(84, 92, 96), 0, 3},
      {"pointers past the payload do not count", with_pointers(400, 0, 56), 0, 2},
      {"a first array off the descriptor grid", with_pointers(0, 0, 90), 0, 10},
      {"no pointer", with_pointers(0, 0, 0), 0, 10},
      {"a declared count is taken", with_pointers(84, 92, 96), 2, 2},
      {"but never past the payload", with_pointers(84, 92, 96), 20, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.payload, c.declared).records.size(), c.count) << c.what;

  auto table = parse(with_pointers(84, 92, 96));
  EXPECT_EQ(table.records[0], (LinkageDescriptor{2, 0, 0, 0, 84, 92, 96}));
  EXPECT_EQ(table.data.size(), 300u);

  // One byte less than a single descriptor.
  auto short_payload = parse_linkage(std::vector<std::uint8_t>(27), 0);
  ASSERT_FALSE(short_payload);
  EXPECT_EQ(short_payload.error().to_string(), "Section 14 error: section 14 data too short");
}

TEST(Linkage, AHandedOverPayloadBecomesTheTablesData) {
  std::vector<std::uint8_t> payload = with_pointers(84, 92, 96);
  // Copied before the move, as the payload's contents cannot be relied on afterwards.
  const std::vector<std::uint8_t> original = payload;
  auto table = parse_linkage(std::move(payload), 0);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->data, original);
  EXPECT_EQ(table->records, parse(original).records);

  // A payload that fails stays with the caller.
  std::vector<std::uint8_t> short_payload(27, 3);
  // std::move is only a cast here: the vector is emptied only if parse_linkage takes it, which
  // happens after the descriptors were read.
  EXPECT_FALSE(parse_linkage(std::move(short_payload), 0));
  EXPECT_EQ(short_payload, std::vector<std::uint8_t>(27, 3));
}

TEST(Linkage, SpriteDependencies) {
  // The list is looked up by descriptor type, so grid records in the same table do not hide it.
  auto table = parse(LinkageWriter().radar_projection(4, 4).sprite_dependencies({7, 8, 9}).section().payload);
  EXPECT_EQ(table.sprite_dependencies(), (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_FALSE(parse(LinkageWriter().radar_projection(4, 4).section().payload).sprite_dependencies());

  struct Case {
    const char* what;
    std::size_t word;
    std::uint32_t value;
  };
  // The words are the entry count, the stride and the payload pointer. 10001 is one more than the
  // largest list accepted. The table itself still parses in each case; only the list is refused.
  const Case cases[] = {{"10001 entries", 2, 10001}, {"stride 2", 3, 2}, {"list past the end", 6, 290}};
  for (const auto& c : cases) {
    auto payload = LinkageWriter().sprite_dependencies({1, 2, 3}).section().payload;
    patch(payload, 0, c.word, c.value);
    EXPECT_FALSE(parse(payload).sprite_dependencies()) << c.what;
  }
}

TEST(RadarProjection, TablesFromTheFirstThreeRecords) {
  auto payload = LinkageWriter().radar_projection(64, 48).sprite_dependencies({1}).section().payload;
  auto tables = parse(payload).radar_projection_tables();
  ASSERT_TRUE(tables) << tables.error().to_string();
  EXPECT_EQ(tables->width, 64u);
  EXPECT_EQ(tables->height, 48u);
  EXPECT_EQ(tables->shade.size(), 64u * 48);
  // The mask and the coordinates have half the shade's width and height: 32 * 24 = 768 entries.
  EXPECT_EQ(tables->mask.size(), 32u * 24);
  ASSERT_EQ(tables->coordinates.size(), 768u);
  // Entry 33 is column 1 of row 1 in a grid 32 wide. Its values pair up as (2,2), (3,2), (2,3) and
  // (3,3), the shade cells at twice its position.
  EXPECT_EQ(tables->coordinates[33], (radar_projection::CoordinateEntry{2, 2, 3, 2, 2, 3, 3, 3}));
}

// A case may break more than one rule, so its text also fixes which check reports first. Moving
// the coordinate payload to 168, for example, makes it cover 168..232, which includes the mask's
// dimensions as well as its payload, and the payload overlap is the one expected.
TEST(RadarProjection, RecordErrors) {
  struct Case {
    std::size_t descriptor;
    std::size_t word;  // 0 type, 1 values, 2 entries, 3 stride, 4-6 dimensions, defaults and payload pointers
    std::uint32_t value;
    const char* text;
  };
  // The grids of a 4 × 4 shade, 84 bytes of descriptors, then the regions:
  // shade dimensions 84, defaults 92, payload 96..112; coordinate dimensions 112,
  // defaults 120, payload 152..216; mask dimensions 216, defaults 224, payload 228..232.
  const Case cases[] = {
      {1, 3, 8,
       "radar coordinate record 1 has descriptor shape type=2, values=8, stride=8; expected type=2, values=8, "
       "stride=16"},
      {0, 0, 1,
       "radar shade record 0 has descriptor shape type=1, values=1, stride=1; expected type=2, values=1, stride=1"},
      {0, 4, 86, "radar shade record 0 dimensions pointer 86 is not 4-byte aligned"},
      {0, 4, 0xfffffffc, "radar shade record 0 dimensions range overflows"},
      {2, 5, 232, "radar mask record 2 defaults range 232..236 exceeds 232 bytes"},
      {0, 6, 97, "radar shade record 0 payload pointer 97 is not 4-byte aligned"},
      {2, 4, 0x10, "radar mask record 2 dimensions pointer 16 aliases the 84-byte descriptor array"},
      {1, 6, 0x40, "radar coordinate record 1 payload pointer 64 aliases the 84-byte descriptor array"},
      {0, 5, 88, "radar shade record 0 dimensions/defaults/payload regions overlap"},
      {1, 6, 120, "radar coordinate record 1 dimensions/defaults/payload regions overlap"},
      {0, 2, 9, "radar shade record 0 declares 9 entries for 4x4 dimensions"},
      {2, 6, 232, "radar mask record 2 payload range 232..236 exceeds 232 bytes"},
      {0, 6, 152, "radar projection payloads 0 and 1 overlap"},
      {0, 6, 216, "radar projection payloads 0 and 2 overlap"},
      {1, 6, 168, "radar projection payloads 1 and 2 overlap"},
  };
  for (const auto& c : cases) {
    auto payload = LinkageWriter().radar_projection(4, 4).section().payload;
    // The offsets in the cases are absolute, so they hold only for this exact layout.
    ASSERT_EQ(payload.size(), 232u);
    patch(payload, c.descriptor, c.word, c.value);
    // Changing the dimensions pointer of descriptor 0 also affects the derived record count. 86 is
    // off the 28-byte grid, so 232 / 28 = 8 descriptors are read, which still covers the three
    // needed.
    auto tables = parse(payload).radar_projection_tables();
    ASSERT_FALSE(tables) << c.text;
    EXPECT_EQ(tables.error().to_string(), std::string("Section 14 error: ") + c.text);
  }
}

TEST(RadarProjection, DimensionErrors) {
  // Each grid's data matches its own dimensions, so only a rule about the shade size or between
  // the grids can fail.
  auto grids = [](std::uint32_t w, std::uint32_t h, std::uint32_t cw, std::uint32_t ch, std::uint32_t mw,
                  std::uint32_t mh) {
    return LinkageWriter()
        .grid(w, h, 1, 1, std::vector<std::uint8_t>(std::size_t{w} * h))
        .grid(cw, ch, 8, 16, std::vector<std::uint8_t>(std::size_t{cw} * ch * 16))
        .grid(mw, mh, 1, 1, std::vector<std::uint8_t>(std::size_t{mw} * mh));
  };
  struct Case {
    LinkageWriter writer;
    std::string text;
  };
  // In the 63x48 case the other grids are 31x24, the rounded-down half, so it is the odd width
  // that is reported.
  const Case cases[] = {
      {LinkageWriter().grid(4, 2, 1, 1, std::vector<std::uint8_t>(8)).grid(2, 1, 8, 16, std::vector<std::uint8_t>(32)),
       "radar projection requires at least 3 linkage records, found 2"},
      {grids(63, 48, 31, 24, 31, 24), "radar shade dimensions must be even, found 63x48"},
      {grids(64, 48, 32, 24, 31, 24), "radar mask dimensions 31x24 do not match half shade dimensions 32x24"},
      {grids(64, 48, 32, 23, 32, 24), "radar coordinate dimensions 32x23 do not match half shade dimensions 32x24"},
  };
  for (const auto& c : cases) {
    auto tables = parse(c.writer.section().payload).radar_projection_tables();
    ASSERT_FALSE(tables) << c.text;
    EXPECT_EQ(tables.error().to_string(), "Section 14 error: " + c.text);
  }

  // Zero dimensions: the entry count 0 matches, the check comes first.
  auto payload = LinkageWriter().radar_projection(4, 2).section().payload;
  // The shade dimensions follow three 28-byte descriptors, at 84. The width 4 fits in its low
  // byte, so clearing that byte makes it 0.
  payload[84] = 0;  // shade width
  patch(payload, 0, 2, 0);
  auto tables = parse(payload).radar_projection_tables();
  ASSERT_FALSE(tables);
  EXPECT_EQ(tables.error().to_string(), "Section 14 error: radar shade record 0 has zero dimensions 0x2");
}

}  // namespace
}  // namespace qel_formats::linkage::linkage_test
