/*
 * Checks the weapon construction and the type-85 meteor launch in small in-play worlds. Tests that
 * expect exact random values set the generator one step before the wanted state, and those that
 * need control over the family checks pass a FamilyServicesDouble to the construction. A born
 * weapon is compared with its receipt and its launch; a refused one is judged by its block and, in
 * the table of refusals, by a store mark taken before and after.
 */
#include "qel_game/population/entity_weapon_construction.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "qel_core/fatal.hpp"
#include "testkit/doubles/family_services.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/entity_weapon_types.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/std_capture.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::entity::entity_weapon_construction::entity_weapon_construction_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using K = EntityWeaponKind;
using BlockKind = EntityWeaponBlock::Kind;

constexpr std::uint16_t METEOR_LIFETIME_BASE = 1000;
constexpr std::uint16_t ROCKET_LIFETIME_BASE = 500;

// The weapon types with their own models and one behaviour each; `types`
// records (a table of 34 leaves the meteor out).
testkit::InPlayWorld weapon_world(std::size_t types = 70, std::size_t system_models = 400) {
  return testkit::InPlayWorld(types, testkit::in_play_weapon_types(METEOR_LIFETIME_BASE, ROCKET_LIFETIME_BASE),
                              testkit::terrain_grid(testkit::flat_terrain(2, -2000)), system_models);
}

EntityWeaponLaunch launch_of(K kind, std::uint32_t source = 0) {
  EntityWeaponLaunch l;
  l.source_id = source;
  // Raw positions are in units of 1/256, so this one reads back as 16, 4 and 32. The velocity of
  // 300 and 400 has a length of exactly 500, which the guided missile's state shows.
  l.position_raw = {0x1000, 0x0400, 0x2000};
  l.velocity_raw = {300, 400, 0};
  l.heading_word = 0x4000;
  l.kind = kind;
  return l;
}

std::optional<ActorTaskRuntimeFamily> family_in(const Entity& e, ActorTaskSlot slot) {
  // A slot without a task state becomes nullopt, which lets the expected tables spell an empty
  // slot.
  const ActorTaskRuntime* state = e.actor_task_state(slot);
  return state != nullptr ? std::optional(state->family()) : std::nullopt;
}

TEST(EntityWeapon, LifetimeAddsUpToATenthOfItsBase) {
  struct Case {
    std::int16_t base;
    std::uint32_t stepped;
    std::uint16_t lifetime;
  };
  // The cases cover a top byte of 0, which adds nothing whatever the lower bits are; a negative
  // base, where -255000 / 2560 truncates to -99 and not -100; and the largest base, whose 32767 +
  // 3263 = 36030 fits the word only as unsigned.
  const Case cases[] = {
      {1000, 0x00FFFFFF, 1000},
      {1000, 0xFF000000, 1099},  // 255 × 1000 / 2560 truncates to 99
      {-1000, 0xFF000000, static_cast<std::uint16_t>(-1099)},
      {0x7FFF, 0xFFFFFFFF, 36030},
  };
  for (const Case& c : cases) EXPECT_EQ(drawn_lifetime(c.base, c.stepped), c.lifetime) << c.base;

  testkit::InPlayWorld w = weapon_world();
  // The state lies one step before 0xFF123456, so the first draw has the top byte 255. The
  // expected 1099 relies on the lifetime being the first draw of the construction.
  w.world_fx.random.state = testkit::world_random_state_before(0xFF123456);
  const auto receipt = construct_entity_weapon(w.manager, launch_of(K::Meteor), w.cache, w.world_fx, 0);
  ASSERT_TRUE(receipt) << debug_text(receipt.error());
  EXPECT_EQ(w.manager.find_entity(receipt->entity_id)->entity_weapon->lifetime, 1099);
}

