#include "qel_render/sound/mixer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qel_render::sound::mixer_test {
namespace {

std::vector<SoundSample> samples(std::initializer_list<SoundSample> list) { return list; }

TEST(SoundMixer, ATwentyFifthOneShotTakesVoiceZero) {
  SoundMixer m(samples({{1, 2, 3}}), 2, 1.0f);
  std::vector<VoiceHandle> handles;
  for (int i = 0; i < 24; ++i) handles.push_back(*m.play_with_pan(0, false, 1.0f, 1.0f, 0.0f));
  for (std::size_t i = 0; i < 24; ++i) EXPECT_EQ(handles[i].index, i);
  auto again = m.play_with_pan(0, false, 1.0f, 1.0f, 0.0f);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->index, 0u);
  EXPECT_EQ(again->generation, handles[0].generation + 1);
  // The old handle is stale: stopping through it does nothing.
  m.stop_voice(handles[0]);
  EXPECT_TRUE(m.voices()[0].active);
  m.stop_voice(*again);
  EXPECT_FALSE(m.voices()[0].active);
}

TEST(SoundMixer, LoopsAreNeverCutOff) {
  SoundMixer m(samples({{1, 2, 3}, {}}), 2, 1.0f);
  for (int i = 0; i < 23; ++i) ASSERT_TRUE(m.play_with_pan(0, true, 1.0f, 1.0f, 0.0f));
  auto one_shot = m.play_with_pan(0, false, 1.0f, 1.0f, 0.0f);
  ASSERT_TRUE(one_shot);
  EXPECT_EQ(one_shot->index, 23u);
  EXPECT_EQ(m.play_with_pan(0, true, 1.0f, 1.0f, 0.0f)->index, 23u);  // takes over the one-shot
  EXPECT_FALSE(m.play_with_pan(0, false, 1.0f, 1.0f, 0.0f));
  EXPECT_FALSE(m.play_with_pan(0, true, 1.0f, 1.0f, 0.0f));
  // Empty and unknown samples never start, even with voices free.
  m.stop_all();
  EXPECT_FALSE(m.play_with_pan(1, false, 1.0f, 1.0f, 0.0f));
  EXPECT_FALSE(m.play_with_pan(2, false, 1.0f, 1.0f, 0.0f));
  // stop_all keeps generations and looping flags.
  EXPECT_EQ(m.voices()[5].generation, 1u);
  EXPECT_TRUE(m.voices()[5].looping);
}

TEST(SoundMixer, ClampsParametersWhenAVoiceStarts) {
  SoundMixer m(samples({{1}}), 2, 7.0f);
  EXPECT_EQ(m.master_volume(), 1.0f);
  auto h = m.play_with_pan(0, false, 100.0f, -2.0f, 3.0f);
  const auto& v = m.voices()[h->index];
  EXPECT_EQ(v.rate, kMaxRate);
  EXPECT_EQ(v.volume, 0.0f);
  EXPECT_EQ(v.pan, 1.0f);
  h = m.play_with_pan(0, false, 0.0f, 0.5f, -3.0f);
  EXPECT_EQ(m.voices()[h->index].rate, kMinRate);
  EXPECT_EQ(m.voices()[h->index].pan, -1.0f);
}

std::vector<std::int16_t> mixed(SoundMixer& m, std::size_t values) {
  std::vector<std::int16_t> out(values, 123);
  m.mix(out);
  return out;
}

TEST(SoundMixer, PanAttenuatesTheFarChannel) {
  struct Case {
    float pan;
    std::int16_t left, right;
  };
  // 10000 x 10^(-5|pan|), truncated.
  const Case cases[] = {{0.0f, 10000, 10000}, {1.0f, 0, 10000}, {-1.0f, 10000, 0},
                        {0.5f, 31, 10000},    {-0.2f, 10000, 1000}};
  for (auto c : cases) {
    SoundMixer m(samples({SoundSample(8, 10000)}), 2, 1.0f);
    m.play_with_pan(0, false, 1.0f, 1.0f, c.pan);
    auto out = mixed(m, 4);
    EXPECT_EQ(out, (std::vector<std::int16_t>{c.left, c.right, c.left, c.right})) << c.pan;
  }
}

TEST(SoundMixer, ChannelLayouts) {
  // Mono takes the plain value; channels past the second get it unpanned.
  SoundMixer mono(samples({SoundSample(8, 1000)}), 1, 0.5f);
  mono.play_with_pan(0, false, 1.0f, 1.0f, 1.0f);
  EXPECT_EQ(mixed(mono, 3), (std::vector<std::int16_t>{500, 500, 500}));
  SoundMixer four(samples({SoundSample(8, 1000)}), 4, 1.0f);
  four.play_with_pan(0, false, 1.0f, 0.5f, -1.0f);
  // Two frames and two values that are not a whole frame (left at 0).
  EXPECT_EQ(mixed(four, 10), (std::vector<std::int16_t>{500, 0, 500, 500, 500, 0, 500, 500, 0, 0}));
}

TEST(SoundMixer, InterpolatesTowardTheNextValue) {
  struct Case {
    bool looping;
    std::vector<std::int16_t> mono;
  };
  // Sample {0, 1000} at half speed: positions 0, 0.5, 1, 1.5, 2, 2.5.
  const Case cases[] = {
      {true, {0, 500, 1000, 500, 0, 500}},  // the last frame leans toward the first
      {false, {0, 500, 1000, 1000, 0, 0}},  // toward its own last value, then it stops
  };
  for (const auto& c : cases) {
    SoundMixer m(samples({{0, 1000}}), 1, 1.0f);
    auto h = m.play_with_pan(0, c.looping, 0.5f, 1.0f, 0.0f);
    EXPECT_EQ(mixed(m, 6), c.mono) << c.looping;
    EXPECT_EQ(m.voices()[h->index].active, c.looping);
  }
}

