#include "qel_game/setup/validation/structure.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testkit/byte_writer.hpp"
#include "testkit/installation_writer.hpp"
#include "testkit/ovl_writer.hpp"
#include "testkit/preload_writer.hpp"
#include "testkit/process.hpp"

namespace qel_game::setup::validation {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string outcome(const std::expected<void, std::string>& checked) { return checked ? "pass" : checked.error(); }

// An overlay whose linkage section (14) holds `linkage`, with a matching header.
Bytes overlay_with_linkage(Bytes linkage) {
  const auto size = static_cast<std::uint32_t>(linkage.size());
  return testkit::OvlWriter().section(14, size, std::move(linkage)).bytes();
}

TEST(ReadAsset, ReadsBoundedRegularFilesOnly) {
  testkit::TempDir dir;
  testkit::write_file(dir / "f", {7, 8});
  EXPECT_EQ(read_asset(dir / "f"), (Bytes{7, 8}));
  EXPECT_EQ(read_asset(dir.path()).error(), dir.path().native() + " is not a bounded game-data file");
  EXPECT_EQ(read_asset(dir / "none").error(),
            fmt::format("Cannot read {}: {}", (dir / "none").native(),
                        std::make_error_code(std::errc::no_such_file_or_directory).message()));

  // Sparse files: the limit is exact, and a larger file is refused before reading.
  fs::resize_file(dir / "f", kGameFileSizeLimit + 1);
  EXPECT_EQ(read_asset(dir / "f").error(), (dir / "f").native() + " is not a bounded game-data file");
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
  const Case cases[] = {
      {"three bytes", {'a', 'b', 'c'}, 0, "OVL does not begin with its section marker"},
      {"wrong first marker", testkit::ByteWriter().text("abce").zeros(8).bytes(), 0,
       "OVL does not begin with its section marker"},
      {"empty sections", testkit::minimal_overlay(), 0, "pass"},
      {"fourteen markers", [] {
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
  for (const auto& c : cases) EXPECT_EQ(outcome(validate_overlay(c.bytes, c.expected, 3)), c.result) << c.what;
}

// PRELOAD.DAT with seven embedded overlays, built from the given ones.
Bytes preload_of(const std::vector<Bytes>& overlays, Bytes tail = {}) {
  testkit::PreloadWriter w;
  for (const Bytes& o : overlays) w.overlay(o);
  Bytes bytes = w.bytes();
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return bytes;
}

std::vector<Bytes> seven_overlays() { return std::vector<Bytes>(7, testkit::minimal_overlay()); }

TEST(ValidatePreload, SevenIntactOverlaysAndNothingElse) {
  auto with_gap = seven_overlays();
  with_gap[2].push_back(0);  // beyond what overlay 2's last section declares
  auto declared_short = seven_overlays();
  declared_short[6] = testkit::OvlWriter().section(14, 0, {0, 0}).bytes();
  auto truncated = seven_overlays();
  truncated[4] = testkit::OvlWriter().section(14, 9, {1, 2}).bytes();
  auto six = seven_overlays();
  six.pop_back();
  auto broken_inside = seven_overlays();
  broken_inside[1] = testkit::OvlWriter().section(0, 1, {}).bytes();

  struct Case {
    const char* what;
    Bytes bytes;
    std::string result;
  };
  const Case cases[] = {
      {"minimal", preload_of(seven_overlays()), "pass"},
      {"zeros after the seventh", preload_of(seven_overlays(), {0, 0, 0}), "pass"},
      {"a byte after the seventh", preload_of(seven_overlays(), {0, 1, 0}),
       "Unexpected data outside PRELOAD's seven overlay boundaries"},
      {"too small", Bytes(3179), "OVL format error: PRELOAD.DAT too small: 3179 bytes, need at least 3180"},
      {"six overlays", preload_of(six), "PRELOAD must contain exactly seven intact overlays (found 6, 90 section markers)"},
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
  leading.insert(leading.begin() + 3180, {0, 0, 0, 0});
  EXPECT_EQ(validate_preload(leading).error(), "Unexpected data before PRELOAD's first overlay");
}

TEST(ValidatePreload, EmbeddedOverlaysAreCheckedAgainstTheirSlots) {
  // Slot 5 is the fifth embedded overlay's (index 4); table 14 declares its count.
  testkit::PreloadWriter w;
  for (int i = 0; i < 7; ++i) w.overlay(i == 4 ? overlay_with_linkage(Bytes(28)) : testkit::minimal_overlay());
  EXPECT_EQ(validate_preload(w.bytes()).error(),
            "Embedded overlay 4: PRELOAD declares no Section-14 records but data is present");
  w.linkage_count(4, 1);  // slot 4 belongs to overlay 3, not 4
  EXPECT_FALSE(validate_preload(w.bytes()));
  w.linkage_count(4, 0).linkage_count(5, 2);
  EXPECT_EQ(validate_preload(w.bytes()).error(), "Embedded overlay 4: Section-14 descriptor array is truncated");
}

}  // namespace
}  // namespace qel_game::setup::validation
