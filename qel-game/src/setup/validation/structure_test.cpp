/*
 * Drives the file reader and both validators with small files built in memory or in a temporary
 * directory, comparing the messages as well as the verdicts. Most tests are tables in which a row
 * spoils one property, so that the earlier checks pass and the intended one answers. The helpers
 * layer up: raw linkage bytes go into an overlay, and overlays go into a PRELOAD.DAT. Changing the
 * order of the checks in the validators can therefore change which message a row gets.
 */
#include "qel_game/setup/validation/structure.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testkit/byte_writer.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/linkage_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"

namespace qel_game::setup::validation::structure_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Folds success and failure into one string, so a table can hold either in the same column.
std::string outcome(const std::expected<void, std::string>& checked) { return checked ? "pass" : checked.error(); }

// An overlay whose linkage section (14) holds `linkage`, with a matching header.
Bytes overlay_with_linkage(Bytes linkage) {
  // The size is taken before `linkage` is moved away; a header that disagreed would fail the
  // length check before any linkage rule was reached.
  const auto size = static_cast<std::uint32_t>(linkage.size());
  return testkit::OvlWriter().section(14, size, std::move(linkage)).bytes();
}

TEST(ReadAsset, ReadsBoundedRegularFilesOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir / "f", {7, 8});
  EXPECT_EQ(read_asset(dir / "f"), (Bytes{7, 8}));
  EXPECT_EQ(read_asset(dir.path()).error(), dir.path().native() + " is not a bounded game-data file");
  // A pipe without a writer would block an ordinary open for reading, so this also shows that
  // `read_asset` returns instead of waiting.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_asset(dir / "pipe").error(), (dir / "pipe").native() + " is not a bounded game-data file");
  EXPECT_EQ(read_asset(dir / "none").error(),
            fmt::format("Cannot read {}: {}", (dir / "none").native(),
                        std::make_error_code(std::errc::no_such_file_or_directory).message()));

  // Sparse files: the limit is exact, and a larger file is refused before reading.
  fs::resize_file(dir / "f", kGameFileSizeLimit + 1);
  // One byte over the limit is enough for refusal.
  EXPECT_EQ(read_asset(dir / "f").error(), (dir / "f").native() + " is not a bounded game-data file");
  // Shrinking the same file by that byte puts it exactly at the limit, which is still accepted.
  fs::resize_file(dir / "f", kGameFileSizeLimit);
  EXPECT_EQ(read_asset(dir / "f")->size(), kGameFileSizeLimit);
}

TEST(ValidateOverlay, ContainerAndSectionLengths) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::uint32_t expected;
    std::string result;
  };
  // The rows follow the order of the checks: first marker, marker count, section lengths, then the
  // linkage section against the declared count. The 55-byte row is one byte short of two 28-byte
  // descriptors.
  const Case cases[] = {
      {"three bytes", {'a', 'b', 'c'}, 0, "OVL does not begin with its section marker"},
      {"wrong first marker", testkit::ByteWriter().text("abce").zeros(8).bytes(), 0,
       "OVL does not begin with its section marker"},
      {"empty sections", testkit::minimal_overlay(), 0, "pass"},
      {"fourteen markers",
       [] {
         Bytes b = testkit::minimal_overlay();
         b.resize(b.size() - 8);
         return b;
       }(),
       0, "OVL format error: expected 15 'abcd' markers, found 14"},
      {"section 1 header", testkit::OvlWriter().section(1, 5, {1, 2, 3}).bytes(), 0,
       "Section 1 declares 5 bytes but contains 3"},
      {"section 3 is not checked", testkit::OvlWriter().section(3, 5, {1, 2, 3}).bytes(), 0, "pass"},
      {"section 14 header", testkit::OvlWriter().section(14, 0, {1}).bytes(), 0,
       "Section 14 declares 0 bytes but contains 1"},
      {"linkage without records", overlay_with_linkage(Bytes(28)), 0,
       "PRELOAD declares no Section-14 records but data is present"},
      {"descriptor array short", overlay_with_linkage(Bytes(55)), 2, "Section-14 descriptor array is truncated"},
  };
  // The radar slot is passed throughout, yet no row needs radar tables: a count of zero ends the
  // check early, and the one row with a count fails at the descriptor array.
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_overlay(c.bytes, c.expected, 3)), c.result) << c.what;
}

using Words = std::array<std::uint32_t, 7>;  // kind, w1, w2, w3, then the region offsets

// Section 14 written word by word: the descriptors, then `trailing`.
Bytes raw_linkage(const std::vector<Words>& descriptors, const Bytes& trailing) {
  // No value is checked or adjusted here, which lets the rows hold offsets and sizes that
  // contradict each other. Seven words make 28 bytes, so with one descriptor `trailing` starts at
  // offset 28.
  testkit::ByteWriter w;
  for (const Words& d : descriptors)
    for (std::uint32_t v : d) w.u32(v);
  w.bytes(trailing);
  return std::move(w).bytes();
}

