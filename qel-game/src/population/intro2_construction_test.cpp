// The opening world built from a written 62-record level through the level
// reader and the real generic construction, with the families stood in for by
// the scripted double.
#include "qel_game/population/intro2_construction.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "testkit/doubles/intro2_publications.hpp"
#include "testkit/intro2_test_level.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::intro2_construction_test {
namespace {

using intro2_test::intro2_level;
using intro2_test::intro2_spawns;
using intro2_test::level_of;
using intro2_test::Spawn;
using qel_formats::levels::LevelDescriptor;
using qel_formats::world_random::WorldRandom;
using Error = CapturedIntro2EntityConstructionError;

// Short names for the two surface bits. The tests mask state words with BELOW | ABOVE to look at
// the pair together, because a spawn level with the water has both bits known and both zero.
constexpr std::uint32_t BELOW = state_bit::BELOW_SURFACE;
constexpr std::uint32_t ABOVE = state_bit::ABOVE_SURFACE;
constexpr std::int16_t LAND = 128;  // the raw height of the land; the sea stands at 0

// Everything one construction needs, with defaults under which the written level builds. The tests
// change the members first and then call build, which works on them in place: the random state and
// the steering counter move, and the double records its calls. A case that needs untouched
// starting values therefore makes its own World.
struct World {
  std::vector<EntityTypeRuntimeMetadata> types = intro2_test::intro2_types();
  qel_formats::terrain::TerrainGrid terrain = test_world::land_with_bay();
  Intro2PublicationsDouble families;
  // Four default records are enough for the steps that ask for terrain objects. The context
  // receives a span over this vector, not a copy, so the World has to stay alive and the vector
  // unresized during the build.
  std::vector<qel_formats::anim_frames::AnimFrameRecord> objects =
      std::vector<qel_formats::anim_frames::AnimFrameRecord>(4);
  // Seed 7 is the reference for the tests that count draws: they compare the final state with 7
  // itself or with 7 advanced by the expected number of draws.
  WorldRandom random{7};
  std::uint8_t steering = 0;
  // When false, the context's object grid stays empty, which is how a test reaches the
  // missing-resources failure of type 58.
  bool with_objects = true;

