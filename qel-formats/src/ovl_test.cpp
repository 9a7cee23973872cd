/*
 * Feeds byte buffers built in memory to the marker scan, the overlay parse and the bounds-checked
 * reads. The well-formed cases check that marker offsets, header values and payload bounds agree
 * with the layout that was written. The failing cases separate two kinds of error: a wrong number
 * of markers gives a format error naming the count, while fifteen markers with the last header
 * value cut off give a truncation error with exact offsets. The two small builders make the
 * shortest inputs for those failures.
 */
#include "qel_formats/ovl.hpp"

#include <gtest/gtest.h>

#include "testkit/byte_writer.hpp"
#include "testkit/ovl_writer.hpp"

namespace qel_formats::ovl::ovl_test {
namespace {

using testkit::ByteWriter;
using testkit::OvlWriter;

// Gives n sections of eight bytes each with no payload, so marker k lies at 8 * k and the buffer
// ends right after the last header value.
std::vector<std::uint8_t> markers(std::size_t n) {
  ByteWriter w;
  for (std::size_t i = 0; i < n; ++i) w.text("abcd").u32(static_cast<std::uint32_t>(i));
  return std::move(w).bytes();
}

// One byte follows the added marker, so its four-byte header value cannot be read in full.
std::vector<std::uint8_t> with_bare_marker(std::vector<std::uint8_t> bytes) {
  bytes.insert(bytes.end(), {'a', 'b', 'c', 'd', 0xee});
  return bytes;
}

TEST(OvlFile, ParsesFifteenSectionsInFileOrder) {
  auto bytes = OvlWriter()
                   .section(0, 7, {1, 2, 3, 4})
                   .section(10, 0x11223344, {9, 8, 7})
                   .section(14, 2, {5})
                   .bytes();
  auto file = OvlFile::parse(bytes);
  ASSERT_TRUE(file) << file.error().to_string();
  ASSERT_EQ(file->sections.size(), 15u);
  // Sections lie back to back: each takes 8 bytes for marker and header value plus its payload.
  // Section 0 holds four bytes, so section 1 must start at 12.
  std::size_t offset = 0;
  for (std::size_t k = 0; k < 15; ++k) {
    const auto& s = file->sections[k];
    EXPECT_EQ(s.index, k);
    EXPECT_EQ(s.marker_offset, offset);
    offset += 8 + s.data.size();
  }
  EXPECT_EQ(file->sections[0].header_value, 7u);
  EXPECT_EQ(file->sections[0].data, (std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(file->sections[10].header_value, 0x11223344u);
  EXPECT_EQ(file->sections[10].data, (std::vector<std::uint8_t>{9, 8, 7}));
  EXPECT_TRUE(file->sections[13].data.empty());
  EXPECT_EQ(file->sections[14].data, (std::vector<std::uint8_t>{5}));
}

TEST(OvlFile, WrongMarkerCountsAreFormatErrors) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  // The 64 bytes of 0x61 are all 'a', so the scan gets a candidate at each position it looks at
  // and must reject every one by comparing four bytes.
  const Case cases[] = {
      {{}, "OVL format error: expected 15 'abcd' markers, found 0"},
      {{'a', 'b', 'c'}, "OVL format error: expected 15 'abcd' markers, found 0"},
      {std::vector<std::uint8_t>(64, 0x61), "OVL format error: expected 15 'abcd' markers, found 0"},
      {markers(14), "OVL format error: expected 15 'abcd' markers, found 14"},
      {markers(16), "OVL format error: expected 15 'abcd' markers, found 16"},
      // "abcd" inside a payload is a sixteenth marker.
      {OvlWriter().raw_markers().section(4, 0, {'x', 'a', 'b', 'c', 'd'}).bytes(),
       "OVL format error: expected 15 'abcd' markers, found 16"},
      // A last marker without its header value: the count is reported first.
      {with_bare_marker(markers(13)), "OVL format error: expected 15 'abcd' markers, found 14"},
      {with_bare_marker(markers(15)), "OVL format error: expected 15 'abcd' markers, found 16"},
  };
  for (const auto& c : cases) {
    auto file = OvlFile::parse(c.bytes);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().as<QelError::OvlFormat>(), nullptr);
    EXPECT_EQ(file.error().to_string(), c.text);
  }
}

TEST(OvlFile, MarkersFourBytesApartLeaveTheFirstPayloadEmpty) {
  ByteWriter w;
  // The markers lie at 0 and 4. Section 0's payload would begin at 8 but must end at 4, so the
  // parse copies nothing instead of forming a reversed range.
  w.text("abcd").text("abcd").u32(5);  // section 0's header value is section 1's marker
  for (int i = 2; i < 15; ++i) w.text("abcd").u32(0);
  auto file = OvlFile::parse(w.bytes());
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(file->sections[0].header_value, MARKER);
  EXPECT_TRUE(file->sections[0].data.empty());
  EXPECT_EQ(file->sections[1].marker_offset, 4u);
  EXPECT_EQ(file->sections[1].header_value, 5u);
}

TEST(OvlFile, LastMarkerWithoutItsHeaderIsTruncated) {
  // Fourteen whole sections take 112 bytes, and the fifteenth marker follows at m = 112. The count
  // is then right, so the error concerns the header value at 116, of which 0 to 3 bytes are there.
  for (std::size_t have = 0; have < 4; ++have) {
    auto bytes = markers(14);
    const std::size_t m = bytes.size();
    ByteWriter tail;
    tail.text("abcd").fill(have, 0xee);
    bytes.insert(bytes.end(), tail.bytes().begin(), tail.bytes().end());
    auto file = OvlFile::parse(bytes);
    ASSERT_FALSE(file);
    const auto* t = file.error().as<QelError::Truncated>();
    ASSERT_NE(t, nullptr) << file.error().to_string();
    EXPECT_EQ(t->offset, m + 4);
    EXPECT_EQ(t->need, 4u);
    EXPECT_EQ(t->have, have);
  }
}

TEST(OvlFile, BytesBeforeTheFirstMarkerAreIgnored) {
  // The prefix ends in "abc" right before the first real marker. The candidate at 2 fails on its
  // fourth byte, and the scan must still find the marker at 5. Section 1 then starts at 5 + 8 + 1
  // = 14.
  auto bytes = OvlWriter().prefix({'x', 'y', 'a', 'b', 'c'}).section(0, 3, {1}).bytes();
  auto file = OvlFile::parse(bytes);
  ASSERT_TRUE(file) << file.error().to_string();
  EXPECT_EQ(file->sections[0].marker_offset, 5u);
  EXPECT_EQ(file->sections[0].header_value, 3u);
  EXPECT_EQ(file->sections[0].data, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(file->sections[1].marker_offset, 14u);
}

TEST(OvlFile, ScanFindsOverlappingCandidatesOnce) {
  // The 'a' at 0 fails, and moving on by a single byte finds the marker at 1. The search resumes
  // at 5, which matches too. From 9 on only "abc" is left, too short for a marker.
  const std::string text = "aabcdabcdabc";
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  EXPECT_EQ(scan_markers(bytes), (std::vector<std::size_t>{1, 5}));
}

TEST(OvlReaders, BoundsChecked) {
  const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(read_u32(bytes, 0).value(), 0x04030201u);
  EXPECT_EQ(read_u32(bytes, 1).value(), 0x05040302u);
  EXPECT_EQ(read_u16(bytes, 3).value(), 0x0504u);

  struct Case {
    bool wide;
    std::size_t offset;
    std::size_t need;
    std::size_t have;
  };
  // An offset at or past the end reports zero bytes available. The offsets near SIZE_MAX guard
  // against a check that adds first: SIZE_MAX + 4 wraps to 3, which would look as if it lay inside
  // the five bytes.
  const Case cases[] = {
      {true, 2, 4, 3},  {true, 5, 4, 0},  {true, 99, 4, 0},  {true, SIZE_MAX, 4, 0},
      {false, 4, 2, 1}, {false, 5, 2, 0}, {false, SIZE_MAX - 1, 2, 0},
  };
  for (const auto& c : cases) {
    // Each case has to fail, because error() may only be called on a result that holds no value.
    auto error = c.wide ? read_u32(bytes, c.offset).error() : read_u16(bytes, c.offset).error();
    const auto* t = error.as<QelError::Truncated>();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->offset, c.offset);
    EXPECT_EQ(t->need, c.need);
    EXPECT_EQ(t->have, c.have);
  }
}

TEST(OvlFile, SectionNames) {
  EXPECT_EQ(section_name(0), "fixup_data");
  EXPECT_EQ(section_name(7), "color_palettes");
  EXPECT_EQ(section_name(14), "linkage");
}

}  // namespace
}  // namespace qel_formats::ovl::ovl_test
