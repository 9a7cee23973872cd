// The effects mixer's callback with every voice busy, and the film decoder on
// a full-size frame. Targets: 0.1 ms per 1024-frame period with 24 voices;
// 0.5 ms per 320x240 frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qel_formats/avi.hpp"
#include "qel_render/sound/manager.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/avi_writer.hpp"
#include "bench_main.hpp"

namespace audio_bench {

namespace {

using namespace qel_render::sound;

void BM_MixerCallback24Voices(benchmark::State& state) {
  std::vector<std::int16_t> pcm(22050);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
  const std::size_t s = 0;
  const auto table = testkit::AnimSoundWriter().sample(testkit::pcm16(pcm)).table();
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table};
  auto manager = SoundManager::from_tables(tables, 1.0f, SoundOutput::Pulled);
  if (!manager) {
    state.SkipWithError(manager.error().c_str());
    return;
  }
  auto& m = **manager;
  // Loops, so every voice stays busy however long the run.
  for (int v = 0; v < 24; ++v) {
    m.play_looping(s, {.rate = 0.6f + 0.07f * static_cast<float>(v),
                       .volume = 0.3f,
                       .pan = -1.0f + static_cast<float>(v) / 12.0f});
  }
  std::vector<std::int16_t> period(2 * 1024);
  for (auto _ : state) {
    m.mix(period);
    benchmark::DoNotOptimize(period.data());
  }
  state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_MixerCallback24Voices)->Unit(benchmark::kMicrosecond);

// A 320x240 picture in which every block has two colours: the costliest of the
// codes our writer uses, and close to what a film's key frame holds.
std::vector<std::uint8_t> film_320x240(std::size_t frames) {
  std::vector<std::uint16_t> picture(320 * 240);
  testkit::AviWriter writer(320, 240);
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t y = 0; y < 240; ++y) {
      for (std::size_t x = 0; x < 320; ++x) {
        const auto block = static_cast<std::uint16_t>((x / 4 * 31 + y / 4 * 17 + f) & 0x3ff);
        picture[y * 320 + x] = ((x + y) % 3 == 0) ? block : static_cast<std::uint16_t>(block ^ 0x7c00);
      }
    }
    writer.frame(testkit::encode_msvideo1(picture, 320, 240));
  }
  return writer.bytes();
}

void BM_MsVideo1Decode320x240(benchmark::State& state) {
  constexpr std::size_t kFrames = 64;
  auto film = qel_formats::avi::AviPlayer::open(film_320x240(kFrames));
  if (!film) {
    state.SkipWithError(film.error().to_string().c_str());
    return;
  }
  std::size_t n = 0;
  for (auto _ : state) {
    // Forward, one frame per call; the wrap back to frame 0 (a clear and one
    // frame) comes once per 64.
    auto picture = film->decode_frame(n);
    benchmark::DoNotOptimize(picture.data());
    n = (n + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MsVideo1Decode320x240)->Unit(benchmark::kMicrosecond);

void BM_Memcpy320x240Rgba(benchmark::State& state) {
  std::vector<std::uint8_t> a(320 * 240 * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Memcpy320x240Rgba)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace audio_bench

QEL_BENCHMARK_MAIN();
