// The Main Base's conversion pieces that stand alone: the physical plan of a
// contact, the replacement's weights, pick and surface relation, and the
// person component's turn.
#include <gtest/gtest.h>

#include "qel_game/families/main_base_conversion/main_base_conversion_physical.hpp"
#include "qel_game/families/main_base_conversion/main_base_conversion_runtime.hpp"
#include "qel_game/families/main_base_conversion/main_base_person_contact.hpp"
#include "qel_game/families/main_base_conversion/main_base_type9_component.hpp"

namespace qel_game::main_base_conversion_test {
namespace {

using active_pair::ActivePairBody;
using active_pair::pair_bit::FIXED;
namespace mbp = main_base_conversion_physical;
namespace mcr = main_base_conversion_runtime;
namespace t9c = main_base_type9_component;
using PhysicalKind = mbp::MainBasePhysicalBodyError::Kind;
using ReplacementKind = mcr::MainBaseReplacementError::Kind;

// A resolved, local body; `fixed` makes it immovable.
ActivePairBody body(std::uint32_t id, bool fixed, std::array<std::int16_t, 3> position) {
  // The planner reads these runtime values as known or unknown, so the fixture sets each one
  // explicitly to a plain known state. Only the id, the FIXED bit and the position vary between
  // the bodies of these tests, so a refusal can be traced to one of those or to a field the test
  // changes afterwards.
  ActivePairBody b;
  b.id = id;
  b.model = {.resolved = true, .active_slot = 0, .global_id = 41, .radius_raw = 256};
  b.state = {active_pair::pair_bit::CHECKED_DAMAGE | (fixed ? FIXED : 0u), 0xFFFFFFFFu};
  b.runtime.health = entity::RetailRuntimeValue<std::int32_t>::known(10000);
  b.runtime.pre_health_buffer = entity::RetailRuntimeValue<std::int32_t>::known(0);
  b.runtime.damage_profile = entity::RetailRuntimeValue<damage::DamageProfile>::known(damage::DamageProfile{});
  b.runtime.subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  b.runtime.recent_relation = entity::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  b.runtime.relation_age_micros = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  b.position_raw = position;
  b.mass_raw = 100;
  return b;
}

// A unit normal along +x in Q12, where 4096 stands for 1.0, with a shallow overlap of 16 raw
// units.
const active_pair::ActivePairContact TOUCH{.penetration_raw = 16, .normal_q12 = {4096, 0, 0}};

// The argument order carries the roles: the first body has to be fixed and the second has to be
// free. Each refusal names the body that broke its rule, and expected_fixed tells what was
// demanded of that body, not what it was.
TEST(MainBasePhysicalPlan, TheMainBaseStandsAndTheOtherBodyMustBeFree) {
  const ActivePairBody base = body(8, true, {0, 0, 0});
  const auto pushed = mbp::plan_main_base_type9_physical_bodies(base, body(12, false, {200, 0, 0}), TOUCH);
  ASSERT_TRUE(pushed) << mbp::debug_text(pushed.error());
  EXPECT_EQ(pushed->main_base.position_raw, base.position_raw) << "the Main Base never moves";

  const auto fixed_person = mbp::plan_main_base_type9_physical_bodies(base, body(12, true, {200, 0, 0}), TOUCH);
  ASSERT_FALSE(fixed_person);
  EXPECT_EQ(fixed_person.error().kind, PhysicalKind::UnexpectedFixedness);
  EXPECT_EQ(fixed_person.error().entity_id, 12u);
  EXPECT_FALSE(fixed_person.error().expected_fixed);

  // Both bodies are free here, so the person is acceptable and only body 8 breaks its rule.
  const auto loose_base = mbp::plan_main_base_type9_physical_bodies(body(8, false, {}), body(12, false, {200, 0, 0}), TOUCH);
  ASSERT_FALSE(loose_base);
  EXPECT_EQ(loose_base.error().entity_id, 8u);
  EXPECT_TRUE(loose_base.error().expected_fixed);

  // The person is otherwise valid, so the refusal can only come from the unresolved model. The
  // error has to carry the model's global id, 558, for the message to tell which model was absent.
  ActivePairBody unmodelled = body(12, false, {200, 0, 0});
  unmodelled.model = {.resolved = false, .active_slot = 1, .global_id = 558};
  const auto missing = mbp::plan_main_base_type9_physical_bodies(base, unmodelled, TOUCH);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PhysicalKind::MissingActiveModel);
  EXPECT_EQ(missing.error().global_id, 558u);
}

// Raw positions count 256 to the unit and the world is 256 units wide. So -256 is -1.0, which
// wraps to 255.0, while 512 and 256 simply become 2.0 and 1.0.
TEST(MainBasePhysicalPlan, APlannedPositionWrapsIntoTheWorld) {
  EXPECT_EQ(mbp::planned_world_position({-256, 512, 256}), (std::array<float, 3>{255.0f, 2.0f, 1.0f}));
}

// The order is rule, weight, program. The first two are easy to swap unnoticed, since row(1, 1, 6)
// reads the same either way.
entity_behavior::BehaviorChoice row(std::uint32_t rule, std::int32_t weight, std::uint32_t program) {
  return {rule, weight, program};
}

TEST(MainBaseReplacement, EffectiveWeightsFollowTheRulesAndRefuseANegativeWeight) {
  const std::vector<entity_behavior::BehaviorChoice> worker{row(13, 100, 54), row(1, 1, 6)};
  EXPECT_EQ(mcr::effective_weights(worker, true), (std::vector<std::int32_t>{100, 1}));
  // Without a job the rule 13 row keeps its place with weight 0 instead of being dropped, so an
  // index into the weights still names the same behaviour row.
  EXPECT_EQ(mcr::effective_weights(worker, false), (std::vector<std::int32_t>{0, 1}));

  // The bad row is the second one, which shows that the error's id is the zero-based row index: 1
  // here, beside the raw weight -1.
  const std::vector<entity_behavior::BehaviorChoice> negative{row(1, 1, 6), row(1, -1, 54)};
  const auto refused = mcr::effective_weights(negative, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ReplacementKind::NegativeEffectiveWeight);
  EXPECT_EQ(refused.error().id, 1u);
  EXPECT_EQ(refused.error().weight, -1);
  // Under the job rule with no job the same row weighs nothing.
  EXPECT_TRUE(mcr::effective_weights(std::vector{row(13, -1, 54)}, false));
}

TEST(MainBaseReplacement, ThePickCapsTheSumAndTakesTheFirstRowPastTheThreshold) {
  qel_formats::world_random::WorldRandom random;
  random.state = 0;
  // state 2531011 after the draw: (38 * 101) >> 16 = 0, the first row.
  EXPECT_EQ(mcr::pick_behavior(std::vector<std::int32_t>{100, 1}, random), std::optional<std::size_t>(0));
  // With all weights 0 the sum and the threshold are both 0. No running sum exceeds 0, so nothing
  // is picked, whatever the draw gives.
  random.state = 0xFFFF0000u;
  EXPECT_EQ(mcr::pick_behavior(std::vector<std::int32_t>{0, 0}, random), std::nullopt);
  // Above 32767 the sum is capped: the last row can never be reached.
  for (std::uint32_t seed : {0u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    // The first row alone already brings the running sum to 32767, the cap the threshold is scaled
    // from, so the row behind it gets no share. Several seeds are tried because a single draw
    // could land on row 0 by chance.
    random.state = seed;
    EXPECT_NE(mcr::pick_behavior(std::vector<std::int32_t>{32767, 100}, random), std::optional<std::size_t>(1)) << seed;
  }
}

// The ground at 320 lies far above every spawn height used here, yet height 65 still counts as
// above the surface. The relation is therefore taken from the sea level of 64 alone, and one raw
// unit either way is enough to change it.
TEST(MainBaseReplacement, TheSurfaceRelationComparesTheSpawnWithTheSea) {
  qel_formats::terrain::TerrainGrid grid;
  grid.cells.assign(qel_formats::terrain::CELL_COUNT, {static_cast<std::uint8_t>(10), 0, 0});  // ground 320
  grid.header[1] = 0x40;  // sea level 64, below the ground
  const entity::EntityManager store;
  EXPECT_EQ(mcr::surface_relation(nullptr, {0x1000, 64, 0x1000}, 0, store), std::nullopt);
  EXPECT_EQ(mcr::surface_relation(&grid, {0x1000, 64, 0x1000}, 0, store), std::optional<std::uint32_t>(0));
  EXPECT_EQ(mcr::surface_relation(&grid, {0x1000, 65, 0x1000}, 0, store), std::optional<std::uint32_t>(1u << 22));
  EXPECT_EQ(mcr::surface_relation(&grid, {0x1000, 63, 0x1000}, 0, store), std::optional<std::uint32_t>(1u << 21));
}

TEST(MainBaseReplacement, OnlyTheWorkerTypesAreAccepted) {
  for (std::uint32_t type : {8u, 79u, 90u, 91u, 116u}) EXPECT_TRUE(mcr::is_accepted_replacement_type(type)) << type;
  // Type 9 is a person, the source of a conversion and not a result of one, so it is refused along
  // with the diver.
  for (std::uint32_t type : {0u, 7u, 9u, 66u}) EXPECT_FALSE(mcr::is_accepted_replacement_type(type)) << type;
}

TEST(MainBasePersonComponent, APersonFacingTheMainBaseTurnsAnEighthAndOneWalkingAwayKeepsItsHeading) {
  entity::Entity person;
  person.id = 12;
  person.entity_type = 9;
  person.propulsion_runtime = entity::RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{entity::RetailRuntimeValue<std::int32_t>::known(300), 0.0f, 100, 0});
  person.position = {100.0f, 0.0f, 100.0f};
  person.heading = t9c::heading_of_word(0);  // facing +x
  // In raw units the person stands at 100 * 256 = 0x6400 on both axes. These two points lie one
  // whole unit before and behind it along x, with z equal, so only the facing decides.
  const entity::RawPosition ahead{static_cast<std::uint16_t>(0x6500), 0, static_cast<std::uint16_t>(0x6400)};
  const entity::RawPosition behind{static_cast<std::uint16_t>(0x6300), 0, static_cast<std::uint16_t>(0x6400)};

  const auto turned = t9c::plan_type9_main_base_component(person, ahead);
  ASSERT_TRUE(turned) << t9c::debug_text(turned.error());
  // An eighth of the 65536-step circle is 8192, added to heading word 0.
  EXPECT_EQ(turned->new_heading_word, 8192);
  EXPECT_EQ(turned->new_sub_a.armed, 1.0f);
  const auto kept = t9c::plan_type9_main_base_component(person, behind);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->new_heading_word, kept->heading_word);

