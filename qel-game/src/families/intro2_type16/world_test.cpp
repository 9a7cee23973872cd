// The drowning of a type-128 actor needs the world its tick was lent: the
// scheduler, the writable cache, the static damage and the world effects.
#include "qel_game/families/intro2_type16/world.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type16::world_test {
namespace {

namespace sat = specialized_actor_task_production;

constexpr std::uint32_t ID = 3;

struct LentWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  resource_cache::ResourceCache cache = testkit::empty_model_cache(13);
  static_damage::StaticDamageScheduler static_damage;
  sat::SpecializedActorTaskScheduler scheduler;
  LentWorld() {
    entity::Entity e = w.walker(ID, 128, 12);
    EXPECT_TRUE(native::publish_authored_type16(w.input(e), w.random).has_value());
    w.store.append_live_entity(std::move(e));
  }
  sat::FamilyTickContext lent() {
    sat::FamilyTickContext c;
    c.world_fx = &fx;
    c.radar_cache = &cache;
    c.static_damage = &static_damage;
    c.scheduler = &scheduler;
    return c;
  }
};

TEST(WalkerWorld, ADrowningNeedsEveryPartOfTheLentWorld) {
  const struct {
    const char* missing;
    void (*drop)(sat::FamilyTickContext&);
  } cases[] = {
      {"scheduler", [](sat::FamilyTickContext& c) { c.scheduler = nullptr; }},
      {"cache", [](sat::FamilyTickContext& c) { c.radar_cache = nullptr; }},
      {"static damage", [](sat::FamilyTickContext& c) { c.static_damage = nullptr; }},
      {"world effects", [](sat::FamilyTickContext& c) { c.world_fx = nullptr; }},
  };
  for (const auto& c : cases) {
    LentWorld l;
    sat::FamilyTickContext context = l.lent();
    c.drop(context);
    const std::uint64_t before = l.w.store.find_entity(ID)->position_raw();
    const WalkerResult drowned = world::class63_drowning(l.w.store, ID, context);
    ASSERT_FALSE(drowned) << c.missing;
    EXPECT_EQ(drowned.error(), WalkerFrameBlock::runtime("Type128 drowning without the lent world")) << c.missing;
    const entity::Entity& after = *l.w.store.find_entity(ID);
    EXPECT_EQ(after.position_raw(), before) << c.missing;
    EXPECT_EQ(after.live, 1) << c.missing;
  }
  // Lent everything, the drowning is the standard death's to answer: it
  // runs, or stops with the death's own block.
  LentWorld l;
  sat::FamilyTickContext context = l.lent();
  const WalkerResult drowned = world::class63_drowning(l.w.store, ID, context);
  if (!drowned) {
    EXPECT_NE(drowned.error().get_if<frame_block::Class63>(), nullptr) << debug_text(drowned.error());
  }
}

}  // namespace
}  // namespace qel_game::intro2_type16::world_test
