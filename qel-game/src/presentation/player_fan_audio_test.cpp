/*
 * Drives PlayerFanAudio with a real SoundManager and reads the resulting voices back from it. The
 * fixture supplies the manager, the sound parameters, the camera and the right vector; the tests
 * move the craft and check how handles, volume and pan respond.
 */
#include "qel_game/presentation/player_fan_audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"

namespace qel_game::player_fan_audio::player_fan_audio_test {
namespace {

using namespace qel_render::sound;

struct Fan : ::testing::Test {
  void SetUp() override {
    testkit::AnimSoundWriter writer;
    // 48 samples are needed because the highest slot used is 47.
    for (int slot = 0; slot < 48; ++slot) {
      writer.sample(testkit::pcm16(std::vector<std::int16_t>(64, static_cast<std::int16_t>(slot))));
    }
    const auto table = writer.table();
    const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
    auto m = SoundManager::from_tables(tables, 1.0f, SoundOutput::Pulled);
    // A fatal failure in SetUp keeps the test body from running, so the tests can use manager
    // unchecked.
    ASSERT_TRUE(m) << m.error();
    manager = std::move(*m);
  }
  // Returns a copy, so it must be fetched again after an update. An empty handle throws through
  // value().
  SoundVoice voice(const std::optional<VoiceHandle>& h) { return manager->voices()[h.value().index]; }

  std::unique_ptr<SoundManager> manager;
  // s = 0x10000, v = 0x6000: rate_a 1.5, first 0.375, then 0.0625; rate_b 0.5, volume_b 0.3125.
  const FanSoundParams params{0x18000, 0x6000, 0x1000, 0x8000, 0x5000};
  const Vec3 camera{100.0f, 10.0f, 100.0f};
  // Length 2 on purpose of the check: one unit to the side must pan by 0.0625, and 0.125 would
  // mean the length was not divided out.
  const Vec3 right{2.0f, 0.0f, 0.0f};
};

TEST_F(Fan, StartsBothLoopsAndUsesTheFirstVolumeOnce) {
  PlayerFanAudio fan;
  fan.update(*manager, params, {101.0f, 10.0f, 100.0f}, camera, right);  // 1 unit to the right
  ASSERT_TRUE(fan.voice_a && fan.voice_b);
  EXPECT_TRUE(fan.primed_a && fan.primed_b);
  auto a = voice(fan.voice_a), b = voice(fan.voice_b);
  EXPECT_EQ(a.sample, kFanSlotA);
  EXPECT_EQ(b.sample, kFanSlotB);
  EXPECT_TRUE(a.looping && b.looping);
  EXPECT_EQ(a.rate, 1.5f);
  EXPECT_EQ(a.volume, 0.375f);  // fade 1.0 at one unit
  EXPECT_EQ(b.rate, 0.5f);
  EXPECT_EQ(b.volume, 0.3125f);
  EXPECT_EQ(a.pan, 0.0625f);

  const auto handle_a = fan.voice_a;
  fan.update(*manager, params, {101.5f, 10.0f, 100.0f}, camera, right);
  EXPECT_EQ(fan.voice_a, handle_a);  // updated in place
  a = voice(fan.voice_a);
  // The second update uses volume_a, and at 1.5 units the fade is 30.5 / 32, about 0.953.
  EXPECT_EQ(a.volume, 0.0625f * ((32.0f - 1.5f) * 0.03125f));
  EXPECT_EQ(a.pan, 1.5f * 0.0625f);
}

TEST_F(Fan, StopsAtThirtyTwoUnitsAndRestartsStaleVoices) {
  PlayerFanAudio fan;
  fan.update(*manager, params, {101.0f, 10.0f, 100.0f}, camera, right);
  const auto a = *fan.voice_a;
  fan.update(*manager, params, {100.0f, 42.0f, 100.0f}, camera, right);  // exactly 32 above
  EXPECT_FALSE(fan.voice_a);
  EXPECT_FALSE(fan.voice_b);
  EXPECT_FALSE(manager->voices()[a.index].active);
  // A NaN distance fails the range comparison and takes the stopping path, here with no voices
  // left to stop.
  fan.update(*manager, params, {100.0f, std::numeric_limits<float>::quiet_NaN(), 100.0f}, camera, right);
  EXPECT_FALSE(fan.voice_a);

  fan.update(*manager, params, {100.0f, 20.0f, 100.0f}, camera, right);
  ASSERT_TRUE(fan.voice_a);
  EXPECT_EQ(voice(fan.voice_a).volume, 0.0625f * (22.0f * 0.03125f));  // primed: the later volume
  manager->stop_all();  // the handles go stale
  // The struct still holds both old handles, so sound returns only if they are refused and
  // replaced.
  fan.update(*manager, params, {100.0f, 20.0f, 100.0f}, camera, right);
  ASSERT_TRUE(fan.voice_a);
  EXPECT_TRUE(voice(fan.voice_a).active);
  EXPECT_TRUE(voice(fan.voice_b).active);
}

TEST_F(Fan, MeasuresAcrossTheWorldWrap) {
  PlayerFanAudio fan;
  // Camera at x 255, craft at x 1: two units to the right, not 254 to the left.
  fan.update(*manager, params, {1.0f, 10.0f, 100.0f}, {255.0f, 10.0f, 100.0f}, right);
  ASSERT_TRUE(fan.voice_a);
  EXPECT_EQ(voice(fan.voice_a).pan, 2.0f * 0.0625f);
  EXPECT_EQ(voice(fan.voice_a).volume, 0.375f * (30.0f * 0.03125f));
  // And the other way round, with no usable right vector: no pan.
  PlayerFanAudio other;
  // The offset is 255 - 1 = 254, which wraps to -2, so the volume equals the first case. The zero
  // vector must skip the division, which would otherwise give NaN.
  other.update(*manager, params, {255.0f, 10.0f, 100.0f}, {1.0f, 10.0f, 100.0f}, {0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(other.voice_a);
  EXPECT_EQ(voice(other.voice_a).pan, 0.0f);
  EXPECT_EQ(voice(other.voice_a).volume, 0.375f * (30.0f * 0.03125f));
}

}  // namespace
}  // namespace qel_game::player_fan_audio::player_fan_audio_test
