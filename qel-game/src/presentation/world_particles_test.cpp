#include "qel_game/presentation/world_particles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "qel_formats/sprites.hpp"
#include "qel_game/presentation/world_projection.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/sprites_writer.hpp"

namespace qel_game::world_particles_test {
namespace {

using testkit::RecordingRenderer;

TEST(ParticleDrawScale, JitterByKind) {
  struct Case {
    PreparedParticleScale particle;
    std::int32_t scale;
  };
  const Case cases[] = {
      {{.slot = 3, .base = 100, .jitter_divisor = 0, .kind = 2}, 100},                   // no divisor: as recorded
      {{.slot = 3, .base = 100, .jitter_divisor = 4, .kind = 2}, 425},                   // ((3 + 10) & 15) = 13
      {{.slot = 0x10006, .base = 100, .jitter_divisor = 4, .kind = 2}, 100},             // low word 6: (16 & 15) = 0
      {{.base = 100, .jitter_divisor = 4, .kind = 1, .jitter = 0x1E0}, 475},             // (0x1E0 >> 5) & 15 = 15
      {{.base = 100, .jitter_divisor = 3, .kind = 3, .jitter = 0xFFFFFFE0}, 100 + 500},  // 1500 / 3
      {{.base = 7, .jitter_divisor = 2, .kind = 3, .jitter = 0x20}, 10},                 // 7 / 2 truncates
  };
  for (const auto& [particle, scale] : cases)
    EXPECT_EQ(prepared_particle_draw_scale_raw(particle), scale) << particle.kind << ' ' << particle.slot;
}

TEST(ParticleDrawScale, KindZeroKeepsTheScaleAndSaysSoOncePerClass) {
  reset_world_draw_notices();
  testing::internal::CaptureStderr();
  for (const std::uint8_t cls : {7, 7, 9}) {
    const PreparedParticleScale p{
        .base = 300, .jitter_divisor = 4, .kind = 0, .jitter = 0xFFFF, .draw = 0x442CB0, .particle_class = cls};
    EXPECT_EQ(prepared_particle_draw_scale_raw(p), 300);
  }
  const std::string text = testing::internal::GetCapturedStderr();
  const auto line = [](int cls) {
    return "Particle class" + std::to_string(cls) +
           " draw0x00442CB0: copied-record size jitter needs an owned retail stack address; rendering the unadjusted "
           "source scale (divisor4). Retail trail width remains unresolved.\n";
  };
  EXPECT_EQ(text, line(7) + line(9));
}

TEST(HiveWreckRings, PhasesHeightsFadesAndSpins) {
  // Timer 0: ring 0 has not started; rings 1 to 9 have.
  const auto fresh = hive_wreck_rings(0);
  ASSERT_EQ(fresh.size(), 9u);
  EXPECT_EQ(fresh.front().index, 1u);
  EXPECT_EQ(fresh.back().index, 9u);
  // Ring 1 at 600 ms: 200 + 3000 - 200² / 1000; fade 0xFFFF - 2400 × 65535 / 3000; odd ring spins forward.
  EXPECT_EQ(fresh[0].height, 3160);
  EXPECT_EQ(fresh[0].fade, 0xFFFF - 52428);
  EXPECT_EQ(fresh[0].spin, (600u * 600u) >> 8);

  struct Case {
    std::int32_t timer;
    std::int32_t height;
    std::uint16_t fade;
    std::uint16_t spin;
  };
  // Even rings turn backwards by (-o²) >> 8, an arithmetic shift.
  const Case ring_zero[] = {
      {3000000, 2200, 0xFFBF, 65536 - 35157},  // second branch from 3000 ms
      {2999000, 2202, 0xFFBF, 65536 - 35133},  // fade floor of 64
      {1000, 3200, 0xFFFF - 65513, 0xFFFF},    // -1 >> 8 is -1
      {6000000, 3200, 0, 0},                   // 6000 ms is phase 0 again
  };
  for (const auto [timer, height, fade, spin] : ring_zero) {
    const auto rings = hive_wreck_rings(timer);
    ASSERT_EQ(rings.size(), 10u) << timer;
    EXPECT_EQ(rings[0].index, 0u);
    EXPECT_EQ(rings[0].height, height) << timer;
    EXPECT_EQ(rings[0].fade, fade) << timer;
    EXPECT_EQ(rings[0].spin, spin) << timer;
  }
  // A timer still 1.8 s short: rings 3 and below wait.
  const auto late = hive_wreck_rings(-1800000);
  ASSERT_EQ(late.size(), 6u);
  EXPECT_EQ(late.front().index, 4u);
}

// A cache holding sprite 5, 4 × 4 pixels.
resource_cache::ResourceCache sprite_cache() {
  testkit::SpritesWriter writer(2048 * 8);
  testkit::SpritesWriter::Entry e;
  e.header_word = 5;
  e.palette_count = 16;
  e.extra_value = 4u | 4u << 16;
  e.palette.assign(1024, 0x40);
  writer.entry(e);
  writer.rect(0, 0, 4, 4, std::vector<std::uint8_t>(16, 1));
  const auto section = writer.section();
  level::LevelState layer;
  layer.sprites = std::move(*qel_formats::sprites::parse_sprites(section.header, section.payload));
  std::vector<level::LevelState> layers;
  layers.push_back(std::move(layer));
  return resource_cache::ResourceCache(std::move(layers));
}

TEST(WorldFxDraw, FarLimitAndFogBandDecideEachSprite) {
  const auto cache = sprite_cache();
  model_color::ModelMaterialCache materials;
  RecordingRenderer r;
  r.next_texture = 1;
  qel_render::camera::Camera camera;
  camera.position = {100.0f, 10.0f, 100.0f};
  ParticlePresentation presentation;
  presentation.camera = camera;
  presentation.prepared.width = 640;
  presentation.prepared.height = 480;
  presentation.prepared.depth_limit = 1000;
  // Class 200 lies outside the class table: the copy's own sprite and scale.
  for (const std::int32_t depth : {1000, 300, 400, 600, 900}) {
    world_fx::PresentationEntry e;
    e.slot = static_cast<std::uint64_t>(depth / 100);
    e.screen = {320, 240, depth, 0};
    e.position = {100.0f, 10.0f, 100.0f + static_cast<float>(depth) / 256.0f};
    e.particle_class = 200;
    e.sprite = 5;
    e.frame_scale = 256;
    e.size_word = 256;
    presentation.prepared.entries.push_back(e);
  }
  const auto outcome = draw_world_fx(r, cache, materials, camera, presentation, 400, 800);
  // At the far limit nothing; beyond fog far the copy counts as drawn but makes no sprite.
  EXPECT_EQ(outcome.drawn_slots, (std::vector<std::uint64_t>{3, 4, 6, 9}));
  const auto calls = r.all<RecordingRenderer::WorldSprites>();
  ASSERT_EQ(calls.size(), 1u);
  const auto& sprites = calls[0].sprites;
  ASSERT_EQ(sprites.size(), 3u);
  EXPECT_EQ(sprites[0].fogged, 0);  // below fog near
  EXPECT_EQ(sprites[1].fogged, 1);  // at fog near: amount 0
  EXPECT_EQ(sprites[1].fog_amount, 0);
  EXPECT_EQ(sprites[2].fogged, 1);  // (0x1000000 / 400) × 200 >> 16
  EXPECT_EQ(sprites[2].fog_amount, 127);
  for (const auto& s : sprites) {
    EXPECT_EQ(s.kind, 2);  // outside the class table
    EXPECT_EQ(s.fog_near_raw, 400);
    EXPECT_EQ(s.fog_far_raw, 800);
    EXPECT_EQ(s.scale, 256 * 256);
  }
}

// A fan of sprite particles around a camera whose field of view is not the
// authored projection's: one a degree, all round, at two heights.
world_fx::WorldFx particle_fan() {
  constexpr std::uint8_t SPRITE_CLASS = 7;  // frames, not networked: dropped when it does not show
  world_fx::WorldFx fx;
  for (int degree = 0; degree < 360; degree += 2) {
    const float a = static_cast<float>(degree) * std::numbers::pi_v<float> / 180.0f;
    world_fx::WorldParticle p;
    p.particle_class = SPRITE_CLASS;
    p.position = {100.0f + 20.0f * std::sin(a), degree % 4 == 0 ? 10.0f : 24.0f, 100.0f - 20.0f * std::cos(a)};
    const auto* row = particle_descriptors::find_class(SPRITE_CLASS);
    EXPECT_TRUE(fx.pool.insert(p, row != nullptr && row->list != 0 ? row->list : 1));
  }
  return fx;
}

std::vector<std::size_t> live_slots(const world_fx::WorldFx& fx) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < fx.pool.particles.size(); ++i)
    if (fx.pool.particles[i]) out.push_back(i);
  return out;
}

