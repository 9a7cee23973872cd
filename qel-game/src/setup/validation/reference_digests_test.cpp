/*
 * Checks how files are matched against reference rows and how the outcome is filed. Most tests
 * build a small ReferenceSet from documents written here, because the built-in ones hold no rows
 * to match. Expected digests come from the same digest function that the observed bytes go
 * through, so these tests cover the matching and not the digest algorithm.
 */
#include "qel_game/setup/validation/reference_digests.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/setup/validation/digest.hpp"

namespace qel_game::setup::validation::reference_digests_test {
namespace {

const std::vector<std::uint8_t> kRetail = {1, 2, 3, 4};
const std::vector<std::uint8_t> kPressing = {1, 2, 3};  // one byte shorter, as the CD's copy of some files is

std::string document(std::string_view rows) {
  return fmt::format(R"({{"version": 1, "source": "test", "files": [{}]}})", rows);
}

// Size and digest are both taken from `bytes`, so a row always agrees with its content.
std::string row(std::string_view path, const std::vector<std::uint8_t>& bytes) {
  return fmt::format(R"({{"path": "{}", "bytes": {}, "sha256": "{}"}})", path, bytes.size(), digest(bytes));
}

// Two documents that agree on one overlay and differ on PRELOAD.DAT.
ReferenceSet references() {
  const std::string first = document(row("PRELOAD.DAT", kRetail) + ", " + row("Overlay/0X0XX.OVL", kRetail));
  const std::string second = document(row("PRELOAD.DAT", kPressing) + ", " + row("Overlay/0X0XX.OVL", kRetail));
  // Only views of the two strings, which is enough: the set keeps strings of its own and outlives
  // them.
  const std::string_view documents[] = {first, second};
  return ReferenceSet::from_documents(documents);
}

// Four rows go in and the equal overlay rows merge, leaving three. The two PRELOAD.DAT rows differ
// in size and digest, so both stay.
TEST(ReferenceSet, MergesEqualRowsOfBothDocuments) { EXPECT_EQ(references().size(), 3u); }

TEST(ReferenceSet, TheBuiltInDocumentsParseAndHoldNoRows) {
  // The first release's digests are not part of this project.
  EXPECT_EQ(reference_documents().size(), 2u);
  EXPECT_EQ(ReferenceSet::built_in().size(), 0u);
}

TEST(ReferenceSet, ABrokenDocumentIsAFatalStop) {
  // Valid JSON without the required `source`, so it is the shape check that fails.
  const std::string_view documents[] = {R"({"version": 1, "files": []})"};
  try {
    ReferenceSet::from_documents(documents);
    FAIL() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_TRUE(std::string_view(stop.what()).starts_with("compiled retail fingerprint manifest must be valid"))
        << stop.what();
  }
}

TEST(ObserveReferenceChecksum, RecognisesOnlyTheExactPathSizeAndDigest) {
  const ReferenceSet set = references();
  struct Case {
    std::string_view relative;
    std::vector<std::uint8_t> bytes;
    bool verified;
  };
  // A match needs path, size and digest from one and the same row. Each refused case breaks at
  // least one of them, as with {1, 2, 4, 4}, which has the right path and size but another digest.
  const Case cases[] = {
      {"PRELOAD.DAT", kRetail, true},
      {"preload.dat", kPressing, true},  // the other document's variant, any ASCII case
      {"Overlay/0x0xx.ovl", kRetail, true},
      {"PRELOAD.DAT", {1, 2, 4, 4}, false},    // right size, other digest
      {"Overlay/0X1XX.OVL", kRetail, false},   // right content under another path
      {"PRELOAD.DAT", {}, false},              // no row has size 0
      {"Overlay\\0X0XX.OVL", kRetail, false},  // separators are not changed
      {"PRELOAD.DAT", {1, 2, 3, 4, 5}, false},
  };
  for (const auto& c : cases) {
    ReferenceObservations seen;
    // No such file is needed: the content is passed in, and the path only labels the result.
    observe_reference_checksum(c.relative, "/disk/file", c.bytes, seen, set);
    EXPECT_EQ(seen.verified_paths.size(), c.verified ? 1u : 0u) << c.relative;
    ASSERT_EQ(seen.unrecognised.size(), c.verified ? 0u : 1u) << c.relative;
    if (!c.verified) {
      EXPECT_EQ(seen.unrecognised[0].second, Path("/disk/file"));
    }
  }
}

// The same two files are observed twice. The verified path is stored once, while the unrecognised
// file is listed each time, with its relative path lowered and its file path spelled as given.
TEST(ObserveReferenceChecksum, VerifiedPathsAreASetUnrecognisedFilesAList) {
  const ReferenceSet set = references();
  ReferenceObservations seen;
  for (int i = 0; i < 2; ++i) {
    observe_reference_checksum("PRELOAD.DAT", "/a/PRELOAD.DAT", kRetail, seen, set);
    observe_reference_checksum("Overlay/0X1XX.OVL", "/a/Overlay/0x1xx.ovl", kRetail, seen, set);
  }
  EXPECT_EQ(seen.verified_paths, (std::unordered_set<std::string>{"preload.dat"}));
  const std::pair<std::string, Path> unknown{"overlay/0x1xx.ovl", "/a/Overlay/0x1xx.ovl"};
  EXPECT_EQ(seen.unrecognised, (std::vector{unknown, unknown}));
}

TEST(ObserveReferenceChecksum, OnlyAsciiLettersFold) {
  // In UTF-8 the capital is c3 89 and the small letter c3 a9. Folding leaves both bytes alone, so
  // the first observation finds no row; the second differs from the row only in ASCII letters and
  // is verified.
  const std::string doc = document(row("Overlay/\xc3\x89.OVL", kRetail));  // "É"
  const std::string_view documents[] = {doc};
  const ReferenceSet set = ReferenceSet::from_documents(documents);
  ReferenceObservations seen;
  observe_reference_checksum("overlay/\xc3\xa9.ovl", "f", kRetail, seen, set);  // "é"
  observe_reference_checksum("OVERLAY/\xc3\x89.ovl", "f", kRetail, seen, set);
  EXPECT_EQ(seen.verified_paths, (std::unordered_set<std::string>{"overlay/\xc3\x89.ovl"}));
  EXPECT_EQ(seen.unrecognised.size(), 1u);
}

}  // namespace
}  // namespace qel_game::setup::validation::reference_digests_test
