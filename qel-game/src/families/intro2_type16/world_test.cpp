// The drowning of a type-128 actor needs the world its tick was lent: the
// scheduler, the writable cache, the static damage and the world effects.
// The effective flags of a full frame: each family's profile word and the
// styles it may run under it.
#include "qel_game/families/intro2_type16/world.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/world.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type94/world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/empty_model_cache.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/walker_world.hpp"

namespace qel_game::intro2_type16::world_test {
namespace {

namespace sat = specialized_actor_task_production;

constexpr std::uint32_t ID = 3;

struct LentWorld {
  testkit::WalkerWorld w;
  world_fx::WorldFx fx;
  // The models up to the walkers' and the entity-type records up to 128.
  resource_cache::ResourceCache cache = testkit::empty_model_cache(273, 130);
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
  // Lent everything, the drowning is the standard death's to answer. The
  // body passes each of its checks (a level's body knows that it is neither
  // a peer's, nor dying, nor staged for destruction) up to the power-up a
  // type-128 carrier's death births, which needs the level's terrain.
  LentWorld l;
  sat::FamilyTickContext context = l.lent();
  const WalkerResult drowned = world::class63_drowning(l.w.store, ID, context);
  ASSERT_FALSE(drowned);
  EXPECT_EQ(debug_text(drowned.error()), "Class63(\"Death(Runtime(\"power-up terrain\"))\")");
}

// Types 58 and 94 run a full frame only under their profile word (57, 1081)
// and in one of their own styles; a type-58 actor styled as type 94 alone
// runs (0x4C7FF0) is refused, and so is one without a style callback.
TEST(WalkerWorld, TheEffectiveFlagsAreTheProfileWordInTheFamilysStyles) {
  namespace ecs = entity_collision_state;
  const struct {
    std::uint32_t type, profile;
    std::vector<std::uint32_t> styles;
  } families[] = {
      {58, 57, {0x4C7738, 0x4C7A50, 0x4C7A98, 0x4C7B28, 0x4C7B70}},
      {94, 1081, {0x4C7A50, 0x4C7A98, 0x4C7B28, 0x4C7B70, 0x4C7FF0, 0x4C8038}},
  };
  const auto flags_of = [](std::uint32_t type, const entity::Entity& e) {
    const auto flags = type == 58 ? intro2_type58::world::effective_flags(e) : intro2_type94::world::effective_flags(e);
    return flags ? std::to_string(*flags) : debug_text(flags.error());
  };
  const std::string style_refused = debug_text(WalkerFrameBlock::runtime("effective style flags"));
  const std::string flags_refused = debug_text(WalkerFrameBlock::runtime("default flags"));
  for (const auto& f : families) {
    testkit::WalkerWorld w;
    entity::Entity e = w.walker(ID, f.type, 12);
    if (f.type == 58) {
      std::vector<qel_formats::anim_frames::AnimFrameRecord> objects(6);
      ASSERT_TRUE(intro2_type58::construction::publish_authored_type58(w.input(e), objects, w.random).has_value());
    } else {
      ASSERT_TRUE(intro2_type94::native::publish_authored_type94(w.input(e), w.random).has_value());
    }
    const auto styled = [&](std::uint32_t identity) {
      entity::Entity s = e;
      auto context = *s.behavior_context.known_value();
      std::get<entity_behavior::BehaviorStyle>(context->active_style.style).frame_address = identity;
      s.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
      return s;
    };
    for (const std::uint32_t identity : {0x4C7738u, 0x4C7A50u, 0x4C7A98u, 0x4C7B28u, 0x4C7B70u, 0x4C7FF0u, 0x4C8038u, 0x4C74F8u}) {
      const bool accepted = std::ranges::find(f.styles, identity) != f.styles.end();
      const auto flags = flags_of(f.type, styled(identity));
      EXPECT_EQ(flags, accepted ? std::to_string(f.profile) : style_refused) << f.type << " " << std::hex << identity;
    }
    // Without a style at all the actor counts as running no callback.
    entity::Entity fallback = e;
    auto context = *fallback.behavior_context.known_value();
    context->active_style.style = entity_behavior::InitializerFailureFallback{};
    fallback.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
    EXPECT_EQ(flags_of(f.type, fallback), style_refused) << f.type;
    // The other family's word, or none known, is refused before the style.
    entity::Entity other = styled(0x4C7A50);
    other.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(f.type == 58 ? 1081 : 57);
    EXPECT_EQ(flags_of(f.type, other), flags_refused) << f.type;
    other.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::unresolved();
    EXPECT_EQ(flags_of(f.type, other), flags_refused) << f.type;
    // No behaviour context: no graph to run.
    entity::Entity bare = styled(0x4C7A50);
    bare.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
    EXPECT_EQ(flags_of(f.type, bare), debug_text(WalkerFrameBlock::graph())) << f.type;
  }
}

// In view, a walker's world step sounds the type's detailed sound from its
// global type record: with ten records in each system overlay type 16 has
// one (the step goes on), with none in system 2 and sixteen in system 3 it
// has none and the step stops with `Metadata` before it touches the actor.
TEST(WalkerWorld, AnInViewStepNeedsTheTypesGlobalRecord) {
  constexpr std::uint32_t IN_VIEW = 1u << 25;
  for (const auto& [in2, in3, refused] : {std::tuple{10u, 10u, false}, std::tuple{0u, 16u, true}}) {
    SCOPED_TRACE(testing::Message() << in2 << " + " << in3);
    LentWorld l;
    resource_cache::ResourceCache cache = testkit::empty_model_cache(273, in2, in3);
    sat::FamilyTickContext context = l.lent();
    context.resource_cache = &cache;
    context.terrain = &l.w.terrain;
    context.tick = 50;
    const entity::Entity before = *l.w.store.find_entity(ID);
    const std::uint32_t seed = l.fx.random.state;
    WalkerDyingSlot dying;
    const WalkerResult stepped =
        world::finish(l.w.store, ID, l.w.metadata(16), context, 20'000, IN_VIEW, 0, dying);
    const bool metadata_refused = !stepped && stepped.error() == WalkerFrameBlock::metadata();
    EXPECT_EQ(metadata_refused, refused) << (stepped ? std::string("stepped") : debug_text(stepped.error()));
    if (refused) {
      const entity::Entity& after = *l.w.store.find_entity(ID);
      EXPECT_EQ(after.position_raw(), before.position_raw());
      EXPECT_EQ(after.body_basis, before.body_basis);
      EXPECT_EQ(l.fx.random.state, seed);
    }
  }
}

// A type-128 carrier kept under water a millisecond past its surface life
// drowns in its world step. A level's carrier carries no payload and leaves
// no power-up; one that does carry one asks for the power-up's constructor
// first. Whatever its lifetime, the drowned carrier's tail runs only when
// less than 75 percent of it was left: the overrun reads as 74 percent of a
// 58,000,000 ms life and as 75 of a 57,000,000 ms one.
struct SunkCarrier : LentWorld {
  static constexpr std::int16_t SEA = 1024;  // four world units above the actor's feet
  qel_formats::terrain::TerrainGrid level;
  SunkCarrier() {
    level.cells.assign(qel_formats::terrain::CELL_COUNT, qel_formats::terrain::TerrainCell{0, 0, 0});
    level.header[1] = static_cast<std::uint8_t>(SEA & 0xFF);
    level.header[2] = static_cast<std::uint8_t>(SEA >> 8);
    resource_cache::LevelState loaded;
    loaded.terrain = level;
    loaded.level_desc = qel_formats::levels::parse_level_descriptor(testkit::LevelDescWriter("L").section().payload).value();
    cache.append_level(std::move(loaded));
    entity::Entity& e = *w.store.find_entity(ID);
    // A level's body knows every bit of its state word; it walks on the
    // surface's side of the water (bit 29 clear).
    e.state_flags.value &= e.state_flags.known_mask & ~common_mover::type9_surface::SURFACE_DISABLED_BIT;
    e.state_flags.known_mask = 0xFFFFFFFF;
    e.active_model = e.model_slots[0];
  }
  // One world step, with the carrier's surface life `lifetime_ms` overrun by a millisecond.
  WalkerResult step(std::uint32_t lifetime_ms) {
    entity_collision_state::EntityTypeRuntimeMetadata row = w.metadata(128);
    row.surface_effects = decltype(row.surface_effects)::known({lifetime_ms, 1});
    row.common_dying.surface_release_initializer = true;  // the surface lets a drowning carrier go
    entity::Entity& e = *w.store.find_entity(ID);
    e.surface_timer = decltype(e.surface_timer)::known(lifetime_ms - 19);
    sat::FamilyTickContext context = lent();
    context.resource_cache = &cache;
    context.terrain = &level;
    context.tick = 50;
    WalkerDyingSlot dying;
    return world::finish(w.store, ID, row, context, 20'000, 0, 0, dying);
  }
  std::size_t power_ups() const {
    return static_cast<std::size_t>(std::ranges::count_if(
        w.store.entities(), [](const entity::Entity& e) { return e.entity_type == 61; }));
  }
};

TEST(WalkerWorld, ALevelsCarrierDrownsWithoutLeavingAPowerUp) {
  SunkCarrier sunk;
  const WalkerResult stepped = sunk.step(58'000'000);
  ASSERT_TRUE(stepped) << debug_text(stepped.error());
  const entity::Entity& drowned = *sunk.w.store.find_entity(ID);
  EXPECT_NE(drowned.state_flags.value & entity::state_bit::DEAD, 0u);
  ASSERT_TRUE(drowned.class49_receipt);
  EXPECT_EQ(drowned.class49_stage, class49_death::Class49TerminalStage::Finished);
  EXPECT_EQ(sunk.w.store.actor_terminal_queue, (std::vector<std::uint32_t>{ID}));
  EXPECT_EQ(sunk.power_ups(), 0u);

  // A carrier with a payload cannot drown here: the walkers' world holds no
  // power-up's record to build one from.
  SunkCarrier carrying;
  carrying.w.store.find_entity(ID)->power_up_payload_flag = 1;
  const WalkerResult refused = carrying.step(58'000'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(debug_text(refused.error()), "Class63(\"Death(Runtime(\"power-up constructor\"))\")");
  EXPECT_EQ(carrying.w.store.find_entity(ID)->state_flags.value & entity::state_bit::DEAD, 0u);
  EXPECT_EQ(carrying.power_ups(), 0u);
}

TEST(WalkerWorld, ADrownedCarriersTailRunsBelowThreeQuartersOfItsLife) {
  SunkCarrier at74, at75;
  const WalkerResult stepped74 = at74.step(58'000'000), stepped75 = at75.step(57'000'000);
  ASSERT_TRUE(stepped74) << debug_text(stepped74.error());
  ASSERT_TRUE(stepped75) << debug_text(stepped75.error());
  // Both drowned alike; only the 74-percent tail drew for its bubble gate
  // (and, the gate open, five draws more for the bubble).
  qel_formats::world_random::WorldRandom after75 = at75.fx.random;
  std::size_t draws = 0;
  while (after75.state != at74.fx.random.state && draws < 6) {
    after75.next();
    ++draws;
  }
  EXPECT_EQ(after75.state, at74.fx.random.state);
  EXPECT_TRUE(draws == 1 || draws == 6) << draws;
}

}  // namespace
}  // namespace qel_game::intro2_type16::world_test
