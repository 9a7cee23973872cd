#include "qel_render/sound/manager.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <thread>

#include "qel_render/sound/positional.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/process.hpp"

namespace qel_render::sound::manager_test {
namespace {

using qel_formats::anim_sound::AnimSoundTable;
using testkit::AnimSoundWriter;
using testkit::pcm16;

std::uint32_t xorshift(std::uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

std::unique_ptr<SoundManager> pulled(SoundTables tables, float volume = 1.0f) {
  auto m = SoundManager::from_tables(tables, volume, SoundOutput::Pulled);
  EXPECT_TRUE(m) << m.error();
  return std::move(*m);
}

// A manager over one table.
std::unique_ptr<SoundManager> pulled(const AnimSoundWriter& writer, float volume = 1.0f) {
  const AnimSoundTable table = writer.table();
  const AnimSoundTable* tables[] = {&table};
  return pulled(tables, volume);
}

std::vector<std::uint8_t> level(std::size_t values, std::int16_t value) {
  return pcm16(std::vector<std::int16_t>(values, value));
}

TEST(SoundManager, ConvertsSampleRecordsInsideTheirOwnTable) {
  const std::vector<std::int16_t> pcm{100, -200, 300};
  const std::uint32_t at = 8 * 20;  // seven slots and the one that ends the table, then the sample data
  const AnimSoundTable first = AnimSoundWriter()
                                   .sample(pcm16(pcm))            // 0
                                   .slot(1, at, 5, 0, 0)          // 1: an odd last byte is dropped
                                   .slot(1, at + 2, 4, 0, 0)      // 2: up to the table's last byte
                                   .slot(1, at + 2, 6, 0, 0)      // 3: past the table's end
                                   .slot(1, at + 4, 1, 0, 0)      // 4: shorter than one value
                                   .slot(1, 0xffffffff, 2, 0, 0)  // 5: offset + length beyond 32 bits
                                   .alias(0)                      // 6
                                   .table();
  // Global 7 and 8: the second table's sample is read from that table's own data.
  const AnimSoundTable second = AnimSoundWriter().sample(pcm16(std::vector<std::int16_t>{7, 8})).unused().table();
  ASSERT_EQ(first.slots[0].a, at);
  const AnimSoundTable* tables[] = {&first, &second};
  const auto converted = convert_samples(qel_formats::anim_sound::SoundPool::from_tables(tables));
  ASSERT_EQ(converted.size(), 9u);
  EXPECT_EQ(converted[0], pcm);
  EXPECT_EQ(converted[1], (SoundSample{100, -200}));
  EXPECT_EQ(converted[2], (SoundSample{-200, 300}));
  EXPECT_EQ(converted[7], (SoundSample{7, 8}));
  for (std::size_t i : {3, 4, 5, 6, 8}) EXPECT_TRUE(converted[i].empty()) << i;
}

TEST(SoundManager, BuildsPlaySpecsThroughTheAliasChains) {
  const AnimSoundTable first = AnimSoundWriter()
                                   .sample(level(8, 1))                // 0
                                   .alias(0, 0x8000, 0x8000, 0x20000)  // 1: variation 0.5, rate 0.5, gain 2
                                   .alias(1, 0, 0x30000, 0x8000)       // 2: no variation, rate 3, gain 0.5
                                   .alias(3)                           // 3: itself
                                   .alias(99)                          // 4: past the pool
                                   .unused()                           // 5
                                   .alias(5)                           // 6: to the unused slot
                                   .table();
  AnimSoundWriter huge;  // global 7 to 16: ten aliases of 65536 times, past float's range together
  for (std::uint32_t n = 8; n <= 16; ++n) huge.alias(n, 0, 0xffffffff, 0xffffffff);
  huge.alias(17, 0, 0xffffffff, 0xffffffff).alias(2, 0x4000);  // 17: across into the first table
  const AnimSoundTable second = huge.table();
  const AnimSoundTable* tables[] = {&first, &second};
  auto m = pulled(tables);
  ASSERT_EQ(m->sample_count(), 18u);
  const auto& play_specs = m->play_specs();

  ASSERT_TRUE(play_specs[0]);
  EXPECT_EQ(play_specs[0]->sample, 0u);
  EXPECT_EQ(play_specs[0]->rate, 1.0f);
  EXPECT_EQ(play_specs[0]->volume, 1.0f);
  EXPECT_TRUE(play_specs[0]->jitter.empty());
  ASSERT_TRUE(play_specs[2]);
  EXPECT_EQ(play_specs[2]->sample, 0u);
  EXPECT_EQ(play_specs[2]->rate, 1.5f);
  EXPECT_EQ(play_specs[2]->volume, 1.0f);
  EXPECT_EQ(play_specs[2]->jitter, (std::vector<float>{0.5f}));
  ASSERT_TRUE(play_specs[17]);
  EXPECT_EQ(play_specs[17]->sample, 0u);
  EXPECT_EQ(play_specs[17]->jitter, (std::vector<float>{0.25f, 0.5f}));  // in chain order
  ASSERT_TRUE(play_specs[7]);
  EXPECT_EQ(play_specs[7]->rate, std::numeric_limits<float>::infinity());

  // A chain that does not resolve has no sound to play, and nothing plays through it
  // nor draws from the generator.
  for (std::size_t slot : {3, 4, 5, 6, 99}) {
    if (slot < play_specs.size()) {
      EXPECT_FALSE(play_specs[slot]) << slot;
    }
    EXPECT_FALSE(m->play_one_shot_with_rate_range(slot, 1.0f, 0.5f, 2.0f)) << slot;
    EXPECT_FALSE(m->play_looping(slot, {})) << slot;
  }
  EXPECT_EQ(m->random_state(), 0x2f6e2b1u);

  // Factors past float's range play at the voice's limits.
  const auto h = m->play_looping(7, {});
  ASSERT_TRUE(h);
  EXPECT_EQ(m->voices()[h->index].rate, kMaxRate);
  EXPECT_EQ(m->voices()[h->index].volume, 1.0f);
}

// A sound played by its global number reaches the mix at the rate and gain of
// its chain, from whichever table its sample lies in.
TEST(SoundManager, AChainsRateAndGainReachTheMix) {
  const AnimSoundTable first =
      AnimSoundWriter().unused().sample(pcm16(std::vector<std::int16_t>{0, 1000, 2000, 3000})).table();
  const AnimSoundTable second = AnimSoundWriter().alias(1, 0, 0x8000, 0x8000).table();  // global 2
  const AnimSoundTable* tables[] = {&first, &second};
  auto m = pulled(tables);
  ASSERT_TRUE(m->play_one_shot_with_rate_range(2, 1.0f, 1.0f, 1.0f));
  std::vector<std::int16_t> out(20, 123);
  m->mix(out);
  // Half speed, half volume; the last value leans toward itself, then the one-shot ends.
  const std::int16_t mono[] = {0, 250, 500, 750, 1000, 1250, 1500, 1500, 0, 0};
  for (std::size_t f = 0; f < 10; ++f) {
    EXPECT_EQ(out[2 * f], mono[f]) << f;
    EXPECT_EQ(out[2 * f + 1], mono[f]) << f;
  }
}

TEST(SoundManager, PlayResolvedMapsTheFirstReleaseUnits) {
  auto m = pulled(AnimSoundWriter().sample(level(64, 1000)));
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
  const std::size_t s = 0, jittery = 1;
  auto m =
      pulled(AnimSoundWriter().sample(level(64, 1000)).alias(s, 0x4000, 0x10000, 0x8000));  // variation 0.25, gain 0.5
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
  const std::size_t a = 0, b = 1, slow_a = 2;
  auto m = pulled(AnimSoundWriter()
                      .sample(level(64, 1000))
                      .sample(level(64, 2000))
                      .alias(a, 0, 0x8000, 0x8000));  // rate 0.5, gain 0.5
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

TEST(SoundManager, ResolvedLoopsAreRetunedInPlace) {
  auto m = pulled(AnimSoundWriter().sample(level(64, 1000)).sample(level(64, 2000)));
  const auto h = m->play_resolved({.sample = 0, .pan = 0, .looping = true});
  ASSERT_TRUE(h);
  std::vector<std::int16_t> out(20);
  m->mix(out);  // ten frames: position 10
  struct Case {
    std::int32_t gain;
    std::uint32_t rate;
    std::int32_t pan;
    float volume, voice_rate, voice_pan;
  };
  const Case cases[] = {
      {0x8000, 0x20000, 2500, 0.5f, 2.0f, 0.25f},
      // 65 x 22050 >> 16 = 21, raised to 100 Hz.
      {0x10000, 65, 0, 1.0f, 100.0f / 22050.0f, 0.0f},
      {0x18000, 0xffffffff, -10000, 1.0f, 65535.0f / 22050.0f, -1.0f},
      {-5, 0x10000, 10000, 0.0f, 1.0f, 1.0f},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(m->update_resolved_loop(*h, {.sample = 0, .gain = c.gain, .rate = c.rate, .pan = c.pan}));
    const auto v = m->voices()[h->index];
    EXPECT_EQ(v.volume, c.volume) << c.gain;
    EXPECT_FLOAT_EQ(v.rate, c.voice_rate) << c.rate;
    EXPECT_EQ(v.pan, c.voice_pan) << c.pan;
    EXPECT_EQ(v.position, 10.0f) << "not restarted";
  }

  // Another sample, a stale or impossible handle, a one-shot, a stopped loop: refused, nothing changes.
  const auto before = m->voices()[h->index];
  EXPECT_FALSE(m->update_resolved_loop(*h, {.sample = 1}));
  EXPECT_FALSE(m->update_resolved_loop({h->index, h->generation + 1}, {.sample = 0}));
  EXPECT_FALSE(m->update_resolved_loop({kVoiceCount, h->generation}, {.sample = 0}));
  const auto once = m->play_resolved({.sample = 0});
  ASSERT_TRUE(once);
  EXPECT_FALSE(m->update_resolved_loop(*once, {.sample = 0}));
  m->stop_voice(*h);
  EXPECT_FALSE(m->update_resolved_loop(*h, {.sample = 0}));
  const auto after = m->voices()[h->index];
  EXPECT_EQ(after.rate, before.rate);
  EXPECT_EQ(after.volume, before.volume);
  EXPECT_EQ(after.pan, before.pan);
}

TEST(SoundManager, MasterVolumeScalesAndIsClamped) {
  auto m = pulled(AnimSoundWriter().sample(level(64, 1000)), 0.5f);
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
  const AnimSoundTable table = AnimSoundWriter().sample(level(2205, 10000)).table();
  const AnimSoundTable* tables[] = {&table};
  auto manager = SoundManager::from_tables(tables, 1.0f);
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
}  // namespace qel_render::sound::manager_test