TEST(ParticlePresentationPreparation, TheWorldKeepsTheSameParticlesWhateverTheWindowsSize) {
  // Preparing the list drops the particles that do not show; that is the
  // game's own course, so it is decided in the authored viewport with the
  // game's camera as it is, however large the window the list is drawn into.
  const world_projection::WorldProjection projection{{320, 320, 640, 480, 320, 240}};
  qel_render::camera::Camera camera;
  camera.position = {100.0f, 10.0f, 100.0f};
  camera.fov_y = 1.0472f;  // not the projection's own field of view
  camera.aspect = 4.0f / 3.0f;
  const entity::EntityManager entities;

  world_fx::WorldFx authored = particle_fan();
  authored.prepare_presentation_with_stack_addresses(640, 480, DEFAULT_PARTICLE_FAR_LIMIT, {}, camera);
  const auto kept = live_slots(authored);
  ASSERT_LT(kept.size(), 180u);  // the fan reaches beyond the view
  ASSERT_GT(kept.size(), 0u);

  for (const auto& [width, height] : {std::pair{640u, 480u}, {800u, 600u}, {1280u, 720u}, {320u, 240u}}) {
    RecordingRenderer r;
    r.viewport = {width, height};
    world_fx::WorldFx fx = particle_fan();
    const auto out = prepare_particle_presentation(r, camera, projection, fx, entities, DEFAULT_PARTICLE_FAR_LIMIT);
    EXPECT_EQ(live_slots(fx), kept) << width << "x" << height;
    // The copies are drawn into the window all the same.
    EXPECT_EQ(out.prepared.width, static_cast<std::int32_t>(width));
    EXPECT_EQ(out.prepared.height, static_cast<std::int32_t>(height));
  }
}

}  // namespace
}  // namespace qel_game::world_particles_test
