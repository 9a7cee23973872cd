#include "qel_render/sound/manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "qel_render/sound/fake_source.hpp"
#include "qel_render/sound/positional.hpp"
#include "testkit/process.hpp"

namespace qel_render::sound {
namespace {

std::uint32_t xorshift(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

std::unique_ptr<SoundManager> pulled(const SoundSource& pool, float volume = 1.0f) {
  auto m = SoundManager::from_tables(pool, volume, SoundOutput::Pulled);
  EXPECT_TRUE(m) << m.error();
  return std::move(*m);
}

TEST(SoundManager, ConvertsSampleRecordsInsideTheirTable) {
  FakeSoundSource pool;
  const std::vector<std::int16_t> pcm{100, -200, 300};
  const std::size_t s = pool.sample(pcm);          // slot 0, data bytes 0..5
  const std::size_t odd = pool.raw(1, 0, 5);       // an odd last byte is dropped
  const std::size_t one = pool.raw(1, 4, 1);       // shorter than one value
  const std::size_t out = pool.raw(1, 2, 6);       // past the table's end
  const std::size_t wrap = pool.raw(1, 0xffffffff, 2);  // offset + length beyond 32 bits
  const std::size_t link = pool.alias(s, 0, 0x10000, 0x10000);
  const std::size_t empty = pool.raw(0, 0, 6);
  const auto converted = convert_samples(pool);
  ASSERT_EQ(converted.size(), 7u);
  EXPECT_EQ(converted[s], pcm);
  EXPECT_EQ(converted[odd], (SoundSample{100, -200}));
  for (auto i : {one, out, wrap, link, empty}) EXPECT_TRUE(converted[i].empty()) << i;
}

TEST(SoundManager, BuildsPlaySpecsFromResolutions) {
  FakeSoundSource pool;
  const std::size_t s = pool.sample(std::vector<std::int16_t>{1, 2});
  const std::size_t a = pool.alias(s, 0x8000, 0x8000, 0x20000);  // variation 0.5, rate 0.5, gain 2
  const std::size_t b = pool.alias(a, 0, 0x30000, 0x8000);       // no variation, rate 3, gain 0.5
  const std::size_t broken = pool.raw(2, 99, 0);
  auto m = pulled(pool);
  ASSERT_EQ(m->sample_count(), 4u);
  const auto& spec = m->specs()[b];
  ASSERT_TRUE(spec);
  EXPECT_EQ(spec->sample, s);
  EXPECT_EQ(spec->rate, 1.5f);
  EXPECT_EQ(spec->volume, 1.0f);
  EXPECT_EQ(spec->jitter, (std::vector<float>{0.5f}));
  EXPECT_FALSE(m->specs()[broken]);
  EXPECT_EQ(m->random_state(), 0x2f6e2b1u);
}

TEST(SoundManager, PlayResolvedMapsTheFirstReleaseUnits) {
  FakeSoundSource pool;
  pool.sample(std::vector<std::int16_t>(64, 1000));
  auto m = pulled(pool);
  struct Case {
    std::int32_t gain;
    std::uint32_t rate;
    std::int32_t pan;
    bool plays;
    float volume, voice_rate, voice_pan;
  };
  const Case cases[] = {
      {0x10000, 0x10000, 0, true, 1.0f, 1.0f, 0.0f},
      {0x8000, 0x20000, 10000, true, 0.5f, 2.0f, 1.0f},
      {0x8000, 0x10000, -10000, true, 0.5f, 1.0f, -1.0f},
      {0x8000, 0x10000, 10001, false, 0, 0, 0},
      {0x8000, 0x10000, -10001, false, 0, 0, 0},
      {-5, 0, 2500, true, 0.0f, 100.0f / 22050.0f, 0.25f},  // at least 100 Hz
      // The product wraps in 32 bits: 0x2f8e1 x 22050 = 2^32 + 41954, >> 16 = 0 -> 100 Hz.
      {0x10000, 0x2f8e1, 0, true, 1.0f, 100.0f / 22050.0f, 0.0f},
      {0x10000, 0xffffffff, 0, true, 1.0f, 65535.0f / 22050.0f, 0.0f},
  };
  for (const auto& c : cases) {
    m->stop_all();
    auto h = m->play_resolved({.sample = 0, .gain = c.gain, .rate = c.rate, .pan = c.pan});
    ASSERT_EQ(h.has_value(), c.plays) << c.pan;
    if (!h) continue;
    const auto v = m->voices()[h->index];
    EXPECT_EQ(v.volume, c.volume);
    EXPECT_FLOAT_EQ(v.rate, c.voice_rate) << c.rate;
    EXPECT_EQ(v.pan, c.voice_pan);
  }
}

TEST(SoundManager, OneShotsDrawRatesFromTheGenerator) {
  FakeSoundSource pool;
  const std::size_t s = pool.sample(std::vector<std::int16_t>(64, 1000));
  const std::size_t jittery = pool.alias(s, 0x4000, 0x10000, 0x8000);  // variation 0.25, gain 0.5
  auto m = pulled(pool);
  const std::uint32_t seed = m->random_state();

  // Equal ends: no draw for the range, one for the jitter.
  auto h = m->play_one_shot_with_rate_range(jittery, 0.5f, 2.0f, 2.0f);
  ASSERT_TRUE(h);
  const std::uint32_t r1 = xorshift(seed);
  EXPECT_EQ(m->random_state(), r1);
  const float u1 = static_cast<float>(r1) * 0x1p-32f * 2.0f - 1.0f;
  auto v = m->voices()[h->index];
  EXPECT_EQ(v.rate, 2.0f * (u1 * 0.25f + 1.0f));
  EXPECT_EQ(v.volume, 0.25f);
  EXPECT_EQ(v.pan, 0.0f);
  EXPECT_FALSE(v.looping);

  // A range (ends in any order): one draw for it, then the jitter's.
  h = m->play_one_shot_with_rate_range(jittery, 1.0f, 1.5f, 0.5f);
  const std::uint32_t r2 = xorshift(r1), r3 = xorshift(r2);
  EXPECT_EQ(m->random_state(), r3);
  const float u2 = static_cast<float>(r2) * 0x1p-32f * 2.0f - 1.0f;
  const float t = std::clamp((u2 + 1.0f) * 0.5f, 0.0f, 1.0f);
  const float u3 = static_cast<float>(r3) * 0x1p-32f * 2.0f - 1.0f;
  EXPECT_EQ(m->voices()[h->index].rate, (0.5f + 1.0f * t) * (u3 * 0.25f + 1.0f));

  // Refusals draw nothing.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (auto [lo, hi] : {std::pair{0.0f, 1.0f}, {1.0f, -1.0f}, {nan, 1.0f}, {1.0f, inf}}) {
    EXPECT_FALSE(m->play_one_shot_with_rate_range(s, 1.0f, lo, hi));
  }
  EXPECT_FALSE(m->play_one_shot_with_rate_range(99, 1.0f, 1.0f, 2.0f));
  EXPECT_EQ(m->random_state(), r3);
}

TEST(SoundManager, LoopsAreUpdatedInPlaceOnlyThroughTheirOwnHandle) {
  FakeSoundSource pool;
  const std::size_t a = pool.sample(std::vector<std::int16_t>(64, 1000));
  const std::size_t b = pool.sample(std::vector<std::int16_t>(64, 2000));
  const std::size_t slow_a = pool.alias(a, 0, 0x8000, 0x8000);  // rate 0.5, gain 0.5
  auto m = pulled(pool);
  auto h = m->play_looping(slow_a, {.rate = 2.0f, .volume = 3.0f, .pan = -4.0f});
  ASSERT_TRUE(h);
  auto v = m->voices()[h->index];
  EXPECT_EQ(v.rate, 1.0f);
  EXPECT_EQ(v.volume, 0.5f);
  EXPECT_EQ(v.pan, -1.0f);
  EXPECT_TRUE(v.looping);

  std::vector<std::int16_t> out(20);
  m->mix(out);  // ten frames: position 10
  ASSERT_TRUE(m->update_looping(slow_a, *h, {.rate = 4.0f, .volume = 0.5f, .pan = 0.25f}));
  v = m->voices()[h->index];
  EXPECT_EQ(v.rate, 2.0f);
  EXPECT_EQ(v.volume, 0.25f);
  EXPECT_EQ(v.pan, 0.25f);
  EXPECT_EQ(v.position, 10.0f);  // no restart

  // Wrong slot (another sample), bad parameters, a stale handle: false, nothing changes.
  EXPECT_FALSE(m->update_looping(b, *h, {}));
  EXPECT_FALSE(m->update_looping(slow_a, *h, {.rate = 0.0f}));
  EXPECT_FALSE(m->update_looping(slow_a, *h, {.volume = std::numeric_limits<float>::infinity()}));
  EXPECT_FALSE(m->update_looping(slow_a, {h->index, h->generation + 1}, {}));
  EXPECT_FALSE(m->update_looping(slow_a, {99, h->generation}, {}));
  m->stop_voice(*h);
  auto restarted = m->play_looping(a, {});
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->index, h->index);
  EXPECT_FALSE(m->update_looping(slow_a, *h, {}));
  EXPECT_EQ(m->voices()[h->index].rate, 1.0f);
  EXPECT_FALSE(m->play_looping(a, {.pan = std::numeric_limits<float>::quiet_NaN()}));
}

TEST(SoundManager, MasterVolumeScalesAndIsClamped) {
  FakeSoundSource pool;
  pool.sample(std::vector<std::int16_t>(64, 1000));
  auto m = pulled(pool, 0.5f);
  m->play_looping(0, {});
  std::vector<std::int16_t> out(2);
  m->mix(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{500, 500}));
  m->set_master_volume(3.0f);
  m->mix(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1000, 1000}));
  m->set_master_volume(-1.0f);  // sound switched off: voices go on, silently
  m->mix(out);
  EXPECT_EQ(out, (std::vector<std::int16_t>{0, 0}));
  EXPECT_TRUE(m->voices()[0].active);
}