  std::expected<EntityManager, Error> build(const LevelDescriptor& level) {
    // The model lookup is left empty here. A test whose heights depend on a model's header has to
    // build its own context, as the class-0 height test does.
    Intro2ConstructionContext context{{}, &terrain, std::nullopt, &families};
    if (with_objects) context.objects = objects;
    // Base 38 and start 0 make the first process number 38 × 1024 + 0 + 1 = 38913. The steering
    // member goes in by reference, so the caller's counter shows how many slots were taken, even
    // when the build fails.
    return EntityManager::construct_intro2_with_process_counter(level, types, context, random,
                                                                Intro2ProcessCounter{steering, 38, 0, 0});
  }
};

// A random state whose next draw has `top` as its top byte.
WorldRandom drawing_top_byte(std::uint8_t top) {
  // Tries seeds from 0 upwards and has no upper bound, so it ends only because a matching seed
  // turns up. For a top byte of 0 the first seed already fits: its draw is 2531011, or 0x269EC3,
  // whose top byte is 0.
  for (std::uint32_t s = 0;; ++s) {
    WorldRandom r{s};
    // Testing the seed has already advanced r, so a new generator is made from s. Returning r
    // would hand the construction the draw after the wanted one.
    if (r.next() >> 24 == top) return WorldRandom{s};
  }
}

// Finds an actor by its authored index rather than by its place in the list. The reference points
// into the manager, which must outlive it.
const Entity& of_spawn(const EntityManager& m, std::uint64_t index) {
  for (const Entity& e : m.entities()) {
    if (e.authored_spawn_index == index) return e;
  }
  // A miss marks the test failed but does not stop it, so some entity still has to be returned.
  // The first one serves, which requires that the manager is not empty.
  ADD_FAILURE() << "no entity of spawn " << index;
  return m.entities().front();
}

// The identity check has to come before any side effect. A refused level must leave the random
// state, the steering counter and the families as they were, so that the caller can go on with the
// same world state.
TEST(Intro2Construction, RefusesAnyOtherLevelBeforeDrawingOrCounting) {
  struct Case {
    const char* name;
    std::function<LevelDescriptor()> level;
  };
  // Each case breaks one part of the identity: the count on either side of 62, an index that
  // differs from its position, the level name, or a detail of spawns 10 and 25. The levels are
  // made by functions, so each starts from a new copy of the valid records.
  const std::vector<Case> cases = {
      {"61 records",
       [] {
         auto s = intro2_spawns();
         s.pop_back();
         return level_of(s);
       }},
      {"63 records",
       [] {
         auto s = intro2_spawns();
         s.push_back(intro2_test::plain(62));
         return level_of(s);
       }},
      {"an index that is not its place",
       [] {
         auto s = intro2_spawns();
         s[40].spawn_index(41);
         return level_of(s);
       }},
      {"another name", [] { return level_of(intro2_spawns(), "Intro3"); }},
      {"spawn 10 turned",
       [] {
         auto s = intro2_spawns();
         s[10].pose(0x4000, 0, 0);
         return level_of(s);
       }},
      {"spawn 25 without its flag word",
       [] {
         auto s = intro2_spawns();
         s[25].initializer_word(0);
         return level_of(s);
       }},
      {"spawn 25 with its second trailing byte 1",
       [] {
         auto s = intro2_spawns();
         s[25].override_flags({0, 1, 0});
         return level_of(s);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // A start value other than 0 lets the check below notice a counter that was reset as well as
    // one that was advanced.
    w.steering = 200;
    auto built = w.build(c.level());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().debug(), "LevelIdentityMismatch");
    EXPECT_EQ(w.random.state, 7u);
    EXPECT_EQ(w.steering, 200);
    EXPECT_TRUE(w.families.calls.empty());
  }
}

// Process numbers and steering slots are counted separately: every spawn uses up a number, but
// only a spawn with a steering component uses up a slot. Starting at 250 also makes the 8-bit slot
// counter wrap within the level.
TEST(Intro2Construction, NumbersEverySpawnAndTakesSteeringSlotsInSpawnOrder) {
  World w;
  w.steering = 250;
  auto built = w.build(intro2_level());
  ASSERT_TRUE(built) << built.error().debug();
  ASSERT_EQ(built->entities().size(), INTRO2_SPAWN_COUNT);

  std::uint8_t slot = 250;
  for (std::size_t i = 0; i < INTRO2_SPAWN_COUNT; ++i) {
    SCOPED_TRACE(i);
    const Entity& e = built->entities()[i];
    EXPECT_EQ(e.authored_spawn_index, i);
    // The number depends only on the spawn's place, so the five spawns without a steering
    // component leave no gap: spawn 0 has 38913 and spawn 61 has 38974.
    EXPECT_EQ(e.allocation_handle, 38913 + i);
    // Type 35 and the meteors (type 34) have no steering component.
    if (i == 32 || qel_core::one_of(i, {31, 33, 34, 35})) {
      EXPECT_FALSE(e.sub_d_allocation);
      // Skipping the increment at the end of the loop is the point here: the next spawn with a
      // component takes the slot this one did not use.
      continue;
    }
    ASSERT_TRUE(e.sub_d_allocation);
    EXPECT_EQ(e.sub_d_allocation->slot, slot);
    EXPECT_EQ(e.sub_d_allocation->forward_probe, 300);
    EXPECT_EQ(e.ownership_word, 0u);
    EXPECT_EQ(e.ownership_flag, 1);
    ++slot;
  }
  EXPECT_EQ(built->entities()[6].sub_d_allocation->slot, 0);  // 250 + 6 wrapped
  // Five of the 62 spawns take no slot, so the counter moves by 57: 250 + 57 = 307, which is 51 in
  // eight bits.
  EXPECT_EQ(w.steering, static_cast<std::uint8_t>(250 + 57));
  EXPECT_EQ(built->entities().back().allocation_handle, 38974);

  const Entity& person = of_spawn(*built, 2);
  // The horizontal position is the cell number times 256, so cell 140 gives 35840 (0x8C00). The
  // height is that of the land, 128, and not the sea level the spawn record stands at.
  EXPECT_EQ(raw_position(person), (RawPosition{140 * 256, LAND, 126 * 256}));
  ASSERT_TRUE(person.intro2_type9_birth);
  EXPECT_EQ(person.intro2_type9_birth->ordinal, 2u);
  EXPECT_TRUE(person.intro2_type9_birth->transfer_pending);
  EXPECT_EQ(person.intro2_type9_birth->frame_token, built->actor_lease(person.id));
  EXPECT_NE(person.state_flags.value & 0x4, 0u);
  const Entity& worker = of_spawn(*built, 15);
  EXPECT_EQ(raw_position(worker), (RawPosition{0x5700, LAND, 0xE800}));
  ASSERT_TRUE(worker.intro2_worker);
  // The ordinal is not the spawn index: spawn 15 has ordinal 14. The two must not be used for one
  // another from this spawn on.
  EXPECT_EQ(worker.intro2_worker->ordinal, 14u);
}

TEST(Intro2Construction, DispatchesEachSpawnToItsFamily) {
  World w;
  auto built = w.build(intro2_level());
  ASSERT_TRUE(built) << built.error().debug();
  // The lists are compared in order, so a person's evidence must be evaluated before its root is
  // published. An empty list is a check too: spawns 24 and 32 must reach no family. Spawns not
  // listed here are not checked by this test.
  const std::vector<std::pair<std::uint64_t, std::vector<std::string>>> expected = {
      {0, {"publish_intro2_type13"}},
      {1, {"publish_intro2_type57"}},
      {2, {"evaluate_intro2_type9_evidence", "publish_intro2_type9_root"}},
      {4, {"publish_class0_living_graph"}},
      {5, {"publish_type16_birth"}},
      {6, {"publish_type30_birth"}},
      {7, {"publish_native_type40"}},
      {8, {"publish_authored_type58"}},
      {10, {"publish_intro2_type26"}},
      {12, {"apply_intro2_type8_root"}},
      {14, {"publish_authored_type17"}},
      {20, {"publish_authored_type53"}},
      {21, {"publish_native_type122"}},
      {22, {"publish_authored_type47"}},
      {24, {}},
      {25, {"publish_intro2_type26"}},
      {31, {"publish_intro2_meteor"}},
      {32, {}},
      {36, {"publish_working_factory"}},
      {43, {"publish_intro2_type94"}},
      {44, {"publish_intro2_flyer"}},
      {46, {"publish_intro2_flyer"}},
      {54, {"publish_intro2_gun_turret"}},
      {56, {"publish_intro2_type10"}},
  };
  for (const auto& [index, operations] : expected) {
    SCOPED_TRACE(index);
    EXPECT_EQ(w.families.calls_for(of_spawn(*built, index).id), operations);
  }
}

// The three pairs fit 250 + top × 25 / 256 rounded down: 255 gives 250 + 24, 128 gives 250 + 12,
// and 0 gives 250. The highest result is thus 274 and not 275.
TEST(Intro2Construction, PersonDrawsItsSubADurationFromTheTopByte) {
  for (const auto& [top, duration] : {std::pair<std::uint8_t, std::int32_t>{255, 274}, {0, 250}, {128, 262}}) {
    SCOPED_TRACE(int{top});
    World w;
    // Spawn 2 is the first to draw, since spawns 0 and 1 take nothing from the generator with the
    // double in place. That is why the seed's first draw is this person's duration. A new draw
    // added before it would break this test.
    w.random = drawing_top_byte(top);
    auto built = w.build(intro2_level());
    ASSERT_TRUE(built) << built.error().debug();
    const auto* sub_a = of_spawn(*built, 2).propulsion_runtime.known_value();
    // Two layers are checked: the value must be known, and the known value must hold a drive. A
    // known value can also say that there is none.
    ASSERT_TRUE(sub_a != nullptr && *sub_a);
    EXPECT_EQ((*sub_a)->target_speed_raw, RetailRuntimeValue<std::int32_t>::known(duration));
    EXPECT_EQ((*sub_a)->drive_scale_percent, 100);
    EXPECT_EQ((*sub_a)->phase, sub_a_phase::CONSTRUCTED);
  }
}

// A random state whose second draw (the first person's choice, after its
// Sub-A draw) has its upper 16 bits in [low, high].
WorldRandom second_draw_within(std::uint16_t low, std::uint16_t high) {
  // Both ends of the range are included, and low must not exceed high or the search never ends.
  // The shift by 16 matches how a choice reads its draw, so the range is given in the same units
  // as the choice.
  for (std::uint32_t s = 0;; ++s) {
    WorldRandom r{s};
    r.next();
    const auto drawn = static_cast<std::uint16_t>(r.next() >> 16);
    if (drawn >= low && drawn <= high) return WorldRandom{s};
  }
}

// Takes the generator by value, so the caller's own state does not move. The result is the state
// expected after that many draws.
WorldRandom advanced(WorldRandom r, int draws) {
  for (int i = 0; i < draws; ++i) r.next();
  return r;
}

// Checks the choice from the rows through to the root. A row holds a rule, a weight and a
// behaviour, and the evidence decides whether a conditional row counts. The chosen row must then
// show up alike in the entity's selection, its behaviour context, the root handed to the family
// and the birth record.
TEST(Intro2Construction, PersonChoosesItsBehaviourFromItsTypesRowsWeighedByItsEvidence) {
  using entity_behavior::BehaviorChoice;
  namespace cls = entity_behavior::behavior_class;
  constexpr std::uint32_t GO_TO_JOB = 54;
  const std::vector<BehaviorChoice> run_or_wander = {{7, 10, cls::RUN_AWAY}, {1, 1, cls::WANDER_NEAR_LOCATION}};
  struct Case {
    const char* what;
    std::vector<BehaviorChoice> choices;
    std::array<std::uint32_t, 3> counts;
    std::pair<std::uint16_t, std::uint16_t> drawn;  // the range of the choice's draw
    std::size_t choice_index;
    std::uint32_t behavior_class;
    Intro2Type9Root root;
  };
  // With no one near, the row of rule 7 drops out and the whole draw range leads to row 1. With a
  // baddie near, weights 10 and 1 split the 16-bit range near 0xE8BA (10/11 of 0x10000), so the
  // ranges stop at 0xE000 and start at 0xF000 to keep clear of the border.
  const std::vector<Case> cases = {
      {"no one near: the certain row",
       run_or_wander,
       {0, 0, 0},
       {0, 0xFFFF},
       1,
       cls::WANDER_NEAR_LOCATION,
       Intro2Type9Root::Wander},
      {"a baddie near, a low draw", run_or_wander, {1, 0, 0}, {0, 0xE000}, 0, cls::RUN_AWAY, Intro2Type9Root::RunAway},
      {"a baddie near, a high draw",
       run_or_wander,
       {1, 0, 0},
       {0xF000, 0xFFFF},
       1,
       cls::WANDER_NEAR_LOCATION,
       Intro2Type9Root::Wander},
      {"a base near",
       {{12, 200, GO_TO_JOB}, {1, 1, cls::WANDER_NEAR_LOCATION}},
       {0, 0, 1},
       {0, 0xE000},
       0,
       GO_TO_JOB,
       Intro2Type9Root::GoToJob},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    // The metadata is indexed by type number, so entry 9 is the person type. The change reaches
    // all people of the level, not only spawn 2.
    w.types[9].initializer->behavior_choices = c.choices;
    w.families.evidence = Intro2NearbyEvidence{c.counts};
    // The person's first draw goes to its drive and the second to its choice, so the seed is
    // picked by its second draw.
    w.random = second_draw_within(c.drawn.first, c.drawn.second);
    auto built = w.build(intro2_level());
    ASSERT_TRUE(built) << built.error().debug();

    const Entity& person = of_spawn(*built, 2);
    const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(c.behavior_class);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(person.initial_behavior, RetailOptional<entity_behavior::BehaviorSelection>::known(
                                           entity_behavior::BehaviorSelection{c.choice_index, program}));
    const auto fresh = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*program);
    EXPECT_EQ(person.behavior_context, RetailOptional<entity_behavior::BehaviorContextRuntime>::known(fresh));
    ASSERT_FALSE(w.families.type9_roots.empty());
    // Only the first root is checked, because the later people draw from wherever the generator
    // then stands and may choose another row.
    EXPECT_EQ(w.families.type9_roots[0], c.root);
    ASSERT_TRUE(person.intro2_type9_birth);
    EXPECT_EQ(person.intro2_type9_birth->root, c.root);
    EXPECT_EQ(person.intro2_type9_birth->behavior_context, fresh);
  }
}

// A choice that leads to no root stops the person at the Behavior stage, before its family is
// asked to publish one. The cases also fix how many draws are used up by then.
TEST(Intro2Construction, APersonWhoseRowsChooseNoRootRefusesBeforeItsFamily) {
  using entity_behavior::BehaviorChoice;
  namespace cls = entity_behavior::behavior_class;
  constexpr std::uint32_t ATTRACT_ATTENTION = 45;
  struct Case {
    const char* what;
    std::vector<BehaviorChoice> choices;
    int draws;  // the person's Sub-A draw, and its choice's unless the rows cannot be weighed
  };
  // Rows are checked for a known rule before the choice draws, so rule 3 costs one draw in total.
  // An empty table, a row that does not count and an unsuitable behaviour are found out only after
  // the draw, which makes two.
  const std::vector<Case> cases = {
      {"no rows", {}, 2},
      {"no one near and only a conditional row", {{7, 10, cls::RUN_AWAY}}, 2},
      {"a behaviour that starts no root", {{1, 1, ATTRACT_ATTENTION}}, 2},
      {"a row of an unknown rule", {{3, 1, cls::WANDER_NEAR_LOCATION}}, 1},
      {"a row of an unknown behaviour", {{1, 1, 11}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.types[9].initializer->behavior_choices = c.choices;
    auto built = w.build(intro2_level());
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().debug(), "Type9Publication { stage: Behavior, evidence: [0, 0, 0] }");
    // Comparing the whole state catches a draw too many as well as one too few. It also shows that
    // nothing before the first person draws.
    EXPECT_EQ(w.random, advanced(WorldRandom{7}, c.draws));
    EXPECT_TRUE(w.families.type9_roots.empty());
  }

  // The people's rows hold only the rules their evidence weighs.
  World w;
  // Rule 2 does not end like the unknown rule 3 above: it throws a FatalStop instead of returning
  // an error, so a caller that only looks at the returned value does not see it.
  w.types[9].initializer->behavior_choices = {{2, 1, cls::RUN_AWAY}};
  EXPECT_THAT([&] { (void)w.build(intro2_level()); },
              testing::ThrowsMessage<qel_core::FatalStop>(
                  testing::StrEq("internal error: entered unreachable code: exact Type9 selector")));
}

TEST(Intro2Construction, PersonTakesItsChosenBehavioursStatePolicy) {
  // Rows the generic construction cannot agree on (an unknown behaviour),
  // so the person's state word knows only what its own step writes.
  World w;
  // Rule 7 does not count without evidence, so row 1 is certain to be chosen while the row of
  // unknown behaviour 11 stays in the table and keeps the generic construction from settling the
  // state bits.
  w.types[9].initializer->behavior_choices = {{7, 10, 11},
                                              {1, 1, entity_behavior::behavior_class::WANDER_NEAR_LOCATION}};
  auto built = w.build(intro2_level());
  ASSERT_TRUE(built) << built.error().debug();
  // Wander sets bit 18 and clears bit 27; bit 2 is the person's birth mark;
  // the surface bits are measured (the spawn stands level with the sea).
  EXPECT_EQ(of_spawn(*built, 2).state_flags, (RetailStateWord{0x40004, 0x8040004 | BELOW | ABOVE}));
}

// Tests the precondition directly on a single entity, without building a level. Each case changes
// one field of an entity that passes, so a false result can be traced to that field.
TEST(Intro2Construction, PersonStorageMustBeAsTheGenericConstructionLeftIt) {
  using Storage = RetailOptional<SubAPropulsionRuntime>;
  Entity fresh;
  fresh.entity_type = entity_type::PERSON;
  fresh.propulsion_runtime = Storage::known(SubAPropulsionRuntime{{}, 0.0f, 100, sub_a_phase::UNCONSTRUCTED});
  struct Case {
    const char* what;
    std::function<void(Entity&)> change;
    bool initial;
  };
  // The ownership word may be 0 or 1, and the comparison is unsigned, so all ones is a large value
  // and fails. The drive must be known, present and at 100 percent, but its phase does not decide:
  // one marked CONSTRUCTED still passes.
  const std::vector<Case> cases = {
      {"as built", [](Entity&) {}, true},
      {"the ownership word at 1", [](Entity& e) { e.ownership_retail_word = 1; }, true},
      {"the ownership word at 2", [](Entity& e) { e.ownership_retail_word = 2; }, false},
      {"the ownership word all ones", [](Entity& e) { e.ownership_retail_word = 0xFFFFFFFF; }, false},
      {"the opening world's health", [](Entity& e) { e.health_state = RetailRuntimeValue<std::uint32_t>::known(1500); },
       true},
      {"another health", [](Entity& e) { e.health_state = RetailRuntimeValue<std::uint32_t>::known(1000); }, false},
      {"an owner", [](Entity& e) { e.owner_link.state = OwnerLink::LINKED; }, false},
      {"carried as cargo", [](Entity& e) { e.carrier_id = 5; }, false},
      {"a drive already drawn",
       [](Entity& e) { (*e.propulsion_runtime.known_value())->phase = sub_a_phase::CONSTRUCTED; }, true},
      {"a drive below full percentage",
       [](Entity& e) { (*e.propulsion_runtime.known_value())->drive_scale_percent = 99; }, false},
      {"no drive", [](Entity& e) { e.propulsion_runtime = Storage::known(std::nullopt); }, false},
      {"a drive never resolved", [](Entity& e) { e.propulsion_runtime = Storage::unresolved(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entity e = fresh;
    c.change(e);
    EXPECT_EQ(intro2_person_storage_is_initial(e), c.initial);
  }
}

// The type's policy bits are not copied into the state word. Each is translated to another bit,
// which it sets or clears on top of the birth bits.
TEST(Intro2Construction, Type30StateFlagsTakeTheTypesTranslatedStatePolicy) {
  // Spawn 6 stands level with the sea on a plain land cell, so its flags
  // start from the birth bits 0x6078801 alone (bits 0, 11, 15-18, 25, 26).
  struct Case {
    const char* what;
    std::uint32_t policy;
    std::uint32_t spawn_flag_word;
    std::uint32_t flags;
  };
  // In the first policy case, bits 19 and 27 add 0x8080000 to 0x6078801, giving 0xE0F8801. In the
  // last, policy bit 0 clears bit 16 and the spawn's flag word adds bit 24: 0x6078801 - 0x10000 +
  // 0x1000000 = 0x7068801.
  const std::vector<Case> cases = {
      {"no policy", 0, 0, 0x6078801},
      {"policy bits 15 and 17 set bits 19 and 27", 0x28000, 0, 0xE0F8801},
      {"policy bits 0, 7, 8, 9 and 12 clear bits 16, 15, 11, 17 and 18", 0x1381, 0, 0x6000001},
      {"the height rule alone changes no flag", 0x20, 0, 0x6078801},
      {"a flagged spawn keeps bit 24 under a clearing policy", 0x1, 1, 0x7068801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.types[30].initializer->state_policy = c.policy;
    auto spawns = intro2_spawns();
    spawns[6].initializer_word(c.spawn_flag_word);
    auto built = w.build(level_of(spawns));
    ASSERT_TRUE(built) << built.error().debug();
    const Entity& type30 = of_spawn(*built, 6);
    // The mask is all ones: unlike a person's word, this one must be known in full, so a bit left
    // unresolved fails the test even when its value is right.
    EXPECT_EQ(type30.state_flags, (RetailStateWord{c.flags, 0xFFFFFFFF}));
    EXPECT_EQ(type30.active_model, INTRO2_TYPE30_MODEL);
  }
}

TEST(Intro2Construction, SurfaceBitsCompareTheSpawnWithTheWaterSurface) {
  struct Case {
    std::uint16_t x;
    std::int16_t y;
    std::uint32_t bits;
  };
  // The land at 0x7000 is 128 high, yet a spawn there at height 0 gets no bit and one at 10 gets
  // ABOVE. The comparison is therefore with the water at 0 and not with the ground.
  for (const Case& c : {Case{0x7000, 0, 0}, Case{0x7000, 10, ABOVE}, Case{test_world::BAY_X, -10, BELOW},
                        Case{test_world::BAY_X, 0, 0}}) {
    SCOPED_TRACE(c.y);
    World w;
    auto spawns = intro2_spawns();
    // Spawn 24 reaches no family, so the surface bits seen below are what the construction itself
    // wrote.
    spawns[24] = test_world::spawn(7, 24, c.x, c.y, 0x4000);
    auto built = w.build(level_of(spawns));
    ASSERT_TRUE(built) << built.error().debug();
    const RetailStateWord& flags = of_spawn(*built, 24).state_flags;
    EXPECT_EQ(flags.value & (BELOW | ABOVE), c.bits);
    // Zero bits alone could also mean unknown. The mask shows that the level case was measured.
    EXPECT_EQ(flags.known_mask & (BELOW | ABOVE), BELOW | ABOVE);
  }
}

TEST(Intro2Construction, Class0HeightFollowsTheType52StatePolicy) {
  struct Case {
    std::uint32_t policy;
    std::optional<std::int16_t> header;
    std::optional<std::int16_t> height;  // none: the construction fails for want of the model's header
  };
  // Policy 0 keeps the authored height 7, and 0x20 puts the actor on the ground at 128. With 0x60
  // the model's header is added, 128 + 40 = 168. The header is needed only in this last form, so
  // 0x20 succeeds without one.
  for (const Case& c : {Case{0, std::nullopt, 7}, Case{0x20, std::nullopt, LAND}, Case{0x60, 40, LAND + 40},
                        Case{0x60, std::nullopt, std::nullopt}}) {
    SCOPED_TRACE(c.policy);
    World w;
    w.types[52].initializer->state_policy = c.policy;
    auto spawns = intro2_spawns();
    // Height 7 differs from the sea at 0 and the land at 128, so the result tells which of them
    // was used.
    spawns[4].position(0x3200, 7, 0x3000);
    std::vector<std::uint16_t> asked;
    const Intro2ConstructionContext context{[&](std::uint32_t model) -> std::optional<std::int16_t> {
                                              asked.push_back(static_cast<std::uint16_t>(model));
                                              return c.header;
                                            },
                                            &w.terrain, w.objects, &w.families};
    auto built = EntityManager::construct_intro2_with_process_counter(level_of(spawns), w.types, context, w.random,
                                                                      Intro2ProcessCounter{w.steering, 38, 0, 0});
    if (!c.height) {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().debug(), "Class0Publication(Constructor(\"constructor model header08\"))");
      // The list holds one entry, so the missing header ends the step after a single question and
      // no earlier spawn asked for a model.
      EXPECT_EQ(asked, std::vector<std::uint16_t>{62});  // type 52's model, 10 + 52
      continue;
    }
    ASSERT_TRUE(built) << built.error().debug();
    EXPECT_EQ(raw_position(of_spawn(*built, 4)).y, *c.height);
  }
}

using Drive = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>;
// Sets the drive to known and absent. This differs from unresolved, where it is not known whether
// there is one; the person step refuses both at the Resources stage.
void without_drive(EntityTypeRuntimeMetadata& type) { type.propulsion = Drive::known(std::nullopt); }

TEST(Intro2Construction, FamilyStepsFailWithTheirVariant) {
  struct Case {
    const char* what;
    std::function<void(World&, std::vector<Spawn>&)> arrange;
    std::string expected;
  };
  // The expected texts come in three shapes: a bare kind, a kind wrapping its family's failure,
  // and the type 9 and type 16 forms that name a stage. The type 9 cases show zero counts because
  // their first person already fails and none was completed before it.
  const std::vector<Case> cases = {
      {"a person off its cell corner", [](World&, std::vector<Spawn>& s) { s[2].position(0x8C01, 0, 126 * 256); },
       "Type9Publication { stage: Identity, evidence: [0, 0, 0] }"},
      {"a class-0 actor in the bay", [](World&, std::vector<Spawn>& s) { s[4].position(test_world::BAY_X, 0, 0x3000); },
       "Class0Publication(Constructor(\"Intro2 class0 dry constructor surface\"))"},
      {"a threat next to a person",
       [](World& w, std::vector<Spawn>&) {
         // The middle count is what refuses the person. Counts of 3, 0 and 2 let a person complete
         // in a later test.
         w.families.evidence = Intro2NearbyEvidence{{2, 1, 0}};
       },
       "Type9Publication { stage: ThreatEvidence, evidence: [0, 0, 0] }"},
      {"a person whose type has no drive", [](World& w, std::vector<Spawn>&) { without_drive(w.types[9]); },
       "Type9Publication { stage: Resources, evidence: [0, 0, 0] }"},
      {"a person whose type's drive cannot be read",
       [](World& w, std::vector<Spawn>&) { w.types[9].propulsion = Drive::unresolved(); },
       "Type9Publication { stage: Resources, evidence: [0, 0, 0] }"},
      {"a person whose go-to-job plan is blocked",
       [](World& w, std::vector<Spawn>&) {
         // The stage given here reaches the error, but the text "Blocked" does not: the type 9
         // form prints only the stage and the evidence.
         w.families.type9_root_failure = Intro2Type9RootFailure{Type9PublicationStage::GoToJobPlan, "Blocked"};
       },
       "Type9Publication { stage: GoToJobPlan, evidence: [0, 0, 0] }"},
      {"a person whose root does not complete",
       [](World& w, std::vector<Spawn>&) {
         w.families.type9_root_failure = Intro2Type9RootFailure{Type9PublicationStage::RootApplication, "Wander"};
       },
       "Type9Publication { stage: RootApplication, evidence: [0, 0, 0] }"},
      {"a worker at a spawn not its own", [](World&, std::vector<Spawn>& s) { s[13].position(0x5000, 0, 0xE500); },
       "Type8Publication(Constructor(\"native Type8 birth\"))"},
      {"a worker whose metadata is refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["validate_worker_metadata"] = "Sub-A"; },
       "Type8Publication(Sub-A)"},
      {"a type-16 birth refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["publish_type16_birth"] = "Refused"; },
       "Type16Publication { failure: Refused, stage: Birth }"},
      {"a type-30 actor with another model",
       [](World&, std::vector<Spawn>& s) {
         // The type-30 step accepts model 1042 alone, so any other first model fails its identity.
         s[6].models({1171, 0, 0, 0});
       },
       "Type30Publication(Identity)"},
      {"a type-30 type without a drive", [](World& w, std::vector<Spawn>&) { without_drive(w.types[30]); },
       "Type30Publication(ComponentStorage)"},
      {"a type-30 type whose rows leave the model selector unknown",
       [](World& w, std::vector<Spawn>&) {
         w.types[30].initializer->behavior_choices = {{1, 60, 11}, {1, 40, 15}};  // no behaviour 11
       },
       "Type30Publication(ComponentStorage)"},
      {"a type-30 type without K/L components", [](World& w, std::vector<Spawn>&) { w.families.kl_components.reset(); },
       "Type30Publication(Kl(1))"},
      {"a type-30 type whose height needs a base",
       [](World& w, std::vector<Spawn>&) { w.types[30].initializer->state_policy = 0x60; },
       "Type30Publication(Metadata)"},
      {"a type-47 publication refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["publish_authored_type47"] = "Identity"; },
       "Type47Publication(Identity)"},
      {"a type-17 publication refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["publish_authored_type17"] = "Identity"; },
       "Type17Publication(Identity)"},
      {"a meteor refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["publish_intro2_meteor"] = "Runtime"; },
       "MeteorPublication(Runtime)"},
      {"a type-58 actor without the terrain objects", [](World& w, std::vector<Spawn>&) { w.with_objects = false; },
       "Type58Publication(MissingConstructionResources)"},
      {"a gun turret refused",
       [](World& w, std::vector<Spawn>&) { w.families.failures["publish_intro2_gun_turret"] = "Slot"; },
       "GunTurretPublication(Slot)"},
      {"no type 13 in the metadata", [](World& w, std::vector<Spawn>&) { w.types.resize(13); },
       "MissingType13Metadata"},
      {"no type 57 in the metadata", [](World& w, std::vector<Spawn>&) { w.types.resize(57); },
       "Type57Publication(MissingMetadata)"},
  };
  // Each case gets a new World and new records, and its change is made before the level is written
  // from them. The two metadata cases cut the table short: resize(13) leaves types 0 to 12 and
  // resize(57) leaves 0 to 56, so the type named in the error is the first one missing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    auto spawns = intro2_spawns();
    c.arrange(w, spawns);
    auto built = w.build(level_of(spawns));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().debug(), c.expected);
  }
}

TEST(Intro2Construction, KeepsWhatItsStepsWriteOnTheActors) {
  World w;
  auto spawns = intro2_spawns();
  spawns[4].variant_word(9);  // a host word on a class-0 actor of no host type
  auto built = w.build(level_of(spawns));
  ASSERT_TRUE(built) << built.error().debug();

  // People: the motion record the opening world starts them with.
  for (const Intro2PersonPlace& place : INTRO2_PEOPLE) {
    SCOPED_TRACE(place.spawn_index);
    EXPECT_EQ(of_spawn(*built, place.spawn_index).retail_motion_words,
              (RetailRuntimeValue<std::array<std::uint32_t, 3>>::known({0, 0xF00, 132})));
  }

  // The class-0 actor's living graph, kept under its id with whom it was
  // built for; spawn type 52 is no host type, so its host word links nothing.
  const Entity& class0 = of_spawn(*built, 4);
  ASSERT_TRUE(built->class0_runtimes.contains(class0.id));
  const Class0Runtime& graph = built->class0_runtimes.at(class0.id);
  EXPECT_EQ(graph.frame_token, built->actor_lease(class0.id));
  EXPECT_EQ(graph.entity_id, class0.id);
  EXPECT_EQ(graph.entity_type, 52u);
  // The graph must hold the actor's final position. Building it before the height is settled would
  // leave the two apart.
  EXPECT_EQ(graph.position, raw_position(class0));
  EXPECT_FALSE(class0.host_link);

  // The type-30 actor holds its K/L components and hands the same to its birth.
  const Entity& type30 = of_spawn(*built, 6);
  EXPECT_EQ(type30.kl_mover, w.families.kl_components);
  // One birth is expected because spawn 6 is the level's single type-30 actor. Its components must
  // be equal in three places: the double's source, the entity and the birth.
  ASSERT_EQ(w.families.type30_births.size(), 1u);
  EXPECT_EQ(w.families.type30_births[0].kl_components, *w.families.kl_components);
  EXPECT_EQ(w.families.type30_births[0].entity_id, type30.id);
}

TEST(Intro2Construction, AFailedPersonCarriesTheLastCompletedPersonsEvidence) {
  World w;
  // The double gives the same counts for every person, so the first one, spawn 2, completes with
  // them and they become the last completed evidence.
  w.families.evidence = Intro2NearbyEvidence{{3, 0, 2}};
  auto spawns = intro2_spawns();
  // One unit off the corner fails the Identity stage, which comes before this person's own
  // evidence, so the counts in the error can only be those of spawn 2.
  spawns[3].position(142 * 256 + 1, 0, 126 * 256);  // the second person, off its corner
  auto built = w.build(level_of(spawns));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().debug(), "Type9Publication { stage: Identity, evidence: [3, 0, 2] }");
}

// A failure does not roll anything back. A caller that wants to try again has to restore the
// random state and the steering counter itself.
TEST(Intro2Construction, DrawsAndSlotsTakenBeforeAFailureStayTaken) {
  World w;
  w.families.draws_per_publication = 1;
  w.families.failures["publish_intro2_type94"] = "Refused";
  const WorldRandom start = w.random;
  auto built = w.build(intro2_level());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().debug(), "Type94Publication(Refused)");
  EXPECT_NE(w.random, start);
  // Spawn 43 is the one that fails, and its own slot is already counted: 44 spawns less 5 without
  // a component make 39. Spawns 44 to 61 have taken none, so slots are handed out as the spawns
  // are reached and not all at the start.
  EXPECT_EQ(w.steering, 39);  // spawns 0 to 43 took slots, but for spawn 32 and the four meteors
}

TEST(Intro2Construction, SurfaceCallbackAndRandomCallback) {
  const auto terrain = test_world::land_with_bay();
  qel_formats::levels::SpawnFields f;
  f.x = test_world::BAY_X;
  f.z = 0x2000;
  f.y = -1;
  // One unit below the surface is enough for the bit, and one above it gives the other. Tick 0 and
  // a zero waves word leave the plain sea level as the surface.
  EXPECT_EQ(intro2_surface_bits(f, terrain, 0, 0), BELOW);
  f.y = 1;
  EXPECT_EQ(intro2_surface_bits(f, terrain, 0, 0), ABOVE);

  WorldRandom random{1};
  // From state 1 the new state is 2745024 (0x29E2C0), and the callback returns its upper half, 41.
  // The generator keeps the full state, which the next line checks, so the shift affects only the
  // returned value.
  EXPECT_EQ(intro2_random_callback(random), (1u * 214013u + 2531011u) >> 16);
  EXPECT_EQ(random.state, 1u * 214013u + 2531011u);
}

}  // namespace
}  // namespace qel_game::entity::intro2_construction_test