// Takes only the section's bytes; the record count has to be given separately in the table row.
Bytes written_linkage(const testkit::LinkageWriter& writer) { return writer.section().payload; }

TEST(ValidateOverlay, LinkageRecordsAndTheirRegions) {
  // Eight bytes of dimensions, four for one default value and six for the entries fill offsets 28
  // to 46. The grid rows point into this layout and change one word at a time: six entries of two
  // bytes at 40 would end at 52, past the section.
  const Bytes dims_2x3 = testkit::ByteWriter().u32(2).u32(3).zeros(4 + 6).bytes();  // A at 28, B at 36, C at 40
  struct Case {
    const char* what;
    Bytes linkage;
    std::optional<std::uint32_t> slot;
    std::string result;  // a prefix of the message
    std::uint32_t count = 1;
  };
  // Kind 9 is neither a sprite list nor a grid, so those rows test the pointer range alone: 28 and
  // 32 pass, while 27 and 33 fail. The same small grid passes for slot 4 and fails for slot 3,
  // which shows that the slot alone calls for radar tables. In the row of 2^32 cells the empty
  // regions sit at the section's end and fit, leaving the dimensions to be refused.
  const Case cases[] = {
      {"sprite list", written_linkage(testkit::LinkageWriter().sprite_dependencies({4, 5, 6})), 7, "pass"},
      {"grid", written_linkage(testkit::LinkageWriter().grid(2, 3, 2, 4, Bytes(24))), 7, "pass"},
      {"radar tables", written_linkage(testkit::LinkageWriter().radar_projection(8, 8)), 3, "pass", 3},
      {"radar tables missing", written_linkage(testkit::LinkageWriter().grid(2, 2, 1, 1, Bytes(4))), 3, "Section 14"},
      {"not a radar slot", written_linkage(testkit::LinkageWriter().grid(2, 2, 1, 1, Bytes(4))), 4, "pass"},
      {"region at the array's end", raw_linkage({{9, 0, 0, 0, 28, 0, 0}}, Bytes(4)), 7, "pass"},
      {"region at the section's end", raw_linkage({{9, 0, 0, 0, 0, 32, 0}}, Bytes(4)), 7, "pass"},
      {"region inside the array", raw_linkage({{9, 0, 0, 0, 27, 0, 0}}, Bytes(4)), 7,
       "Section-14 region pointer 27 is outside trailing data"},
      {"region past the end", raw_linkage({{9, 0, 0, 0, 0, 0, 33}}, Bytes(4)), 7,
       "Section-14 region pointer 33 is outside trailing data"},
      {"sprite entry size", raw_linkage({{1, 1, 0, 2, 0, 0, 28}}, Bytes(4)), 7, "Invalid sprite dependency descriptor"},
      {"sprite w1", raw_linkage({{1, 0, 0, 4, 0, 0, 28}}, Bytes(4)), 7, "Invalid sprite dependency descriptor"},
      {"sprite list past the end", raw_linkage({{1, 1, 2, 4, 0, 0, 28}}, Bytes(4)), 7,
       "Sprite dependency list is incomplete"},
      {"sprite list too long to read", raw_linkage({{1, 1, 10001, 4, 0, 0, 28}}, Bytes(40004)), 7,
       "Sprite dependency list is incomplete"},
      {"grid without dimensions", raw_linkage({{2, 1, 6, 1, 0, 36, 40}}, dims_2x3), 7,
       "Section-14 grid region is incomplete"},
      {"grid entries past the end", raw_linkage({{2, 1, 6, 2, 28, 36, 40}}, dims_2x3), 7,
       "Section-14 grid region is incomplete"},
      {"grid entry product past 64 bits", raw_linkage({{2, 1, 0xffffffff, 0xffffffff, 28, 36, 40}}, dims_2x3), 7,
       "Section-14 grid region is incomplete"},
      {"grid entry count", raw_linkage({{2, 1, 5, 1, 28, 36, 40}}, dims_2x3), 7,
       "Section-14 grid dimensions disagree with its entry count"},
      {"grid of 2^32 cells",
       raw_linkage({{2, 0, 0, 1, 28, 36, 36}}, testkit::ByteWriter().u32(65536).u32(65536).bytes()), 7,
       "Section-14 grid dimensions disagree with its entry count"},
  };
  for (const auto& c : cases) {
    const std::string result = outcome(validate_overlay(overlay_with_linkage(c.linkage), c.count, c.slot));
    // Comparing a prefix lets the radar row fix only the start of a message that comes from the
    // linkage parser.
    EXPECT_TRUE(result.starts_with(c.result)) << c.what << ": " << result;
  }
}