TEST(SoundManager, EffectsVolumeFromTheSettings) {
  config::GameConfig settings;
  settings.sfx_volume = 0.25f;
  EXPECT_EQ(effects_volume(settings), 0.25f);
  settings.sound_enabled = false;
  EXPECT_EQ(effects_volume(settings), 0.0f);
}

// The effects device, recorded by SDL's disk driver: what reaches the file
// follows the pan and volume rules, and sounds out of reach stay silent.
TEST(SoundManager, DeviceOutputFollowsPanAndVolume) {
  testkit::TempDir dir;
  const auto file = dir / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "2", 1);
  FakeSoundSource pool;
  pool.sample(std::vector<std::int16_t>(2205, 10000));
  auto manager = SoundManager::from_tables(pool, 1.0f);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(manager) << manager.error();
  auto& m = **manager;

  auto size = [&] {
    std::error_code ec;
    auto n = std::filesystem::file_size(file, ec);
    return ec ? 0 : n;
  };
  auto wait_for = [&](std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (size() < bytes && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return size() >= bytes;
  };

  // Out of range: a pan past full right, a sound beyond earshot.
  EXPECT_FALSE(m.play_resolved({.sample = 0, .gain = 0x10000, .pan = 10001}));
  positional::PositionalListener listener;
  listener.basis = {0x7fffffff, 0, 0, 0, 0x7fffffff, 0, 0, 0, 0x7fffffff};
  EXPECT_FALSE(positional::positional_sound_mix(listener, 9000, 0x10000));
  ASSERT_TRUE(wait_for(3 * 4096));
  const std::uintmax_t silent_bytes = size();

  // A sound to the listener's right, at half volume.
  auto mix = positional::positional_sound_mix(listener, 5000, 0x8000);
  ASSERT_TRUE(mix);
  EXPECT_EQ(mix->pan, 10000);
  ASSERT_TRUE(m.play_resolved({.sample = 0, .gain = mix->volume, .pan = mix->pan, .looping = true}));
  ASSERT_TRUE(wait_for(silent_bytes + 4 * 4096));
  manager->reset();

  const auto bytes = testkit::read_file(file);
  std::size_t loud = 0;
  for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
    const auto left = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
    const auto right = static_cast<std::int16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    ASSERT_EQ(left, 0) << at;
    if (at < silent_bytes) {
      ASSERT_EQ(right, 0) << at;
    }
    // 10000 at 0x8000 gain, scaled by the distance 5000 of 8192.
    const std::int16_t expect = static_cast<std::int16_t>(10000.0f * (mix->volume / 65536.0f));
    ASSERT_TRUE(right == 0 || right == expect) << right << " at " << at;
    loud += right == expect;
  }
  EXPECT_GE(loud, 3u * 1024);
}

}  // namespace
}  // namespace qel_render::sound
