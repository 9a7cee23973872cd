// The entity voice pass of one gameplay frame with 200 voiced entities (100
// power-ups, 100 wobbling flyers) all within earshot, on the test kit's mixer
// double: 24 voices retuned in place, the other 176 refused a voice every frame
// as the real mixer refuses them once all 24 loop. Its target is a tenth of
// the 0.4 ms gameplay frame budget; "target_%" is the share of it taken. A
// second benchmark runs the whole world audio pass around it (the frame's
// sound pool, the listener, the follow refresh, ten emitted sounds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/doubles/audio.hpp"
#include "bench_main.hpp"

namespace world_audio_bench {

namespace {

using namespace qel_game;
namespace epa = entity_positional_audio;
using qel_formats::anim_sound::AnimSoundTable;

constexpr double kTargetMicros = 40.0;
constexpr std::array<float, 3> kListener{128.0f, 10.0f, 128.0f};

// Slots 0 to 45: 11 and 45 samples, 44 an alias of 45 with a rate variation.
AnimSoundTable sound_table() {
  testkit::AnimSoundWriter w;
  for (std::uint32_t slot = 0; slot < 46; ++slot) {
    if (slot == 11 || slot == 45) {
      w.sample(testkit::tone(2048, 16));
    } else if (slot == 44) {
      w.alias(45, 0x1000);
    } else {
      w.unused();
    }
  }
  return w.table();
}

// 200 voiced entities on rings around the listener, within 24 units of it.
entity::EntityManager voiced_store() {
  entity::EntityManager store;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const bool power_up = i % 2 == 0;
    const std::uint32_t type = power_up ? 61 : 15;
    entity::Entity e = entity::Entity::unresolved_port_entity(i + 1, 5, type, type);
    const float angle = static_cast<float>(i) * 0.7f;
    const float radius = 2.0f + static_cast<float>(i % 11) * 2.0f;
    e.position = {kListener[0] + radius * std::cos(angle), kListener[1], kListener[2] + radius * std::sin(angle)};
    e.constructor_sound = epa::ConstructorSound{.constructor_sound = 1,
                                                .constructor_sound_kind = static_cast<std::uint16_t>(power_up ? 44 : 11)};
    epa::publish_constructor_sound_follow_position(e);
    store.append_live_entity(std::move(e));
  }
  return store;
}

void report(benchmark::State& state, std::chrono::steady_clock::duration elapsed) {
  const double frame_us = std::chrono::duration<double, std::micro>(elapsed).count() /
                          static_cast<double>(state.iterations());
  state.counters["target_%"] = 100.0 * frame_us / kTargetMicros;
}

void BM_EntityVoicePass(benchmark::State& state) {
  const AnimSoundTable table = sound_table();
  const AnimSoundTable* tables[] = {&table};
  const auto pool = qel_formats::anim_sound::SoundPool::from_tables(tables);
  const entity::EntityManager store = voiced_store();
  const auto listener = world_audio_listener(qel_render::camera::Camera{.position = kListener});
  qel_formats::world_random::WorldRandom random{12345};
  testkit::FakeMixer mixer;
  mixer.logging = false;
  epa::EntityPositionalAudio voices;
  const epa::VoicePassFrame frame{.entities = store,
                                  .listener = listener,
                                  .frame_micros = 20000,
                                  .pool = pool,
                                  .random = random,
                                  .mixer = &mixer};
  for (int warm = 0; warm < 4; ++warm) voices.play_voices(frame);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(voices.play_voices(frame));
  report(state, std::chrono::steady_clock::now() - start);
  state.counters["voiced"] = static_cast<double>(mixer.active_count());
}
BENCHMARK(BM_EntityVoicePass);

void BM_WorldAudioPass(benchmark::State& state) {
  const AnimSoundTable table = sound_table();
  const AnimSoundTable* tables[] = {&table};
  entity::EntityManager store = voiced_store();
  world_fx::WorldFx fx;
  testkit::FakeMixer mixer;
  mixer.logging = false;
  epa::EntityPositionalAudio voices;
  const WorldAudioFrame frame{.sound_tables = tables,
                              .entities = store,
                              .camera = qel_render::camera::Camera{.position = kListener},
                              .frame_micros = 20000,
                              .paused = false};
  for (int warm = 0; warm < 4; ++warm) play_world_audio(frame, fx, &mixer, voices);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (std::uint16_t k = 0; k < 10; ++k) fx.emitted_sounds.push_back({44, kListener, 0x10000});
    play_world_audio(frame, fx, &mixer, voices);
  }
  report(state, std::chrono::steady_clock::now() - start);
}
BENCHMARK(BM_WorldAudioPass);

}  // namespace

}  // namespace world_audio_bench

QEL_BENCHMARK_MAIN();