TEST(SoundMixer, ClampsAfterEachVoiceInVoiceOrder) {
  struct Case {
    std::vector<std::uint64_t> order;  // the sample each voice plays, voice 0 first
    std::int16_t out;
  };
  // Samples: 0 loud, 1 loud, 2 pulling the other way.
  const Case cases[] = {
      {{0, 1, 2}, 2767},    // 30000 + 30000 clamps to 32767, then - 30000
      {{2, 0, 1}, 30000},   // -30000 + 30000 + 30000
      {{0, 2, 1}, 30000},
  };
  for (const auto& c : cases) {
    SoundMixer m(samples({SoundSample(4, 30000), SoundSample(4, 30000), SoundSample(4, -30000)}), 1, 1.0f);
    for (auto s : c.order) m.play_with_pan(s, false, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(mixed(m, 1)[0], c.out);
  }
}

TEST(SoundMixer, SilencesVoicesWhoseSampleIsEmpty) {
  SoundMixer m(samples({{5, 5}, {}}), 2, 1.0f);
  auto h = m.play_with_pan(0, true, 1.0f, 1.0f, 0.0f);
  m.voices()[h->index].sample = 1;
  EXPECT_EQ(mixed(m, 4), (std::vector<std::int16_t>{0, 0, 0, 0}));
  EXPECT_FALSE(m.voices()[h->index].active);
}

TEST(SoundMixer, APositionKeepsGoingAcrossPeriods) {
  SoundSample ramp(100);
  for (int i = 0; i < 100; ++i) ramp[i] = static_cast<std::int16_t>(i * 10);
  SoundMixer m(samples({ramp}), 1, 1.0f);
  m.play_with_pan(0, true, 3.0f, 1.0f, 0.0f);
  std::vector<std::int16_t> all;
  // Short periods, and one long enough to be mixed in several runs.
  for (std::size_t values : {20, 20, 20, 1000, 20}) {
    auto out = mixed(m, values);
    all.insert(all.end(), out.begin(), out.end());
  }
  for (std::size_t f = 0; f < all.size(); ++f) EXPECT_EQ(all[f], static_cast<std::int16_t>((f * 3 % 100) * 10)) << f;
}

// Every voice busy with every kind of sound: samples of the given lengths and
// two loud ones that overflow together, loops that wrap and one-shots that end
// mid-period, rates from the slowest to the fastest, every pan, and periods of
// all sizes. The whole output is folded into one hash that pins it bit for bit.
std::uint64_t mixed_hash(int channels, std::initializer_list<std::size_t> lengths) {
  std::uint32_t random = 12345;
  auto next = [&random] {
    random = random * 1103515245u + 12345u;
    return random >> 8;
  };
  std::vector<SoundSample> samples;
  for (std::size_t length : lengths) {
    SoundSample s(length);
    for (auto& v : s) v = static_cast<std::int16_t>(static_cast<std::int32_t>(next() % 65536) - 32768);
    samples.push_back(std::move(s));
  }
  samples.push_back(SoundSample(300, 32767));
  samples.push_back(SoundSample(300, -32768));
  SoundMixer m(std::move(samples), channels, 0.9f);
  const float rates[] = {kMinRate, 0.5f, 1.0f, 1.37f, 2.0f, kMaxRate, 0.013f, 3.3f};
  const float pans[] = {-1.0f, -0.73f, -0.1f, 0.0f, 0.25f, 0.5f, 1.0f};
  auto start = [&](int v) {
    const bool looping = v % 3 != 0;
    const std::uint64_t sample = static_cast<std::uint64_t>(v) % (lengths.size() + 2);
    const float volume = v % 5 == 0 ? 1.0f : static_cast<float>(next() % 1000) / 999.0f;
    m.play_with_pan(sample, looping, rates[v % 8] * (1.0f + static_cast<float>(v) / 97.0f), volume, pans[v % 7]);
  };
  for (int v = 0; v < 24; ++v) start(v);
  std::uint64_t hash = 14695981039346656037u;
  std::vector<std::int16_t> out;
  for (std::size_t values : {2048, 2, 511, 4096, 2048, 6, 2048, 1000, 2048}) {
    out.assign(values, 0);
    m.mix(out);
    for (std::int16_t v : out) hash = (hash ^ static_cast<std::uint16_t>(v)) * 1099511628211u;
    start(static_cast<int>(values % 24));  // a new one-shot or loop now and then, cutting one off
  }
  return hash;
}

TEST(SoundMixer, AMixedBufferIsPinnedBitForBit) {
  struct Case {
    int channels;
    bool tiny;  // samples of one to three values among the long ones
    std::uint64_t hash;
  };
  const Case cases[] = {
      {2, true, 10047578159486590308u}, {1, true, 7736604501675310596u},   {4, true, 10260609474719987382u},
      {2, false, 5597430098163045683u}, {1, false, 14837692136492776579u}, {4, false, 12395688004093848112u},
  };
  for (auto c : cases) {
    const auto hash = c.tiny ? mixed_hash(c.channels, {5000, 1, 2, 3, 700, 64, 1500})
                             : mixed_hash(c.channels, {5000, 2200, 700, 64, 1500, 333, 4000});
    EXPECT_EQ(hash, c.hash) << c.channels << " " << c.tiny;
  }
}

}  // namespace
}  // namespace qel_render::sound::mixer_test
