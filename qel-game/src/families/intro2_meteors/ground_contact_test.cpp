#include "qel_game/families/intro2_meteors/ground_contact.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testkit/cache_models.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/meteor_world.hpp"

namespace qel_game::intro2_meteors::ground_contact_test {


using entity::Entity;
using testkit::METEOR_ID;
template <class T>
using Known = entity::RetailRuntimeValue<T>;

constexpr std::uint32_t METEOR_RADIUS = 256;
// The flat test ground stands 10 × 32 raw high.
constexpr std::int16_t GROUND_RAW = 320;

std::size_t live_particles(const world_fx::WorldFx& fx) {
  std::size_t n = 0;
  for (const auto& p : fx.pool.particles) n += p.has_value() ? 1 : 0;
  return n;
}

// A rolling meteor whose ground test is on, `height` raw above the ground,
// falling at `vy`; model 560 meets the ground as a sphere.
struct GroundWorld : testkit::MeteorWorld {
  Intro2MeteorOwner owner;

  explicit GroundWorld(std::int16_t height = 100, std::int16_t vy = -3000) {
    testkit::change_cache_model(cache, METEOR_MODEL, [](qel_formats::models::ModelEntry& model) {
      model.slots = {{0, 0, 0, 0}};
      model.collision_radius = METEOR_RADIUS;
      model.collision_program =
          testkit::CollisionProgramWriter().sphere(METEOR_RADIUS, testkit::slot_id(0)).end().bytes();
    });
    owner = publish(meteor_bit::BEHAVIOR_ENABLE | meteor_bit::ROLLS | meteor_bit::GROUND_TESTED);
    Entity& e = meteor();
    e.scheduler_secondary_timer = Known<std::uint32_t>::known(0);
    const RawPosition at = entity::raw_position(e);
    e.set_position_raw(RawPosition{at.x, static_cast<std::int16_t>(GROUND_RAW + height), at.z}.packed());
    entity::set_velocity_raw(e, {0, vy, 0});
  }

  MeteorGroundContactResult contact() {
    return resolve_intro2_meteor_ground_contact(
        {.store = store, .cache = cache, .fx = fx, .static_damage = scheduler, .custody = custody, .tick = 1},
        METEOR_ID);
  }
};

TEST(MeteorGroundContact, AGentleTouchPushesTheMeteorOutAndMarksIt) {
  GroundWorld w(100, -600);
  const std::size_t before = live_particles(w.fx);
  EXPECT_TRUE(std::holds_alternative<meteor_ground::NoDeath>(w.contact()));
  const Entity& e = w.meteor();
  EXPECT_NE(e.state_flags.value & meteor_bit::TOUCHED_GROUND, 0u);
  EXPECT_GT(entity::raw_position(e).y, GROUND_RAW + 100);  // out of the ground along the normal
  const hover::RawVelocity v = entity::raw_velocity(e);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], -1);                      // 2|d| - 1 of the blow, halved along the normal, comes back
  EXPECT_GT(live_particles(w.fx), before);  // the dust of the blow
  EXPECT_EQ(e.health_state, Known<std::uint32_t>::known(100));  // strength 273: no damage
}

TEST(MeteorGroundContact, TheBufferAbsorbsFirstThenHealthTakesTheRest) {
  // Falling at 3000 raw the blow has strength 6861: 4861 damage.
  struct Case {
    std::uint32_t buffer;
    std::uint32_t health_after;
    std::uint32_t buffer_after;
  };
  for (const Case& c : {Case{5000, 100, 139}, Case{4800, 39, 0}}) {
    GroundWorld w;
    w.meteor().shield_state = Known<std::uint32_t>::known(c.buffer);
    EXPECT_TRUE(std::holds_alternative<meteor_ground::NoDeath>(w.contact())) << c.buffer;
    EXPECT_EQ(w.meteor().health_state, Known<std::uint32_t>::known(c.health_after)) << c.buffer;
    EXPECT_EQ(w.meteor().shield_state, Known<std::uint32_t>::known(c.buffer_after)) << c.buffer;
  }
}