// PRELOAD.DAT with seven embedded overlays, built from the given ones.
Bytes preload_of(const std::vector<Bytes>& overlays, Bytes tail = {}) {
  // Overlays are embedded in the order given, so an index in `overlays` is the index in the
  // validator's messages. `tail` lands directly behind the last one.
  testkit::PreloadWriter w;
  for (const Bytes& o : overlays) w.overlay(o);
  Bytes bytes = w.bytes();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

// Seven separate copies, so a test can spoil one and leave the others intact.
std::vector<Bytes> seven_overlays() { return std::vector<Bytes>(7, testkit::minimal_overlay()); }

TEST(ValidatePreload, SevenIntactOverlaysAndNothingElse) {
  auto with_gap = seven_overlays();
  with_gap[2].push_back(0);  // beyond what overlay 2's last section declares
  auto declared_short = seven_overlays();
  // The last overlay declares nothing for section 14 but holds two zeros. They count as padding
  // after the file's last overlay, so this passes where the gap after overlay 2 does not.
  declared_short[6] = testkit::OvlWriter().section(14, 0, {0, 0}).bytes();
  auto truncated = seven_overlays();
  // Nine bytes are declared and two are there, which puts the declared end seven bytes into
  // overlay 5.
  truncated[4] = testkit::OvlWriter().section(14, 9, {1, 2}).bytes();
  auto six = seven_overlays();
  six.pop_back();
  auto broken_inside = seven_overlays();
  // The fault lies in section 0, so the overlay's boundaries still agree and the message comes
  // from `validate_overlay`, with the overlay's index put in front.
  broken_inside[1] = testkit::OvlWriter().section(0, 1, {}).bytes();

  struct Case {
    const char* what;
    Bytes bytes;
    std::string result;
  };
  // Six overlays bring 6 * 15 = 90 markers. The stray marker makes 106 instead of 105, and the
  // parser then reports six overlays, so both numbers in the message are fixed here.
  const Case cases[] = {
      {"minimal", preload_of(seven_overlays()), "pass"},
      {"zeros after the seventh", preload_of(seven_overlays(), {0, 0, 0}), "pass"},
      {"a byte after the seventh", preload_of(seven_overlays(), {0, 1, 0}),
       "Unexpected data outside PRELOAD's seven overlay boundaries"},
      {"too small", Bytes(3179), "OVL format error: PRELOAD.DAT too small: 3179 bytes, need at least 3180"},
      {"six overlays", preload_of(six),
       "PRELOAD must contain exactly seven intact overlays (found 6, 90 section markers)"},
      {"an extra marker", preload_of(seven_overlays(), testkit::ByteWriter().text("xabcd").bytes()),
       "PRELOAD must contain exactly seven intact overlays (found 6, 106 section markers)"},
      {"gap between overlays", preload_of(with_gap), "Unexpected data outside PRELOAD's seven overlay boundaries"},
      {"zeros beyond the seventh's declared end", preload_of(declared_short), "pass"},
      {"declared past the next overlay", preload_of(truncated), "Embedded overlay 4 has a truncated final section"},
      {"embedded overlay broken", preload_of(broken_inside),
       "Embedded overlay 1: Section 0 declares 1 bytes but contains 0"},
  };
  for (const auto& c : cases) {
    auto parsed = validate_preload(c.bytes);
    EXPECT_EQ(parsed ? std::string("pass") : parsed.error(), c.result) << c.what;
  }

  Bytes leading = preload_of(seven_overlays());
  // Four zeros at the end of the 3180-byte tables shift the overlays without changing their number
  // or their markers, so only the check of the first overlay's offset can notice.
  leading.insert(leading.begin() + 3180, {0, 0, 0, 0});
  EXPECT_EQ(validate_preload(leading).error(), "Unexpected data before PRELOAD's first overlay");
}

TEST(ValidatePreload, EmbeddedOverlaysAreCheckedAgainstTheirSlots) {
  // Slot 5 is the fifth embedded overlay's (index 4); table 14 declares its count.
  testkit::PreloadWriter w;
  // Overlay 4 carries 28 bytes, the size of one descriptor, while its slot still declares no
  // records.
  for (int i = 0; i < 7; ++i) w.overlay(i == 4 ? overlay_with_linkage(Bytes(28)) : testkit::minimal_overlay());
  EXPECT_EQ(validate_preload(w.bytes()).error(),
            "Embedded overlay 4: PRELOAD declares no Section-14 records but data is present");
  // The count now goes to overlay 3, whose linkage section is empty, and overlay 4 still has none
  // declared. Either is enough to fail, so only the failure is tested.
  w.linkage_count(4, 1);  // slot 4 belongs to overlay 3, not 4
  EXPECT_FALSE(validate_preload(w.bytes()));
  // Two records need 56 bytes and overlay 4 has 28. The changed message proves that its count is
  // read from slot 5; slot 4 is reset first, or overlay 3 would fail before it.
  w.linkage_count(4, 0).linkage_count(5, 2);
  EXPECT_EQ(validate_preload(w.bytes()).error(), "Embedded overlay 4: Section-14 descriptor array is truncated");
}

}  // namespace
}  // namespace qel_game::setup::validation::structure_test
