/*
 * Builds PRELOAD.DAT images from tables and small overlays and checks how they are split. The main
 * concern is damage: one bad overlay must not disturb its neighbours, their numbering or their
 * offsets, and its error must be kept. A last test covers the fixup table parser from the system
 * header.
 */
#include "qel_formats/preload.hpp"

#include <gtest/gtest.h>

#include "qel_formats/system.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"

namespace qel_formats::preload::preload_test {
namespace {

using testkit::ByteWriter;
using testkit::OvlWriter;
using testkit::PreloadWriter;

// The tag is the single payload byte of section 2, so a test can tell which overlay it got back.
std::vector<std::uint8_t> overlay(std::uint8_t tag) { return OvlWriter().section(2, 1, {tag}).bytes(); }

// An overlay whose last marker has only two bytes of its header value left.
std::vector<std::uint8_t> cut_overlay() {
  auto bytes = overlay(0x33);
  bytes.resize(bytes.size() - 3);
  return bytes;
}

TEST(PreloadDat, TooSmallForItsTables) {
  // One byte less than 15 * 53 * 4 = 3180.
  auto dat = PreloadDat::parse(std::vector<std::uint8_t>(3179));
  ASSERT_FALSE(dat);
  EXPECT_EQ(dat.error().to_string(), "OVL format error: PRELOAD.DAT too small: 3179 bytes, need at least 3180");
}

TEST(PreloadDat, TablesOnly) {
  auto bytes = PreloadWriter().entry(0, 0, -5).entry(3, 17, 0x12345678).linkage_count(52, 9).bytes();
  ASSERT_EQ(bytes.size(), 3180u);
  auto dat = PreloadDat::parse(bytes);
  ASSERT_TRUE(dat) << dat.error().to_string();
  ASSERT_EQ(dat->tables.size(), 15u);
  for (const auto& table : dat->tables) EXPECT_EQ(table.size(), 53u);
  EXPECT_EQ(dat->tables[0][0], -5);
  EXPECT_EQ(dat->tables[3][17], 0x12345678);
  EXPECT_TRUE(dat->embedded_ovls.empty());
  EXPECT_TRUE(dat->dropped_ovls.empty());
  EXPECT_EQ(dat->count(52), 9);
  // 52 is the last valid number; 53 and SIZE_MAX must give 0 without indexing the table.
  EXPECT_EQ(dat->count(53), 0);
  EXPECT_EQ(dat->count(SIZE_MAX), 0);
}

TEST(PreloadDat, FewerThanFifteenMarkersGiveNoOverlay) {
  ByteWriter tail;
  // 14 / 15 rounds down to zero slices, so the tail shows up neither as an overlay nor as a
  // dropped one.
  for (int i = 0; i < 14; ++i) tail.text("abcd").u32(0);
  auto bytes = PreloadWriter().bytes();
  bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
  auto dat = PreloadDat::parse(bytes);
  ASSERT_TRUE(dat);
  EXPECT_TRUE(dat->embedded_ovls.empty());
  EXPECT_TRUE(dat->dropped_ovls.empty());
}

TEST(PreloadDat, DamagedOverlayIsDroppedAndKeptAside) {
  PreloadWriter w;
  std::vector<std::size_t> starts;
  std::size_t at = PreloadWriter::kTableBytes;
  for (std::uint8_t n = 0; n < 7; ++n) {
    auto bytes = n == 2 ? cut_overlay() : overlay(n);
    // The start is noted before the size is added, so starts[n] is the file offset of overlay n,
    // the cut one included.
    starts.push_back(at);
    at += bytes.size();
    w.overlay(std::move(bytes));
  }
  auto dat = PreloadDat::parse(w.bytes());
  ASSERT_TRUE(dat);

  std::vector<std::size_t> indices;
  for (const auto& e : dat->embedded_ovls) {
    indices.push_back(e.index);
    // The index still counts the dropped slice, so it can look up starts directly; a position in
    // embedded_ovls would be off by one after overlay 1.
    EXPECT_EQ(e.offset, starts[e.index]);
    EXPECT_EQ(e.ovl.sections[0].marker_offset, 0u);  // relative to the overlay's start
    EXPECT_EQ(e.ovl.sections[2].data, (std::vector<std::uint8_t>{static_cast<std::uint8_t>(e.index)}));
  }
  EXPECT_EQ(indices, (std::vector<std::size_t>{0, 1, 3, 4, 5, 6}));

  ASSERT_EQ(dat->dropped_ovls.size(), 1u);
  const auto& dropped = dat->dropped_ovls[0];
  EXPECT_EQ(dropped.index, 2u);
  EXPECT_EQ(dropped.offset, starts[2]);
  // A slice runs up to the first marker of the next one, so its length is the distance between the
  // two starts.
  EXPECT_EQ(dropped.length, starts[3] - starts[2]);
  // The cut leaves all fifteen markers in place, so the count passes and the missing header bytes
  // are what gets reported.
  EXPECT_NE(dropped.error.as<QelError::Truncated>(), nullptr) << dropped.error.to_string();
}

TEST(PreloadDat, SurplusMarkersSpoilTheLastOverlay) {
  PreloadWriter w;
  for (std::uint8_t n = 0; n < 7; ++n) w.overlay(overlay(n));
  auto bytes = w.bytes();
  ByteWriter extra;
  // 106 / 15 still gives 7 slices. The last begins at marker 90 and runs to the end of the file,
  // so it holds 16 markers and fails alone.
  extra.text("abcd").u32(0);  // 106 markers
  bytes.insert(bytes.end(), extra.bytes().begin(), extra.bytes().end());

  auto dat = PreloadDat::parse(bytes);
  ASSERT_TRUE(dat);
  EXPECT_EQ(dat->embedded_ovls.size(), 6u);
  ASSERT_EQ(dat->dropped_ovls.size(), 1u);
  EXPECT_EQ(dat->dropped_ovls[0].index, 6u);
  EXPECT_EQ(dat->dropped_ovls[0].error.to_string(), "OVL format error: expected 15 'abcd' markers, found 16");
}

TEST(FixupTable, OneEntryPerWholeWord) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::vector<std::uint32_t> entries;
  };
  // Entries are little-endian words, and up to three leftover bytes are ignored.
  const Case cases[] = {
      {{}, {}},
      {{1, 2, 3}, {}},
      {{1, 0, 0, 0, 0xff, 0xff, 0xff}, {1}},
      {{1, 0, 0, 0, 0x78, 0x56, 0x34, 0x12}, {1, 0x12345678}},
  };
  for (const auto& c : cases) EXPECT_EQ(system::parse_fixup_table(c.payload).entries, c.entries);
}

}  // namespace
}  // namespace qel_formats::preload::preload_test