  // Word 65000 is about three degrees short of a full circle, so the person still faces roughly +x
  // and the base still counts as ahead.
  person.heading = t9c::heading_of_word(65000);
  const auto wrapped = t9c::plan_type9_main_base_component(person, ahead);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->new_heading_word, 7656) << "65000 + 8192 wraps";

  // The commit writes what was planned, once the person still is as planned.
  ASSERT_TRUE(t9c::commit_type9_main_base_component(person, *wrapped));
  EXPECT_EQ(t9c::heading_word(person.heading), 7656);
  // The same plan is checked a second time. It was made for heading 65000 and the person now has
  // 7656, so a plan that turned someone can't be applied twice.
  const auto stale = t9c::validate_type9_main_base_component(person, *wrapped);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().kind, t9c::Type9MainBaseComponentCommitError::Kind::HeadingChanged);

  // A copy that differs in its type alone, so nothing but the type check can refuse it.
  entity::Entity worker = person;
  worker.entity_type = 8;
  const auto wrong = t9c::plan_type9_main_base_component(worker, ahead);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, t9c::CapturedType9ComponentError::Kind::WrongEntityType);
}

TEST(MainBasePersonComponent, RouteTasksAreReaimedAndTheOthersKept) {
  using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
  using T = main_base_person_contact::TaskTreatment;
  // SharkAttack stands for the families that task_treatment doesn't list, which fall to its
  // default and are refused.
  const std::vector<std::pair<F, T>> cases{{F::AimAndFire, T::Untouched}, {F::GoToJob, T::Route},
                                           {F::CleansingLandscape, T::Route}, {F::OrdinaryType9Wander, T::Route},
                                           {F::None, T::Untouched},          {F::SharkAttack, T::Unsupported}};
  for (const auto& [family, treatment] : cases) {
    EXPECT_EQ(main_base_person_contact::task_treatment(family), treatment) << static_cast<int>(family);
  }
}

}  // namespace
}  // namespace qel_game::main_base_conversion_test
