#include "qel_game/flow/attract_demo.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::attract_demo::attract_demo_test {
namespace {

using entity::Entity;
using qel_formats::world_random::WorldRandom;

constexpr std::int32_t PLAIN_LEVEL = 0;
constexpr AttractCraft CRAFT{true, 900};

// Global entity types 0 and 1 in system overlay 2; type 1 has an F component.
resource_cache::ResourceCache types_cache() {
  testkit::CollisionWriter writer;
  writer.entry({});
  writer.entry(testkit::CollisionSpec{}.component('F', std::vector<std::uint8_t>(8, 0)));
  level::LevelState overlay;
  overlay.system_id = 2;
  overlay.collision = *qel_formats::collision::parse_collision(writer.section().payload);
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(preload));
}

struct Actor {
  std::uint32_t id;
  std::uint32_t type;
  std::uint32_t active;  // the active flag word (the flag word holds the same bits)
  std::uint8_t state_byte;
};

entity::EntityManager store_of(const std::vector<Actor>& actors) {
  entity::EntityManager m;
  for (const Actor& a : actors) {
    auto e = Entity::unresolved_port_entity(a.id, 5, a.type, a.type);
    e.state_flags = {a.active, a.active};
    e.objective_flags = a.state_byte;
    m.append_live_entity(std::move(e));
  }
  return m;
}

// A seed whose first step has bit 16 set (`set`) or clear.
std::uint32_t seed_with_bit16(bool set) {
  for (std::uint32_t s = 1;; ++s) {
    WorldRandom r{s};
    if (((r.next() & 0x10000) != 0) == set) return s;
  }
}

TEST(AttractCamera, RunningTimerOnlyCountsDown) {
  AttractCamera cam;
  cam.timer_ms = 5000;
  cam.subject_kind = 1;
  cam.subject_id = 3;
  world_fx::WorldFx fx;
  fx.random.state = 77;
  const auto m = store_of({});
  ASSERT_TRUE(cam.visit(m, types_cache(), PLAIN_LEVEL, 5000999, CRAFT, fx));
  EXPECT_EQ(cam.timer_ms, 0);  // whole milliseconds; 0 is not yet expired
  EXPECT_EQ(fx.random.state, 77u);
  EXPECT_EQ(cam.subject_id, 3u);
}

TEST(AttractCamera, ExpiredTimerWithoutActorsChoosesCraftOrNothing) {
  const auto m = store_of({});
  const auto cache = types_cache();
  struct Case {
    const char* name;
    std::int32_t level_kind;
    bool bit16;
    std::uint32_t kind;  // chosen subject kind
    int draws;
    std::int32_t base;
  };
  const Case cases[] = {
      {"bit 16 clear: the craft", PLAIN_LEVEL, false, 1, 2, 4000},
      {"bit 16 set: nothing", PLAIN_LEVEL, true, 0, 2, 2000},
      {"showcase level, bit 16 clear: never the craft", SHOWCASE_LEVEL_KIND, false, 0, 1, 2000},
      {"showcase level, bit 16 set", SHOWCASE_LEVEL_KIND, true, 0, 1, 2000},
  };
  for (const auto& c : cases) {
    const std::uint32_t seed = seed_with_bit16(c.bit16);
    WorldRandom expected{seed};
    for (int i = 0; i < c.draws; ++i) expected.next();
    AttractCamera cam;
    cam.subject_kind = 1;
    cam.subject_id = 5;
    world_fx::WorldFx fx;
    fx.random.state = seed;
    ASSERT_TRUE(cam.visit(m, cache, c.level_kind, 20000, CRAFT, fx)) << c.name;
    EXPECT_EQ(fx.random.state, expected.state) << c.name;
    EXPECT_EQ(cam.subject_kind, c.kind) << c.name;
    if (c.kind == 1) {
      EXPECT_EQ(cam.subject_id, CRAFT.id) << c.name;
    }
    EXPECT_EQ(cam.timer_ms, static_cast<std::int32_t>(expected.state >> 21) + c.base) << c.name;
  }
  // An absent craft gives its presence flag, 0, as the subject kind.
  AttractCamera cam;
  world_fx::WorldFx fx;
  fx.random.state = seed_with_bit16(false);
  ASSERT_TRUE(cam.visit(m, cache, PLAIN_LEVEL, 20000, AttractCraft{false, 900}, fx));
  EXPECT_EQ(cam.subject_kind, 0u);
}