// What gets past the buffer kills once it comes to the meteor's whole
// health (100), and not a point before.
TEST(MeteorGroundContact, DamageAsLargeAsTheHealthKills) {
  struct Case {
    std::uint32_t buffer;  // of the blow's 4861
    bool dies;
    std::uint32_t health_after;
  };
  for (const Case& c : {Case{4762, false, 1}, Case{4761, true, 0}}) {
    GroundWorld w;
    w.meteor().shield_state = Known<std::uint32_t>::known(c.buffer);
    const MeteorGroundContactResult result = w.contact();
    EXPECT_EQ(std::holds_alternative<meteor_ground::Died>(result), c.dies) << c.buffer;
    EXPECT_EQ(w.meteor().health_state, Known<std::uint32_t>::known(c.health_after)) << c.buffer;
  }
}

TEST(MeteorGroundContact, AHardBlowExplodesAndRemovesTheMeteor) {
  GroundWorld w;
  const MeteorGroundContactResult result = w.contact();
  ASSERT_TRUE(std::holds_alternative<meteor_ground::Died>(result));
  EXPECT_TRUE(meteor_removed(result));
  const Entity& e = w.meteor();
  EXPECT_EQ(e.health_state, Known<std::uint32_t>::known(0));
  EXPECT_NE(e.state_flags.value & meteor_bit::FINISHED, 0u);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary));
  // The ground death has no last motion step: it stays where the blow left it.
  EXPECT_EQ(std::ranges::count(w.store.actor_terminal_queue, METEOR_ID), 1);
}

TEST(MeteorGroundContact, NoDeathWithoutTheGateOrTheGround) {
  const std::function<void(GroundWorld&)> cases[] = {
      [](GroundWorld& w) { w.meteor().state_flags.value &= ~meteor_bit::GROUND_TESTED; },
      [](GroundWorld& w) { w.meteor().state_flags.value &= ~std::uint32_t{0x8000}; },
      [](GroundWorld& w) { w.meteor().state_flags.value |= meteor_bit::DYING; },
      [](GroundWorld& w) { w.meteor().scheduler_secondary_timer = Known<std::uint32_t>::known(20000); },
      [](GroundWorld& w) {
        Entity& e = w.meteor();
        const RawPosition at = entity::raw_position(e);
        e.set_position_raw(RawPosition{at.x, GROUND_RAW + 600, at.z}.packed());
      },
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    GroundWorld w;
    cases[i](w);
    const Entity before = w.meteor();
    EXPECT_TRUE(std::holds_alternative<meteor_ground::NoDeath>(w.contact())) << i;
    EXPECT_EQ(w.meteor(), before) << i;
  }
}

TEST(MeteorGroundContact, RefusalsLeaveTheMeteorAsItWas) {
  struct Case {
    const char* what;
    std::function<void(GroundWorld&)> spoil;
    Intro2MeteorBlock reason;
  };
  const Case cases[] = {
      {"state bits unknown", [](GroundWorld& w) { w.meteor().state_flags.known_mask &= ~std::uint32_t{0x10000}; },
       Intro2MeteorBlock::RuntimeState},
      {"no meteor", [](GroundWorld& w) { w.meteor().model_slots[2] = 561; }, Intro2MeteorBlock::Identity},
      {"behaviour changed",
       [](GroundWorld& w) { w.meteor().behavior_context = decltype(w.meteor().behavior_context)::known(std::nullopt); },
       Intro2MeteorBlock::TaskChanged},
      {"a collision program the ground cannot meet",
       [](GroundWorld& w) {
         testkit::change_cache_model(w.cache, METEOR_MODEL, [](qel_formats::models::ModelEntry& model) {
           model.collision_program = testkit::CollisionProgramWriter().box(10, 10, 10, testkit::slot_id(0)).end().bytes();
         });
       },
       Intro2MeteorBlock::CollisionProgram},
      {"health unresolved", [](GroundWorld& w) { w.meteor().health_state = {}; }, Intro2MeteorBlock::RuntimeState},
  };
  for (const Case& c : cases) {
    GroundWorld w;
    c.spoil(w);
    const Entity before = w.meteor();
    const MeteorGroundContactResult result = w.contact();
    ASSERT_TRUE(std::holds_alternative<meteor_ground::Blocked>(result)) << c.what;
    EXPECT_EQ(std::get<meteor_ground::Blocked>(result).reason, c.reason) << c.what;
    EXPECT_EQ(w.meteor(), before) << c.what;
  }
}

}  // namespace qel_game::intro2_meteors::ground_contact_test
