// `install` and `extract-music` refuse a bad disc image end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "testkit/cue_writer.hpp"
#include "testkit/game_disc.hpp"
#include "testkit/iso_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/text_file.hpp"

namespace disc_commands_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::uint32_t kRootBlock = 18;  // where the test kit's writer puts the root directory

// Each image sits in its own folder "img" of a fresh temporary folder. Every
// hostile image has a complete, valid game disc within reach outside what it
// may read: refusing it shows that nothing was read from there.
struct HostileImage {
  const char* name;
  std::function<fs::path(const fs::path& base)> write;
  std::string message;
};

fs::path write_bin_and_sheet(const fs::path& base, const std::string& file_line) {
  testkit::write_file(base / "outside.bin", testkit::raw_data_sectors(testkit::game_disc(), testkit::RawMode::Mode2));
  testkit::write_text(base / "img" / "disc.cue", file_line + "\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  return base / "img" / "disc.cue";
}

std::vector<HostileImage> hostile_images() {
  return {
      {"sheet naming a BIN in the parent folder",
       [](const fs::path& base) { return write_bin_and_sheet(base, "FILE \"../outside.bin\" BINARY"); },
       "CUE FILE must stay inside the image directory"},
      {"sheet naming a link to a BIN outside",
       [](const fs::path& base) {
         const fs::path sheet = write_bin_and_sheet(base, "FILE \"link.bin\" BINARY");
         fs::create_symlink(base / "outside.bin", base / "img" / "link.bin");
         return sheet;
       },
       "CUE FILE resolves outside the image directory"},
      {"game folder pointing back at the root",
       [](const fs::path& base) {
         Bytes iso = testkit::game_disc();
         const std::size_t game = testkit::iso_record_offset(iso, kRootBlock, "KALTO");
         testkit::iso_set_extent(iso, game, kRootBlock, 2048);
         testkit::write_file(base / "img" / "disc.iso", iso);
         return base / "img" / "disc.iso";
       },
       "ISO directory tree contains a cycle or reused extent"},
      {"volume declared shorter than the files it lists",
       [](const fs::path& base) {
         // The whole game lies in the file, but past the declared volume.
         Bytes iso = testkit::game_disc();
         testkit::iso_set_volume_blocks(iso, 40);
         testkit::write_file(base / "img" / "disc.iso", iso);
         return base / "img" / "disc.iso";
       },
       "ISO file extent exceeds the declared volume"},
      {"data track shorter than its volume",
       [](const fs::path& base) {
         // The sheet ends the data track early; the rest of the volume lies in
         // the same BIN, in what the sheet calls an audio track.
         const Bytes iso = testkit::game_disc();
         testkit::write_file(base / "img" / "disc.bin", testkit::raw_data_sectors(iso, testkit::RawMode::Mode1));
         testkit::write_text(base / "img" / "disc.cue", testkit::CueWriter()
                                                            .file("disc.bin")
                                                            .track(1, "MODE1/2352")
                                                            .index(1, 0)
                                                            .track(2, "AUDIO")
                                                            .index(1, 30)
                                                            .text());
         return base / "img" / "disc.cue";
       },
       "ISO volume is longer than its data track"},
      {"disc without one overlay",
       [](const fs::path& base) {
         testkit::write_file(base / "img" / "disc.iso", testkit::game_disc("KALTO/", {"Overlay/1X7XX.OVL"}));
         return base / "img" / "disc.iso";
       },
       "Disc is missing required file KALTO/OVERLAY/1X7XX.OVL"},
      {"not a disc image",
       [](const fs::path& base) {
         testkit::write_file(base / "img" / "disc.img", testkit::game_disc());
         return base / "img" / "disc.img";
       },
       "Select a Kalto BIN, CUE or ISO image"},
  };
}

testkit::ProcessResult run(const std::string& command, const fs::path& image, const fs::path& destination) {
  if (command == "install")
    return testkit::run_process({QEL_GAME_EXE, "install", image.string(), destination.string()});
  return testkit::run_process({QEL_GAME_EXE, command, image.string(), "--data-dir", destination.string()});
}

TEST(DiscCommands, HostileImagesEndWithExitCodeOne) {
  bool first = true;
  for (const HostileImage& image : hostile_images()) {
    testkit::TempDir base;
    fs::create_directories(base / "img");
    const fs::path chosen = image.write(base.path());
    // Both commands open the image the same way; one image shows it for extract-music.
    std::vector<std::string> commands{"install"};
    if (std::exchange(first, false)) commands.push_back("extract-music");
    for (const std::string& command : commands) {
      const auto r = run(command, chosen, base / "dest");
      EXPECT_EQ(r.exit_code, 1) << image.name;
      EXPECT_EQ(r.err, "Error: " + image.message + "\n") << image.name << " (" << command << ")";
    }
    EXPECT_FALSE(fs::exists(base / "dest")) << image.name;
  }
}

}  // namespace
}  // namespace disc_commands_test
