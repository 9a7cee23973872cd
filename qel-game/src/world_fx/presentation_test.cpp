#include "qel_game/world_fx/presentation.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx::presentation_test {
namespace {

using qel_render::projection::project_particle_center;

constexpr std::int32_t WIDTH = 320;
constexpr std::int32_t HEIGHT = 240;
constexpr std::int32_t NO_DEPTH_LIMIT = 1 << 30;
constexpr TrailTable TRAIL{0xA1, 0xA2, 0xB1, 0xB2};

// Classes of the table by what the pass does with them.
constexpr std::uint8_t SPRITE = 7;      // frames, not networked
constexpr std::uint8_t SPRITE_NET = 3;  // frames, networked
constexpr std::uint8_t PROBE = 19;      // no frames
constexpr std::uint8_t FRAMELESS = 91;  // no frames, drawn by an other routine
constexpr std::uint8_t MODEL = 83;      // drawn as a model
constexpr std::uint8_t FORWARD = 49;    // forward trail
constexpr std::uint8_t FADING = 52;     // fading trail, word_a 512

// At (x, 10, z) looking along −z.
qel_render::camera::Camera camera_at(float x, float z) {
  qel_render::camera::Camera c;
  c.position = {x, 10.0f, z};
  c.fov_y = 1.0f;
  c.aspect = 4.0f / 3.0f;
  return c;
}

SlotIndex add(WorldFx& fx, std::uint8_t particle_class, std::array<float, 3> position,
              std::array<float, 3> velocity = {}) {
  WorldParticle p;
  p.particle_class = particle_class;
  p.position = position;
  p.velocity = velocity;
  p.class_word = 0x1234;
  const auto* row = particle_descriptors::find_class(particle_class);
  const auto slot = fx.pool.insert(p, row != nullptr && row->list != 0 ? row->list : 1);
  EXPECT_TRUE(slot);
  return *slot;
}

ParticlePresentation present(WorldFx& fx, const qel_render::camera::Camera& camera,
                             std::int32_t depth_limit = NO_DEPTH_LIMIT) {
  return fx.prepare_presentation_with_stack_addresses(WIDTH, HEIGHT, depth_limit, TRAIL, camera);
}

TEST(ParticlePresentation, OffTheScreenOnlyNetworkedSpriteParticlesStay) {
  struct Case {
    std::uint8_t particle_class;
    std::array<float, 3> position;
    bool listed;
    bool live_after;
  };
  const Case cases[] = {
      {SPRITE, {5.0f, 10.0f, 90.0f}, true, true},     // ahead
      {SPRITE, {5.0f, 10.0f, 110.0f}, false, false},  // behind the camera
      {SPRITE_NET, {5.0f, 10.0f, 110.0f}, false, true}, {PROBE, {5.0f, 10.0f, 90.0f}, false, true},  // no frames, kept
      {FRAMELESS, {5.0f, 10.0f, 90.0f}, false, false},                                               // no frames, freed
      {MODEL, {5.0f, 10.0f, 90.0f}, false, true},                                                    // a model draws it
  };
  for (const auto& c : cases) {
    WorldFx fx;
    const SlotIndex slot = add(fx, c.particle_class, c.position);
    const auto out = present(fx, camera_at(5.0f, 100.0f));
    EXPECT_EQ(out.entries.size(), c.listed ? 1u : 0u) << int(c.particle_class);
    EXPECT_EQ(fx.pool.particles[slot].has_value(), c.live_after) << int(c.particle_class);
    // Listing clears the visibility flag of every particle still there.
    if (c.live_after) {
      EXPECT_EQ(fx.pool.particles[slot]->state_b, 0) << int(c.particle_class);
    }
  }
}

TEST(ParticlePresentation, ProjectsTheImageNearestTheCameraAndKeepsThePosition) {
  WorldFx fx;
  add(fx, SPRITE, {250.0f, 12.0f, 350.0f});
  const auto camera = camera_at(5.0f, 100.0f);
  const auto out = present(fx, camera);
  ASSERT_EQ(out.entries.size(), 1u);
  const PresentationEntry& e = out.entries[0];
  EXPECT_EQ(e.screen, project_particle_center(camera, WIDTH, HEIGHT, {-6.0f, 12.0f, 94.0f}));
  EXPECT_EQ(e.position, (std::array<float, 3>{250.0f, 12.0f, 350.0f}));
  EXPECT_EQ(e.kind, SPRITE_COPY_KIND);
  EXPECT_EQ(e.size_word, 0x1234);
  EXPECT_EQ(e.state_b, 1);  // as the particle was when listed
  EXPECT_EQ(e.draw, particle_descriptors::find_class(SPRITE)->draw);
  EXPECT_EQ(out.width, WIDTH);
  EXPECT_EQ(out.height, HEIGHT);
}

TEST(ParticlePresentation, NearTheScreenCountsFromItsLeftEdge) {
  // A copy just off the screen is still drawn when its depth is under the
  // limit and sx + w/2 lies within twice the width: further to the left than
  // to the right.
  struct Case {
    float offset_x;  // at 10 units ahead
    std::int32_t depth_limit;
    bool listed;
  };
  const Case cases[] = {
      {-30.0f, NO_DEPTH_LIMIT, true},
      {-30.0f, 2560, false},  // the depth is 2560
      {12.0f, NO_DEPTH_LIMIT, true},
      {16.0f, NO_DEPTH_LIMIT, false},
  };
  for (const auto& c : cases) {
    WorldFx fx;
    const SlotIndex slot = add(fx, SPRITE, {128.0f + c.offset_x, 10.0f, 118.0f});
    const auto out = present(fx, camera_at(128.0f, 128.0f), c.depth_limit);
    EXPECT_EQ(out.entries.size(), c.listed ? 1u : 0u) << c.offset_x << " " << c.depth_limit;
    EXPECT_EQ(fx.pool.particles[slot].has_value(), c.listed) << c.offset_x;
  }
  const auto screen_x = [](float offset) {
    return project_particle_center(camera_at(128.0f, 128.0f), WIDTH, HEIGHT, {128.0f + offset, 10.0f, 118.0f}).x;
  };
  EXPECT_LT(screen_x(-30.0f), -WIDTH);
  EXPECT_GT(screen_x(12.0f), WIDTH);
  EXPECT_GT(screen_x(16.0f) + WIDTH / 2, 2 * WIDTH);
}

TEST(ParticlePresentation, ForwardTrailOfTenCopies) {
  WorldFx fx;
  // Moving along −x: 25 raw units a step that way, from the raw start.
  add(fx, FORWARD, {100.5f, 10.0f, 90.0f}, {-1.0f, 0.0f, 0.0f});
  const auto out = present(fx, camera_at(100.0f, 100.0f));
  ASSERT_EQ(out.entries.size(), 10u);
  for (std::size_t j = 0; j < 10; ++j) {
    const auto& e = out.entries[j];
    EXPECT_EQ(e.position[0], static_cast<float>(25728 - 25 * static_cast<int>(j)) / 256.0f) << j;
    EXPECT_EQ(e.kind, TRAIL.forward_kind);
    EXPECT_EQ(e.trail_address, TRAIL.forward_address);
    EXPECT_EQ(e.size_word, 0x1234);
    EXPECT_EQ(e.draw, 0x43D300u);
  }
  // At rest the trail runs along +x.
  WorldFx still;
  add(still, FORWARD, {100.5f, 10.0f, 90.0f});
  EXPECT_EQ(present(still, camera_at(100.0f, 100.0f)).entries[3].position[0], (25728.0f + 75.0f) / 256.0f);
}

TEST(ParticlePresentation, FadingTrailShrinksEveryOtherCopy) {
  WorldFx fx;
  // Moving along −z: each later copy one step back (+25 raw in z), the last three.
  add(fx, FADING, {100.0f, 10.0f, 80.0f}, {0.0f, 0.0f, -1.0f});
  const auto out = present(fx, camera_at(100.0f, 100.0f));
  ASSERT_EQ(out.entries.size(), 7u);
  const std::uint16_t sizes[] = {512, 256, 256, 128, 128, 64, 64};
  const int back[] = {0, 25, 50, 75, 100, 125, 200};
  for (std::size_t j = 0; j < 7; ++j) {
    const auto& e = out.entries[j];
    EXPECT_EQ(e.size_word, sizes[j]) << j;
    EXPECT_EQ(e.position[2], (80.0f * 256.0f + static_cast<float>(back[j])) / 256.0f) << j;
    EXPECT_EQ(e.kind, j == 0 ? SPRITE_COPY_KIND : TRAIL.fading_kind) << j;
    if (j > 0) {
      EXPECT_EQ(e.trail_address, TRAIL.fading_address);
    }
  }
}

TEST(ParticlePresentation, ListsFromTheLowestListEachFromItsHead) {
  WorldFx fx;
  const SlotIndex high = add(fx, SPRITE_NET, {5.0f, 10.0f, 90.0f});  // list 4
  const SlotIndex first = add(fx, SPRITE, {5.0f, 10.0f, 91.0f});     // list 2
  const SlotIndex second = add(fx, SPRITE, {5.0f, 10.0f, 92.0f});    // list 2, now its head
  const auto out = present(fx, camera_at(5.0f, 100.0f));
  ASSERT_EQ(out.entries.size(), 3u);
  EXPECT_EQ(out.entries[0].slot, second);
  EXPECT_EQ(out.entries[1].slot, first);
  EXPECT_EQ(out.entries[2].slot, high);
}

TEST(ParticlePresentation, AnEmptySlotOnALiveListStopsTheProgram) {
  WorldFx fx;
  const SlotIndex slot = add(fx, SPRITE, {5.0f, 10.0f, 90.0f});
  fx.pool.particles[slot].reset();
  EXPECT_THROW(present(fx, camera_at(5.0f, 100.0f)), qel_core::FatalStop);
}

}  // namespace
}  // namespace qel_game::world_fx::presentation_test