TEST(AttractCamera, OnlyEligibleActorsDrawAndTheFirstIsTheFallback) {
  // In a plain level: active flag word non-zero without 0x4000, state bit 3.
  const auto m = store_of({
      {1, 0, 0, 0x08},        // active word 0
      {2, 0, 0x4800, 0x08},   // ignored by the camera
      {3, 0, 0x800, 0x00},    // state bit 3 clear
      {4, 0, 0x800, 0x08},    // eligible
      {5, 1, 0x800, 0x00},    // F component, but this is no showcase level
      {6, 0, 0x68800, 0x0F},  // eligible
  });
  const auto cache = types_cache();
  // Run many seeds: each draw that has bits 16-18 clear picks its actor.
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    WorldRandom r{seed};
    if ((r.next() & 0x10000) == 0) continue;  // the craft
    const std::uint32_t timer_draw = r.next();
    std::uint32_t expected_id = 4;
    const bool first_wins = (r.next() & 0x70000) == 0;
    if (!first_wins && (r.next() & 0x70000) == 0) expected_id = 6;
    AttractCamera cam;
    world_fx::WorldFx fx;
    fx.random.state = seed;
    ASSERT_TRUE(cam.visit(m, cache, PLAIN_LEVEL, 1000, CRAFT, fx));
    EXPECT_EQ(cam.subject_kind, 1u) << seed;
    EXPECT_EQ(cam.subject_id, expected_id) << seed;
    EXPECT_EQ(cam.timer_ms, static_cast<std::int32_t>(timer_draw >> 21) + 2000) << seed;
    EXPECT_EQ(fx.random.state, r.state) << seed;  // exactly one draw per eligible actor up to the winner
  }
}

TEST(AttractCamera, ShowcaseLevelAdmitsTypesWithAnFComponentAndStopsOnMissingTypes) {
  const auto cache = types_cache();
  {
    const auto m = store_of({{1, 0, 0x800, 0x00}, {2, 1, 0x800, 0x00}});
    AttractCamera cam;
    world_fx::WorldFx fx;
    fx.random.state = 5;
    ASSERT_TRUE(cam.visit(m, cache, SHOWCASE_LEVEL_KIND, 1000, CRAFT, fx));
    EXPECT_EQ(cam.subject_kind, 1u);
    EXPECT_EQ(cam.subject_id, 2u);
  }
  const auto m = store_of({{1, 0, 0x800, 0x08}, {2, 7, 0x800, 0x00}, {3, 1, 0x800, 0x00}});
  // A seed whose draw for the first actor does not win, so the walk reaches
  // the actor without a type record with a subject already in hand.
  std::uint32_t seed = 1;
  for (;; ++seed) {
    WorldRandom r{seed};
    r.next();
    if ((r.next() & 0x70000) != 0) break;
  }
  AttractCamera cam;
  world_fx::WorldFx fx;
  fx.random.state = seed;
  const auto failure = cam.visit(m, cache, SHOWCASE_LEVEL_KIND, 1000, CRAFT, fx);
  ASSERT_FALSE(failure);
  EXPECT_EQ(failure.error(), (AttractCameraFailure{2, 7}));
  EXPECT_EQ(cam.subject_kind, 0u);
  EXPECT_EQ(attract_camera_stop_line(failure.error()), "Attract camera stopped: body 2 of type 7 has no type record");
}

TEST(AttractRow, StartHeightKeepsClearOfTheGround) {
  // Ground 992 raw everywhere: the start is at least 1504.
  const auto grid = testkit::terrain_grid(testkit::flat_terrain(31, -4096));
  struct Case {
    std::int16_t recorded;
    std::uint16_t height;
  };
  for (const Case c : {Case{0, 1504}, Case{-3000, 1504}, Case{1503, 1504}, Case{1505, 1505}, Case{20000, 20000}}) {
    const AttractRow row{0x1234, c.recorded, 0xBEEF};
    EXPECT_EQ(row.player_position_raw(grid), 0x1234u | std::uint64_t{c.height} << 16 | std::uint64_t{0xBEEF} << 32)
        << c.recorded;
  }
}

}  // namespace
}  // namespace qel_game::attract_demo::attract_demo_test