TEST(EntityWeapon, EachKindIsBornWithItsTypeAndFirstTasks) {
  using F = ActorTaskRuntimeFamily;
  struct Case {
    K kind;
    std::uint32_t type;
    std::array<std::optional<F>, 3> tasks;  // Primary, Secondary, Tertiary
  };
  // Grenade and depth charge share type 59 and the same first task, so in this table the weapon
  // class is what tells them apart.
  const Case cases[] = {
      {K::Grenade, 59, {F::BoulderRolling, std::nullopt, std::nullopt}},
      {K::DepthCharge, 59, {F::BoulderRolling, std::nullopt, std::nullopt}},
      {K::Rocket, 42, {}},  // its family sets the rocket's tasks up
      {K::Meteor, 34, {F::BoulderRolling, std::nullopt, F::TrailingFire}},
      {K::ProximityMine, 48, {F::ProximityMine, std::nullopt, std::nullopt}},
      {K::GuidedMissile, 45, {F::GuidedMissile, std::nullopt, F::RocketTrail}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(debug_name(c.kind));
    testkit::InPlayWorld w = weapon_world();
    // A fixed id lets the expected ids and leases be literal numbers: the weapon takes 12 and the
    // counter goes on to 13.
    w.manager.next_entity_id = 12;
    // With the double, the rocket set-up records its arguments and leaves the slots without tasks,
    // hence the empty row for the rocket above.
    FamilyServicesDouble families;
    const auto receipt = construct_entity_weapon(w.manager, launch_of(c.kind), w.cache, w.world_fx, 0, families);
    ASSERT_TRUE(receipt) << debug_text(receipt.error());
    const Entity& weapon = w.manager.entities().back();
    EXPECT_EQ(weapon.id, 12u);
    EXPECT_EQ(w.manager.next_entity_id, 13u);
    EXPECT_EQ(weapon.entity_type, c.type);
    EXPECT_EQ(weapon.entity_weapon->weapon_class, static_cast<std::uint8_t>(c.kind));
    EXPECT_EQ(weapon.entity_weapon->owner_id, 12u);
    // The lease has the id in its low half and, in this world, 7 in its high half; the receipt's
    // frame token below has to carry the same one.
    EXPECT_EQ(weapon.entity_weapon->stamp, std::uint64_t{7} << 32 | 12);
    EXPECT_EQ(weapon.allocation_handle, std::uint16_t{3 * 1024});
    EXPECT_FALSE(weapon.recorded_source_id);
    for (std::size_t s = 0; s < 3; ++s) {
      // Counts on the slots being numbered 0 to 2 in the order of the tasks array.
      const auto slot = static_cast<ActorTaskSlot>(s);
      EXPECT_EQ(family_in(weapon, slot), c.tasks[s]) << s;
      EXPECT_EQ(receipt->task_slots[s], weapon.actor_tasks.task_in_slot(slot)) << s;
    }
    EXPECT_EQ(receipt->frame_token, std::uint64_t{7} << 32 | 12);
    EXPECT_EQ(receipt->entity_id, 12u);
    EXPECT_EQ(receipt->weapon_kind, static_cast<std::uint8_t>(c.kind));
    // Above the sea: bit 22 known set, bit 21 known clear, bit 2 known set at the append.
    EXPECT_EQ(weapon.state_flags.known_mask & 0x600004u, 0x600004u);
    EXPECT_EQ(weapon.state_flags.value & 0x600004u, 0x400004u);
    EXPECT_TRUE(weapon.body_basis);
    if (c.kind == K::Rocket) {
      // The lifetime is drawn, so it is compared with the one on the weapon's record, while the
      // base has to arrive as the type's own 500.
      EXPECT_EQ(families.rocket_set_ups, (std::vector<std::pair<std::uint16_t, std::int16_t>>{
                                             {weapon.entity_weapon->lifetime.value_or(0), ROCKET_LIFETIME_BASE}}));
    }
  }
}

TEST(EntityWeapon, LaunchStatesFollowTheRequest) {
  testkit::InPlayWorld w = weapon_world();
  // The shooter has to be in the store before the launch, since a nonzero source id is looked up
  // there.
  w.add_actor(5, 9);
  const auto missile = construct_entity_weapon(w.manager, launch_of(K::GuidedMissile, 5), w.cache, w.world_fx, 0);
  ASSERT_TRUE(missile);
  const Entity& weapon = w.manager.entities().back();
  const auto* state = weapon.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::GuidedMissile>();
  EXPECT_EQ(*state, (GuidedMissileTaskState{std::nullopt, 0, 500}));
  EXPECT_EQ(weapon.recorded_source_id, 5u);
  EXPECT_EQ(weapon.position, (std::array<float, 3>{16.0f, 4.0f, 32.0f}));
  EXPECT_EQ(weapon.heading, hover::radians_from_heading_word(0x4000));

  const auto meteor = construct_entity_weapon(w.manager, launch_of(K::Meteor), w.cache, w.world_fx, 0);
  ASSERT_TRUE(meteor);
  const Entity& m = w.manager.entities().back();
  EXPECT_EQ(*m.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::BoulderRolling>(),
            BoulderRollingTaskState::flight({0x1000, 0x0400, 0x2000}));
  EXPECT_EQ(*m.actor_task_state(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::TrailingFire>(),
            (TrailingFireTaskState{0, 40, false}));
}

TEST(EntityWeapon, RefusalsKeepTheStore) {
  struct Case {
    const char* what;
    std::function<void(testkit::InPlayWorld&, FamilyServicesDouble&, EntityWeaponLaunch&)> arrange;
    std::string block;
    bool counter_moved = false;
  };
  // Each row spoils one thing in a launch that would otherwise succeed, and the rows follow the
  // order of the checks in the construction. Cutting the type table to 40 records, for instance,
  // drops the grenade's record 59.
  const Case cases[] = {
      {"a type table without the weapon's record", [](auto& w, auto&, auto&) { w.manager.type_metadata.resize(40); },
       "Metadata"},
      {"a record unlike the level's", [](auto& w, auto&, auto&) { w.manager.type_metadata[59].mass = 9; }, "Metadata"},
      {"a grenade check that fails",
       [](auto&, auto& f, auto&) { f.weapon_metadata_block = EntityWeaponBlock::family("X"); }, "Metadata"},
      {"a rocket check that fails",
       [](auto&, auto& f, auto& l) {
         // The rocket's reason has to come through word for word, while the grenade's X in the row
         // above turns into Metadata.
         f.weapon_metadata_block = EntityWeaponBlock::family("RocketMismatch { word: 3 }");
         l.kind = K::Rocket;
       },
       "RocketMismatch { word: 3 }"},
      {"a record of the wrong shape", [](auto&, auto& f, auto&) { f.weapon_shape = false; }, "Metadata"},
      {"a shooter that is gone", [](auto&, auto&, auto& l) { l.source_id = 77; }, "SourceAllocation"},
      {"a shooter a peer drives",
       [](auto& w, auto&, auto& l) {
         w.add_actor(8, 9).state_flags.commit(0x80000000u, 0x80000000u);
         l.source_id = 8;
       },
       "SourceAllocation"},
      {"a shooter of a type the level lacks",
       [](auto& w, auto&, auto& l) {
         // The level has 70 types, so 200 lies outside its collision table.
         w.add_actor(8, 200);
         l.source_id = 8;
       },
       "SourceAllocation"},
      {"native allocation off", [](auto& w, auto&, auto&) { w.manager.native_allocation = false; },
       "Runtime(\"native body stamp lineage\")"},
      {"the next id in use", [](auto& w, auto&, auto&) { w.add_actor(w.manager.next_entity_id, 9); }, "Allocation"},
      {"a rocket set-up that fails",
       [](auto&, auto& f, auto& l) {
         f.rocket_block = EntityWeaponBlock::of(BlockKind::TaskChanged);
         l.kind = K::Rocket;
       },
       "TaskChanged", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::InPlayWorld w = weapon_world();
    FamilyServicesDouble families;
    EntityWeaponLaunch launch = launch_of(K::Grenade);
    c.arrange(w, families, launch);
    // The mark is taken after the arrangement, because adding an actor or cutting the type table
    // changes the store by itself.
    const testkit::StoreMark before = w.store_mark();
    const auto born = construct_entity_weapon(w.manager, launch, w.cache, w.world_fx, 0, families);
    ASSERT_FALSE(born);
    EXPECT_EQ(debug_text(born.error()), c.block);
    // Only the rocket set-up fails after the allocation step, so that row alone tells the mark
    // that the counter has moved.
    EXPECT_EQ(w.store_mark(c.counter_moved), before);
  }
}

TEST(EntityWeapon, MissingModelsOrTerrainRefuseTheWeapon) {
  // Loading 21 models gives the indices 0 to 20, so the grenade's model is the first one missing.
  testkit::InPlayWorld few_models = weapon_world(70, 21);  // model 21 of the grenade is not loaded
  EXPECT_EQ(construct_entity_weapon(few_models.manager, launch_of(K::Grenade), few_models.cache, few_models.world_fx, 0)
                .error(),
            EntityWeaponBlock::of(BlockKind::Metadata));

  // A copy of the level without its terrain is appended, and the launch has to be refused even
  // though the first level still has terrain.
  testkit::InPlayWorld no_terrain = weapon_world();
  level::LevelState level = no_terrain.level();
  level.terrain.reset();
  no_terrain.cache.append_level(std::move(level));
  const auto refused =
      construct_entity_weapon(no_terrain.manager, launch_of(K::Grenade), no_terrain.cache, no_terrain.world_fx, 0);
  EXPECT_EQ(debug_text(refused.error()), "Terrain(None)");
}

TEST(EntityWeapon, ARecordWithoutBehaviourHasNoGraph) {
  testkit::CollisionSpec plain;
  // The record gets just its four model words, the 16-bit slots at offsets 12 to 18, and so has
  // nothing to choose a behaviour from.
  for (std::size_t slot = 0; slot < 4; ++slot) plain.u16_at(12 + 2 * slot, 21);
  testkit::InPlayWorld w(70, {{59, plain}}, testkit::terrain_grid(testkit::flat_terrain(2, -2000)));
  // The grenade's own check refuses such a record first; past it, the
  // construction refuses it itself.
  FamilyServicesDouble families;
  families.weapon_metadata_accepted = true;
  const auto refused = construct_entity_weapon(w.manager, launch_of(K::Grenade), w.cache, w.world_fx, 0, families);
  EXPECT_EQ(refused.error(), EntityWeaponBlock::of(BlockKind::Graph));
  EXPECT_EQ(w.manager.allocation_counter, 1) << "the allocation was taken before the behaviour";
  EXPECT_TRUE(w.manager.entities().empty());
}

TEST(EntityWeapon, MeteorGridOfATypeEightyFiveDeath) {
  testkit::InPlayWorld w = weapon_world();
  w.world_fx.random.state = 0xC0FFEE;
  // The centre x of 256 is less than 2048, so the first column wraps below zero and starts at
  // 63744; the extra bounds for every fifth meteor check this.
  const std::uint64_t centre = RawPosition{0x0100, 0x0800, 0x4000}.packed();
  w.manager.launch_type85_meteors(centre, w.cache, 0, w.world_fx);

  ASSERT_EQ(w.manager.pending_entity_weapon_births.size(), 25u);
  for (std::uint32_t number = 0; number < 25; ++number) {
    const NativeEntityWeaponOwner& receipt = w.manager.pending_entity_weapon_births[number];
    const Entity* meteor = w.manager.find_entity(receipt.entity_id);
    ASSERT_NE(meteor, nullptr);
    EXPECT_EQ(meteor->entity_type, 34u);
    EXPECT_EQ(meteor->velocity[1], 2400.0f / 256.0f);
    const std::uint16_t x = static_cast<std::uint16_t>(meteor->position_raw());
    const std::uint16_t column_start = static_cast<std::uint16_t>(0x0100 - 2048 + 1024 * (number % 5));
    EXPECT_GE(static_cast<std::uint16_t>(x - column_start), 0) << number;
    // The unsigned difference wraps, so a position below the column's start shows up as a large
    // number and this one bound checks both ends.
    EXPECT_LE(static_cast<std::uint16_t>(x - column_start), 254) << number;
    if (number % 5 == 0) {
      EXPECT_GE(x, 63744) << number;
      EXPECT_LE(x, 63998) << number;
    }
    const std::uint16_t z = static_cast<std::uint16_t>(meteor->position_raw() >> 32);
    EXPECT_LE(static_cast<std::uint16_t>(z - (0x4000 - 2048 + 1024 * (number / 5))), 254) << number;
    const float drift = meteor->velocity[0] * 256.0f;
    EXPECT_GE(drift, -2000.0f);
    EXPECT_LE(drift, 1999.0f);
  }
}

TEST(EntityWeapon, MeteorsThatAreNotBornAreReportedAndTheLaunchGoesOn) {
  testkit::InPlayWorld w = weapon_world(34);  // no type-34 record
  w.world_fx.random.state = 17;
  qel_formats::world_random::WorldRandom expected = w.world_fx.random;
  // 25 meteors take 5 launch steps each. The metadata refusal comes before the lifetime draw, so
  // the construction adds none.
  for (int i = 0; i < 125; ++i) expected.next();

  testkit::StdCapture capture;
  w.manager.launch_type85_meteors(RawPosition{0x0100, 0, 0x0100}.packed(), w.cache, 0, w.world_fx);
  capture.stop();

  std::string lines;
  for (int n = 0; n < 25; ++n) lines += fmt::format("Type85's meteor {} was not born: Metadata\n", n);
  EXPECT_EQ(capture.err(), lines);
  EXPECT_TRUE(w.manager.pending_entity_weapon_births.empty());
  EXPECT_EQ(w.world_fx.random, expected) << "five steps for each meteor";
}

TEST(EntityWeapon, MeteorLaunchDrawsItsDriftFromTheUpperHalves) {
  struct Case {
    std::uint32_t s1_upper;
    std::int16_t drift;
  };
  // The cases are the two extremes, zero and -1; the last tells rounding down from truncation,
  // which would give 0.
  const Case cases[] = {{0x8000, -2000}, {0x7FFF, 1999}, {0x0000, 0}, {0xFFFF, -1}};
  for (const Case& c : cases) {
    // The first step feeds the x drift, so the wanted word goes into the upper half of that state;
    // the lower half plays no part in it.
    qel_formats::world_random::WorldRandom random{testkit::world_random_state_before(c.s1_upper << 16)};
    const EntityWeaponLaunch launch = type85_meteor_launch(0, 0, random);
    EXPECT_EQ(launch.velocity_raw[0], c.drift) << c.s1_upper;
    EXPECT_EQ(launch.velocity_raw[1], 2400);
    EXPECT_EQ(launch.kind, K::Meteor);
    EXPECT_EQ(launch.source_id, 0u);
  }
}

}  // namespace
}  // namespace qel_game::entity::entity_weapon_construction::entity_weapon_construction_test
