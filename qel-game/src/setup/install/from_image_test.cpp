/*
 * Tests the installer against a small generated disc image written to a temporary folder. Table
 * tests cover the two name helpers. The InstallRefusal fixture alters an opened image or the
 * request to force a failure, then compares the destination with a listing taken beforehand. The
 * last test runs a whole install over files that are already in place.
 */
#include "qel_game/setup/install/from_image.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qel_game/setup/install/runtime_files.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "qel_game/setup/validation/manifest.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"
#include "testkit/tree_listing.hpp"

namespace qel_game::setup::install::from_image_test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The table holds both ends of the range: 18446744073709551615 is the largest 64-bit value and
// parses, while one more overflows and gives nothing. "1XXX" has no text between its first two
// X's, and "17.OVL" has no X at all.
TEST(InstallFromImage, OverlayNumbersAreTakenBetweenTheFirstTwoXs) {
  struct Case {
    const char* path;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {
      {"Overlay/0X13XX.OVL", 13},
      {"Overlay/3X0XX.OVL", 0},
      {"Overlay/1X+7XX.OVL", 7},
      {"Overlay/1X7", 7},
      {"Overlay/1X18446744073709551615XX.OVL", 18446744073709551615u},
      {"Overlay/1X18446744073709551616XX.OVL", std::nullopt},
      {"Overlay/1XXX.OVL", std::nullopt},
      {"Overlay/1X-7XX.OVL", std::nullopt},
      {"Overlay/1X7aXX.OVL", std::nullopt},
      {"Overlay/1X 7XX.OVL", std::nullopt},
      {"Overlay/17.OVL", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(overlay_number_of(c.path), c.number) << c.path;
}

// A trailing "." stands for the folder before it, so "/opt/qel/." gives "qel", while ".." and a
// bare root give no name.
TEST(InstallFromImage, RuntimeFilesAreNamedByTheirLastComponent) {
  struct Case {
    const char* path;
    std::optional<Path> name;
  };
  const Case cases[] = {
      {"/opt/qel/qel-game", Path("qel-game")},
      {"qel-game", Path("qel-game")},
      {"/opt/qel/.", Path("qel")},
      {"/opt/qel/..", std::nullopt},
      {"/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(runtime_file_name(c.path), c.name) << c.path;
}

// Installs that end before the commit leave the destination as it was.
class InstallRefusal : public ::testing::Test {
 protected:
  // The listing is taken before any install runs, so it describes the user's files alone. The
  // image stays open as a member so that a test can edit its allowlist before installing.
  void SetUp() override {
    testkit::write_text(dir / "dest" / "saves" / "slot1.sav", "the user's own");
    before = testkit::sha256_listing(dir / "dest");
    testkit::write_file(dir / "disc.iso", testkit::game_disc());
    auto opened = disc::DiscImage::open(dir / "disc.iso");
    if (!opened) throw std::runtime_error(opened.error());
    image = std::move(*opened);
  }

  // The destination is overwritten here, so tests may leave that field of the request empty.
  std::expected<SetupOutcome, std::string> install(InstallRequest request = {}) {
    request.destination = dir / "dest";
    return install_from_disc(image, request, {});
  }

  // The hashes show that the contents are unchanged, and the list of names would reveal a leftover
  // staging folder beside "saves".
  void expect_untouched() {
    EXPECT_EQ(testkit::sha256_listing(dir / "dest"), before);
    EXPECT_EQ(testkit::file_names(dir / "dest"), std::vector<std::string>{"saves"}) << "the stage is gone";
  }

  testkit::TempDir dir;
  testkit::TreeListing before;
  disc::DiscImage image;
};

// The entry keeps its valid file data under a bad name, so the refusal can only come from parsing
// "nine" as a number.
TEST_F(InstallRefusal, AnOverlayNameWithoutANumber) {
  const auto file = image.allowlist.at("Overlay/1X7XX.OVL");
  image.allowlist.erase("Overlay/1X7XX.OVL");
  image.allowlist.emplace("Overlay/1XnineXX.OVL", file);
  EXPECT_EQ(install().error(), "Invalid allowlisted overlay name");
  expect_untouched();
}

// Both failures come after the game files have been staged, so they also show that a filled stage
// is removed. The first uses a runtime file that is a bare root, the second an executable that
// does not exist.
TEST_F(InstallRefusal, ARuntimeFileWithoutAName) {
  EXPECT_EQ(install({{}, {"/"}, std::nullopt, false}).error(), "Runtime file has no filename");
  EXPECT_EQ(install({{}, {}, dir / "missing-program", false}).error(),
            "Cannot copy runtime " + (dir / "missing-program").string() + ": " +
                std::make_error_code(std::errc::no_such_file_or_directory).message());
  expect_untouched();
}

// PRELOAD alone passes the checks made while reading, so the install gets as far as the commit.
// The error text shows that validation failed there and that the earlier files were put back.
TEST_F(InstallRefusal, AnImageWithNothingButPreloadIsIncomplete) {
  std::erase_if(image.allowlist, [](const auto& entry) { return entry.first != "PRELOAD.DAT"; });
  std::vector<SetupProgress> reports;
  const auto outcome = install_from_disc(image, {dir / "dest", {}, std::nullopt, false},
                                         [&](const SetupProgress& p) { reports.push_back(p); });
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with("Installation validation failed: ")) << outcome.error();
  EXPECT_TRUE(outcome.error().ends_with("; previous files restored")) << outcome.error();
  EXPECT_EQ(reports.front(), (SetupProgress{"Checking disc",
                                            "Validating PRELOAD and every overlay before replacing "
                                            "files",
                                            0, 1}))
      << "the total counts PRELOAD.DAT once";
  expect_untouched();
}

// The installed copy of the program runs the install: it stays where it is.
TEST(InstallFromImage, AnExecutableAlreadyInPlaceIsCountedButNotCopied) {
  testkit::TempDir dir;
  // The destination already holds the same files as the disc, so the commit finds nothing to
  // replace among them.
  for (const auto& file : testkit::game_files()) testkit::write_file(dir / "dest" / file.relative_path, file.bytes);
  testkit::write_text(dir / "dest" / "qel-game", "the installed program");
  testkit::write_file(dir / "disc.iso", testkit::game_disc());
  std::vector<SetupProgress> reports;
  const auto outcome = install_from_image(dir / "disc.iso", {dir / "dest", {}, dir / "dest" / "qel-game", false},
                                          [&](const SetupProgress& p) { reports.push_back(p); });
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(outcome->files_written, 1u) << "every game file was in place already; only the manifest is new";
  // 215 game files and the one executable make 216, although the executable is skipped.
  EXPECT_EQ(reports.back(), (SetupProgress{"Complete", "Installation verified", 216, 216}));
  // The skip happens before its progress report, so this phase never appears.
  EXPECT_TRUE(std::ranges::none_of(reports, [](const SetupProgress& p) { return p.phase == "Installing executable"; }));
  EXPECT_EQ(testkit::read_text(dir / "dest" / "qel-game"), "the installed program");
  const auto manifest = validation::read_manifest(dir / "dest", dir / "dest" / "kalto-installation.json");
  ASSERT_TRUE(manifest) << manifest.error();
  // A skipped program adds no manifest entry, which keeps the count at the 215 files from the
  // disc.
  EXPECT_EQ(manifest->files.size(), 215u) << "game files and films only";
  EXPECT_EQ(manifest->source, fs::canonical(dir / "disc.iso").string());
  // The image's own notes are passed on even though this request turned music off.
  EXPECT_EQ(outcome->notes,
            (std::vector<std::string>{"Music disabled: this data-only ISO contains no CD audio tracks."}));
}

}  // namespace
}  // namespace qel_game::setup::install::from_image_test
