// Finding and opening the intro film, finding the soundtrack.
#include "qel_game/main/intro_media.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "testkit/avi_writer.hpp"
#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_game::intro_media_test {
namespace {

namespace fs = std::filesystem;

// A 4x4 film of three frames at 10 frames a second, with 8-bit sound when asked.
std::vector<std::uint8_t> small_film(bool with_sound) {
  testkit::AviWriter writer(4, 4);
  writer.microseconds_per_frame(100000).stream_rate(10, 1);
  if (with_sound) writer.audio({1, 1, 22050, 8});
  for (std::uint16_t colour : {0x001f, 0x03e0, 0x7c00}) writer.frame(testkit::Msv1Frame().fill(colour).bytes());
  // 2205 bytes are a tenth of a second at 22050 one-byte samples a second, as long as one film
  // frame; 0x80 is the midpoint of unsigned 8-bit sound, so it is silent.
  if (with_sound) writer.audio_chunk(std::vector<std::uint8_t>(2205, 0x80));
  return writer.bytes();
}

// <root>/data is the data folder; <root> its parent.
struct Folders {
  testkit::TempDir root;
  fs::path data = root / "data";
  Folders() { fs::create_directories(data); }
};

// Turns the global verbose flag on for a scope. The destructor also runs when an ASSERT returns
// early, so later tests do not inherit the flag; it stores false, not the value found before.
class VerboseOn {
 public:
  VerboseOn() { qel_core::VERBOSE.store(true); }
  ~VerboseOn() { qel_core::VERBOSE.store(false); }
};

TEST(FindBannerAvi, TriesTheDetailsFilmThenTheOtherInTheDataFolderThenItsParent) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // relative to the root
    bool high;
    const char* found;  // relative to the data folder
  };
  // The first two cases create no file, so a path comes back even when nothing exists; a caller
  // cannot take the result as proof of a film.
  const Case cases[] = {
      {"none: the detail's own name", {}, true, "BANNERHI.AVI"},
      {"none, low detail", {}, false, "BANNERLO.AVI"},
      {"low detail, only the other film in the parent", {"BANNERHI.AVI"}, false, "../BANNERHI.AVI"},
      {"the detail's film in the parent beats the other here",
       {"BANNERHI.AVI", "data/BANNERLO.AVI"},
       true,
       "../BANNERHI.AVI"},
      {"both here", {"data/BANNERHI.AVI", "data/BANNERLO.AVI"}, false, "BANNERLO.AVI"},
  };
  for (const auto& c : cases) {
    Folders folders;
    for (const char* file : c.files) testkit::write_file(folders.root / file, {1});
    // Paths compare element by element without being normalised, so the parent's film must come
    // back as data/../BANNERHI.AVI.
    EXPECT_EQ(find_banner_avi(folders.data, c.high), folders.data / c.found) << c.what;
  }
}

TEST(FindBannerAvi, AFolderOfTheFilmsNameIsNoFilm) {
  Folders folders;
  // The folder must be passed over, and with no other film beside it the search goes on to the
  // parent, where only the low film exists.
  fs::create_directories(folders.data / "BANNERHI.AVI");
  testkit::write_file(folders.root / "BANNERLO.AVI", {1});
  EXPECT_EQ(find_banner_avi(folders.data, true), folders.data / ".." / "BANNERLO.AVI");
}

TEST(FindCdAudioDir, NeedsAtLeastOneTrack) {
  Folders folders;
  EXPECT_EQ(find_cd_audio_dir(folders.data), std::nullopt);
  // An empty folder gives the same answer as a missing one.
  fs::create_directories(folders.data / "cdaudio");
  EXPECT_EQ(find_cd_audio_dir(folders.data), std::nullopt);
  const std::int16_t silence[64] = {};
  // The track goes into the parent's folder, spelt in another letter case. The empty data/cdaudio
  // still exists, and the name checked below shows that it was passed over.
  testkit::write_file(folders.root / "CDAudio" / "track05.wav", testkit::WavWriter().fmt({}).data(silence).bytes());
  const auto found = find_cd_audio_dir(folders.data);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "CDAudio");
}

TEST(OpenIntroFilm, SaysWhyItSkipsTheIntro) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& data)> make;
    bool high;
    std::string message_start;
  };
  const Case cases[] = {
      {"missing, named as the high film even for low detail", [](const fs::path&) {}, false,
       "No BANNERHI.AVI found — skipping intro\n"},
      {"unreadable", [](const fs::path& data) { fs::create_directories(data / "BANNERHI.AVI"); }, true,
       "Failed to read "},
      {"malformed",
       [](const fs::path& data) {
         // The four letters can be read but hold no complete header, so the failure comes from the
         // parser and not from the read.
         testkit::write_file(data / "BANNERLO.AVI", {'R', 'I', 'F', 'F'});
       },
       false, "Failed to parse AVI: "},
  };
  VerboseOn verbose;
  for (const auto& c : cases) {
    Folders folders;
    c.make(folders.data);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(open_intro_film(folders.data, c.high)) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with(c.message_start)) << c.what << ": " << err;
    EXPECT_TRUE(err.ends_with(" — skipping intro\n")) << err;
  }
}

TEST(OpenIntroFilm, OpensTheFilmAndItsSoundOnlyWhenItHasSound) {
  VerboseOn verbose;
  for (bool with_sound : {false, true}) {
    Folders folders;
    testkit::write_file(folders.data / "BANNERHI.AVI", small_film(with_sound));
    testing::internal::CaptureStderr();
    auto intro = open_intro_film(folders.data, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(intro) << err;
    EXPECT_EQ(intro->film.frame_count(), 3u);
    EXPECT_EQ(intro->sound.has_value(), with_sound);
    // The silent film is expected to give the same audio format in this line; only the sound
    // member tells the two apart.
    EXPECT_TRUE(err.ends_with("Intro: 4x4, 10fps, 3 frames, audio: 22050Hz 1ch 8bit\n")) << err;
  }
}

TEST(StartMusic, NeverInAHiddenRunAndNotWithoutASoundtrack) {
  Folders folders;
  // Must run before the track is written: the hidden flag is false here, so the null can only come
  // from the missing soundtrack.
  EXPECT_EQ(start_music(folders.data, false), nullptr);
  const std::int16_t silence[64] = {};
  testkit::write_file(folders.data / "cdaudio" / "track02.wav", testkit::WavWriter().fmt({}).data(silence).bytes());
  // The track now exists, so the null comes from the hidden flag alone; the next call differs only
  // in that flag.
  EXPECT_EQ(start_music(folders.data, true), nullptr);
  auto player = start_music(folders.data, false);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->track_count(), 1u);
}

}  // namespace
}  // namespace qel_game::intro_media_test
