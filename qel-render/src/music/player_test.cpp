/*
 * Drives the player mostly without an audio device, by calling fill() as the device callback
 * would. The fixture supplies a temporary soundtrack folder and collects the error lines, and
 * tracks are numeric ramps, so each sample heard shows its place in the file. The decoder thread
 * runs freely, so the tests poll for its effects with a time limit. The last test opens a real
 * device.
 */
#include "qel_render/music/player.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "testkit/process.hpp"
#include "testkit/wav_writer.hpp"

namespace qel_render::music::player_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Values run from `start` and repeat after 30000 samples, which with the starts used here stays
// within 16 bits. No value is 0, so a zero in the output is silence and not track data.
std::vector<std::int16_t> ramp(std::size_t n, int start = 1) {
  std::vector<std::int16_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int16_t>(start + static_cast<int>(i % 30000));
  return v;
}

// Polls until `done` holds; the decoder thread works at its own pace.
template <class F>
bool eventually(F done) {
  // The limit makes a stuck decoder thread a failed test instead of an endless one.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The sink runs on the decoder thread, hence the mutex around the lines. A test must create its
// player after the fixture, so that the player is destroyed, and its thread joined, while the
// lines still exist.
struct Fixture {
  testkit::TempDir dir;
  std::vector<std::string> errors;
  std::mutex errors_mutex;

  std::unique_ptr<MusicPlayer> player() {
    auto p = MusicPlayer::create(dir.path(), MusicOutput::Pulled, [this](const std::string& line) {
      std::lock_guard lock(errors_mutex);
      errors.push_back(line);
    });
    EXPECT_TRUE(p) << p.error();
    return p ? std::move(*p) : nullptr;
  }
  std::vector<std::string> error_lines() {
    std::lock_guard lock(errors_mutex);
    return errors;
  }
};

std::vector<std::int16_t> pull(MusicPlayer& p, std::size_t n) {
  // The 99s show that fill() itself wrote the zeros of a silent period.
  std::vector<std::int16_t> out(n, 99);
  p.fill(out);
  return out;
}

bool silent(const std::vector<std::int16_t>& v) {
  return std::all_of(v.begin(), v.end(), [](auto s) { return s == 0; });
}

// Pulls `n` samples of a playing track once the ring is full. Just after a
// wake-up the decoder thread may still hold the state for a moment; the
// callback then gives silence by design and takes nothing, so it is asked
// again. The tracks played through this never hold a zero sample.
std::vector<std::int16_t> pull_full(MusicPlayer& p, std::size_t n) {
  // 352800 samples is the whole ring. Once it is full the decoder thread goes to sleep and lets go
  // of the state.
  EXPECT_TRUE(eventually([&] { return p.buffered_samples() == 352800; }));
  std::vector<std::int16_t> out;
  EXPECT_TRUE(eventually([&] {
    out = pull(p, n);
    return !silent(out);
  }));
  return out;
}

TEST(MusicPlayer, SelectionErrorsLeaveItSilent) {
  Fixture f;
  testkit::write_file(f.dir / "track02.wav", testkit::cd_wav(ramp(8)));
  testkit::write_file(f.dir / "track03.wav", testkit::cd_wav(ramp(8)));
  auto p = f.player();
  EXPECT_EQ(p->track_count(), 2u);
  // Found at start, unreadable by the time it is chosen.
  testkit::write_file(f.dir / "track03.wav", {'I', 'D', '3', 3, 0, 0});
  struct Case {
    std::uint8_t track;
    std::string error;
  };
  const Case cases[] = {
      {1, "CD track 1 out of range (expected 2..11)"},
      {12, "CD track 12 out of range (expected 2..11)"},
      {5, "CD track 05 is unavailable"},
      {3, "Unrecognized CD-audio header in " + (fs::canonical(f.dir.path()) / "track03.wav").string()},
  };
  for (const auto& c : cases) {
    // A good selection comes before each bad one, so the failure has a current track and a request
    // to clear.
    ASSERT_TRUE(p->select_cd_track(2));
    EXPECT_EQ(p->current_track(), 2);
    auto r = p->select_cd_track(c.track);
    ASSERT_FALSE(r) << int(c.track);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(p->current_track(), std::nullopt);
    p->resume();
    EXPECT_FALSE(p->playing()) << int(c.track);
    EXPECT_TRUE(silent(pull(*p, 64)));
  }
}

TEST(MusicPlayer, PlaysATrackInALoopOnlyAfterResume) {
  Fixture f;
  const auto track = ramp(2000);
  testkit::write_file(f.dir / "track04.wav", testkit::cd_wav(track));
  auto p = f.player();
  ASSERT_TRUE(p->select_cd_track(4));
  // The ring holds 176.4 passes of this 2000-sample track, so filling it already needs the loop.
  ASSERT_TRUE(eventually([&] { return p->buffered_samples() == 352800; }));
  EXPECT_TRUE(silent(pull(*p, 256)));  // selected, not resumed
  p->resume();
  auto heard = pull_full(*p, 5000);
  // 5000 samples cross the track's end twice, at 2000 and at 4000, so a gap or a repeated sample
  // at the seam would show.
  for (std::size_t i = 0; i < heard.size(); ++i) ASSERT_EQ(heard[i], track[i % track.size()]) << i;

  // Pausing keeps the place; resuming continues from it.
  p->pause();
  EXPECT_TRUE(silent(pull(*p, 256)));
  p->resume();
  auto more = pull_full(*p, 100);
  // The silent pull during the pause took nothing, so this goes on at sample 5000, index 5000 %
  // 2000 = 1000 of the track, whose value is 1001.
  for (std::size_t i = 0; i < more.size(); ++i) ASSERT_EQ(more[i], track[(5000 + i) % track.size()]) << i;

  p->stop();
  EXPECT_EQ(p->current_track(), std::nullopt);
  // This holds without polling: stop() clears the ring, and the decoder thread drops what it had
  // left before it can push again.
  EXPECT_EQ(p->buffered_samples(), 0u);
  // Nothing is requested after stop(), so resume() must not bring the old track back.
  p->resume();
  EXPECT_TRUE(silent(pull(*p, 256)));
  EXPECT_TRUE(f.error_lines().empty());
}

TEST(MusicPlayer, AnUnderrunIsSilenceNotARepeat) {
  Fixture f;
  testkit::write_file(f.dir / "track02.wav", testkit::cd_wav(ramp(8)));
  auto p = f.player();
  ASSERT_TRUE(p->select_cd_track(2));
  p->resume();
  ASSERT_TRUE(eventually([&] { return p->buffered_samples() >= 8; }));
  // With the state held here, fill() cannot get the lock and must return at once with zeros,
  // though the ring has samples.
  auto lock = p->hold_state();
  // While the decoder's side holds the state, the callback does not wait: silence.
  std::vector<std::int16_t> out(64, 99);
  p->fill(out);
  EXPECT_TRUE(silent(out));
  lock.unlock();
}

TEST(MusicPlayer, AStreamFailureIsReportedOnceAndSilencesUntilTheNextSelection) {
  Fixture f;
  // 10 s: the ring takes 4 s, the decoder then waits with the file open.
  const auto long_track = ramp(2 * 441000);
  const fs::path path = f.dir / "track02.wav";
  testkit::write_file(path, testkit::cd_wav(long_track));
  testkit::write_file(f.dir / "track03.wav", testkit::cd_wav(ramp(400, 7)));
  auto p = f.player();
  ASSERT_TRUE(p->select_cd_track(2));
  p->resume();
  ASSERT_TRUE(eventually([&] { return p->buffered_samples() == 352800; }));
  // The ring alone took 705600 bytes of the file, so the decoder thread is already past the new
  // end. Its next read meets missing data, not the regular end of the track.
  fs::resize_file(path, 100000);  // the rest of the track is gone
  while (p->playing()) pull(*p, 16384);
  ASSERT_TRUE(eventually([&] { return !f.error_lines().empty(); }));
  EXPECT_EQ(f.error_lines(), (std::vector<std::string>{"Music stream error: CD-audio decode error in " +
                                                       (fs::canonical(f.dir.path()) / "track02.wav").string() +
                                                       ": Cannot read PCM WAVE stream: unexpected end of file"}));
  // The failure also discards what was still buffered, so the music stops at the error and not
  // when the ring runs dry.
  EXPECT_EQ(p->buffered_samples(), 0u);
  p->resume();
  EXPECT_FALSE(p->playing());
  EXPECT_TRUE(silent(pull(*p, 256)));

  // Selecting starts a new generation and forgets the failure, which makes resume() work again.
  ASSERT_TRUE(p->select_cd_track(3));
  p->resume();
  // 400 samples are one full pass of the track, with the values 7 to 406.
  EXPECT_EQ(pull_full(*p, 400), ramp(400, 7));
  EXPECT_EQ(f.error_lines().size(), 1u);
}

TEST(MusicPlayer, AnOggWithoutAudioFailsOnceAndIsNotRetried) {
  if (std::system("command -v sox >/dev/null 2>&1 && command -v oggenc >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "sox or oggenc not installed";
  }
  Fixture f;
  const std::string ogg = (f.dir / "track06.ogg").string();
  auto r = testkit::run_process({"/bin/sh", "-c",
                                 "sox -n -r 44100 -c 2 -b 16 -e signed-integer -t wav - trim 0 0 | oggenc -Q -o '" +
                                     ogg + "' -"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto p = f.player();
  // The selection succeeds because it just opens the file. That there is no audio shows at the
  // first read, on the decoder thread.
  ASSERT_TRUE(p->select_cd_track(6));
  p->resume();
  ASSERT_TRUE(eventually([&] { return !f.error_lines().empty(); }));
  EXPECT_FALSE(p->playing());
  // Give a retry the chance to show up: it would print a second line.
  pull(*p, 64);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(f.error_lines(), (std::vector<std::string>{"Music stream error: Empty CD-audio stream in " +
                                                       (fs::canonical(f.dir.path()) / "track06.ogg").string()}));
}

TEST(MusicPlayer, DecoderThreadCarriesAsMuchOfItsNameAsTheSystemKeeps) {
  if (!fs::exists("/proc/self/task")) GTEST_SKIP() << "no /proc";
  Fixture f;
  auto p = f.player();
  auto named = [] {
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      std::getline(comm, name);
      // Linux keeps 15 characters of a thread name, so the final "er" is cut off.
      if (name == "qel-music-decod") return true;
    }
    return false;
  };
  // The thread names itself after it has started, which may be later than the return of create(),
  // so the name is polled for.
  EXPECT_TRUE(eventually(named));
}

TEST(MusicPlayer, TheSettingsGateTheMusic) {
  struct Case {
    bool ambient;
    float volume;
    bool audible;
  };
  // 0.0333 x 15 = 0.4999 rounds to 0; 1/30 x 15 = 0.5 rounds away from zero.
  const Case cases[] = {{true, 1.0f, true},    {false, 1.0f, false}, {true, 0.0f, false}, {true, 0.0333f, false},
                        {true, 1.0f / 30, true}, {true, 7.0f, true},  {true, -1.0f, false},
                        {true, std::numeric_limits<float>::quiet_NaN(), false}};
  // Out-of-range volumes are clamped before the test for 0: 7.0 counts as full volume and -1.0 as
  // none. Music that is switched off stays inaudible even at 1.0.
  for (auto c : cases) {
    config::GameConfig settings;
    settings.ambient_enabled = c.ambient;
    settings.music_volume = c.volume;
    EXPECT_EQ(music_audible(settings), c.audible) << c.ambient << " " << c.volume;
  }
}

TEST(MusicPlayer, MusicLevels) {
  // Worked values: 0.03 x 15 = 0.45 gives 0, 0.04 x 15 = 0.6 gives 1, and 0.5 x 15 = 7.5 rounds up
  // to 8. The volumes 1.7 and -2.0 are clamped to 1 and 0 first.
  const std::pair<float, int> cases[] = {{0.0f, 0},  {0.03f, 0}, {0.04f, 1},  {0.5f, 8},
                                         {1.0f, 15}, {1.7f, 15}, {-2.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (auto [volume, level] : cases) EXPECT_EQ(music_level(volume), level) << volume;
}

TEST(MusicPlayer, OpensTheAudioDevice) {
  testkit::TempDir dir;
  testkit::write_file(dir / "track02.wav", testkit::cd_wav(ramp(4000)));
  // No output is named, so the default applies and a playback device is opened; the test needs a
  // system where that works.
  auto p = MusicPlayer::create(dir.path());
  ASSERT_TRUE(p) << p.error();
  ASSERT_TRUE((*p)->select_cd_track(2));
  (*p)->resume();
  // This reads the state that resume() has set, so it need not wait for the first decoded sample.
  EXPECT_TRUE((*p)->playing());
}

}  // namespace
}  // namespace qel_render::music::player_test
