/*
 * Checks what a newborn entity starts with and how a running one changes behaviour. The birth
 * tests build type metadata and an input by hand, run the initializer and compare its behaviour,
 * context and state word; the constructor tests then cover spawn height and water surface bits
 * against a fake terrain. The later tests act on a whole Entity, replacing its behaviour with the
 * failure fallback, the dying hive or the radial task, and look at what happens to its tasks,
 * animation and flags. A state word is written as value then known mask, with unknown bits zero in
 * the value, and empty braces stand for an unresolved result, which differs from one known to be
 * absent.
 */
#include "qel_game/actors/entity_initializer.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hive_death.hpp"
#include "testkit/fake_terrain.hpp"
#include "testkit/hive_entity.hpp"

namespace qel_game::entity_initializer::entity_initializer_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::behavior_program;
using entity_behavior::BehaviorChoice;
using entity_behavior::BehaviorChoiceListSource;
using entity_collision_state::EntityInitializerSpec;
using entity_collision_state::SubCLiftDescriptor;
using Context = RetailOptional<BehaviorContextRuntime>;
using Selection = RetailOptional<BehaviorSelection>;

// Class ids, used both in choice lists and as the argument of behavior_program, so a list entry
// and the program expected from it share one number.
constexpr std::uint32_t MOVE_ABOUT_AIMLESSLY = 5;
constexpr std::uint32_t RUN_AWAY = 10;
constexpr std::uint32_t POWER_UP = 23;
constexpr std::uint32_t GUN_TURRET = 29;
constexpr std::uint32_t ALIEN_HIVE = 46;
constexpr std::uint32_t STATIONARY = 68;

// Fills in only the initializer. The lift is left unresolved, which does not matter to the state
// tests but makes a terrain-based spawn position impossible until a test sets it.
EntityTypeRuntimeMetadata metadata_with(std::vector<BehaviorChoice> choices, std::uint32_t policy = 0) {
  EntityTypeRuntimeMetadata m;
  m.initializer.emplace();
  m.initializer->state_policy = policy;
  m.initializer->behavior_choices = std::move(choices);
  return m;
}

// The metadata is held by pointer, so the object passed in must outlive the input. Terrain, flag
// and position keep their defaults: no terrain, zero and zero.
EntityInitializerInput input_for(const EntityTypeRuntimeMetadata* m, RetailRuntimeValue<bool> bit31) {
  EntityInitializerInput in;
  in.metadata = m;
  in.bit31 = bit31;
  return in;
}

// No terrain, a zero flag, bit 31 known clear.
EntityInitializerInput plain_input(const EntityTypeRuntimeMetadata* m) {
  return input_for(m, RetailRuntimeValue<bool>::known(false));
}

// The outcome in which the draw is settled: the index is the place in the type's choice list, and
// the program is the catalogued one for that class.
Selection chose(std::size_t index, std::uint32_t class_id) {
  return Selection::known(BehaviorSelection{index, behavior_program(class_id)});
}

// One choice list and everything the initializer must make of it. Each choice reads as rule,
// weight, class: rule 1 is certain to take part, rule 2 takes part only when a condition holds. So
// {2, 1, STATIONARY} may leave nothing to choose from.
struct WorkedExample {
  const char* name;
  std::vector<BehaviorChoice> choices;
  Selection initial_behavior;
  Context context;
  RetailStateWord state;
};

// Known to be nothing, as opposed to unresolved. These constants must stay above the table that
// copies them, because objects in one source file are initialised in the order they are defined.
const Selection kNone = Selection::known(std::nullopt);
const Context kNoContext = Context::known(std::nullopt);
// Bit 2 is set and known, and all else is unknown: the answer for choice lists that break the
// rules.
const RetailStateWord kLeast = {4, 4};

// Bits 16 and 19 are what Stationary changes: cleared and set.
const std::vector<WorkedExample> kWorkedExamples = {
    {"one certain Move About Aimlessly",
     {{1, 1, MOVE_ABOUT_AIMLESSLY}},
     chose(0, MOVE_ABOUT_AIMLESSLY),
     {},
     {0x6478805, 0xFFFFFFFF}},
    {"one certain Stationary", {{1, 1, STATIONARY}}, chose(0, STATIONARY), {}, {0x64E8805, 0xFFFFFFFF}},
    {"Stationary or Run Away", {{1, 1, STATIONARY}, {1, 1, RUN_AWAY}}, {}, {}, {0x6468805, 0xFFF6FFFF}},
    {"Stationary when a condition holds", {{2, 1, STATIONARY}}, {}, {}, {0x6468805, 0xFFF6FFFF}},
    {"Gun Turret: setup may set bits 3 and 5", {{1, 1, GUN_TURRET}}, chose(0, GUN_TURRET), {}, {0x6468805, 0xFFFFFFD7}},
    {"no choices", {}, kNone, kNoContext, {0x6478805, 0xFFFFFFFF}},
    {"one certain choice of weight 0", {{1, 0, STATIONARY}}, kNone, kNoContext, {0x6478805, 0xFFFFFFFF}},
    {"a zero weight is skipped", {{1, 1, STATIONARY}, {1, 0, RUN_AWAY}}, {}, {}, {0x64E8805, 0xFFFFFFFF}},
    {"certain weights of 2^31 may choose nothing",
     {{1, 0x7FFFFFFF, STATIONARY}, {1, 1, STATIONARY}},
     {},
     {},
     {0x6468805, 0xFFF6FFFF}},
    {"one certain choice of negative weight", {{1, -1, STATIONARY}}, {}, {}, kLeast},
    {"a negative weight", {{1, 1, STATIONARY}, {2, -1, RUN_AWAY}}, {}, {}, kLeast},
    {"rule 3 is no rule", {{1, 1, STATIONARY}, {3, 1, RUN_AWAY}}, {}, {}, kLeast},
    {"a class past the typed table", {{2, 1, 300}}, {}, {}, kLeast},
    {"a certain class only the alternate table has", {{1, 1, 1}}, {}, {}, kLeast},
    {"nine choices", std::vector<BehaviorChoice>(9, {1, 1, STATIONARY}), {}, {}, kLeast},
};

// Where several outcomes are possible, only the bits they agree on stay known. For the conditional
// Stationary the outcomes are 0x64E8805 with it and 0x6478805 without; they differ in bits 16 and
// 19 (0x90000), so the mask drops to 0xFFF6FFFF and the value keeps zeros there, 0x6468805. The
// behaviour can be unresolved while the word is complete: with a zero-weight Run Away beside
// Stationary, Stationary alone shapes the state.
TEST(EntityInitializer, WorkedExamples) {
  for (const WorkedExample& c : kWorkedExamples) {
    const EntityTypeRuntimeMetadata m = metadata_with(c.choices);
    const ResolvedEntityInitializer r = resolve_entity_initializer_inner(plain_input(&m), std::nullopt);
    EXPECT_EQ(r.initial_behavior, c.initial_behavior) << c.name;
    EXPECT_EQ(r.behavior_context, c.context) << c.name;
    // The words are printed in hex on failure, because a wrong bit is hard to spot in decimal.
    EXPECT_EQ(r.state, c.state) << c.name << std::hex << " value " << r.state.value << " mask " << r.state.known_mask;
  }
}

// Each case changes one thing from the plain word 0x6478805, so the difference shows which bits
// that input controls. On terrain, bits 21 and 22 become unknown (mask 0xFF9FFFFF), since the
// water surface decides them later; without terrain bit 22 is known set.
TEST(EntityInitializer, BirthSurroundingsAndPolicy) {
  const EntityTypeRuntimeMetadata m = metadata_with({});
  testkit::FakeTerrain terrain;
  terrain.cell_at(0x1234, 0x5678)[2] = 0x10;  // the cell's infection flag

  struct Case {
    const char* name;
    EntityInitializerInput input;
    std::uint32_t policy;
    RetailStateWord state;
  };
  // The input takes a view of the terrain cells, so the terrain must stay alive as long as the
  // cases do. The metadata is left null here and filled in by the loop, as it depends on the
  // case's policy.
  const auto input = [&](bool with_terrain, std::uint32_t flag, RetailRuntimeValue<bool> bit31) {
    EntityInitializerInput in = input_for(nullptr, bit31);
    in.flag = flag;
    in.raw_x = 0x1234;
    in.raw_z = 0x5678;
    if (with_terrain) in.terrain_cells = terrain.cells();
    return in;
  };
  const auto known = [](bool v) { return RetailRuntimeValue<bool>::known(v); };
  const Case cases[] = {
      {"on the terrain: infection to bit 13, surface bits unknown",
       input(true, 0, known(false)),
       0,
       {0x6078805 | 0x2000, 0xFF9FFFFF}},
      {"a flag sets bit 24", input(false, 3, known(false)), 0, {0x7478805, 0xFFFFFFFF}},
      {"bit 31 known set", input(false, 0, known(true)), 0, {0x86478805, 0xFFFFFFFF}},
      {"bit 31 unresolved", input(false, 0, {}), 0, {0x6478805, 0x7FFFFFFF}},
      {"type policy: bit 15 sets state bit 19, bit 0 clears 16",
       input(false, 0, known(false)),
       0x8001,
       {0x64E8805, 0xFFFFFFFF}},
  };
  for (const Case& c : cases) {
    // Built anew for each case and pointed to by the input, so it has to live until the call below
    // returns.
    const EntityTypeRuntimeMetadata typed = metadata_with({}, c.policy);
    EntityInitializerInput in = c.input;
    in.metadata = &typed;
    EXPECT_EQ(resolve_entity_initializer_inner(in, std::nullopt).state, c.state) << c.name;
  }

  // Without metadata only bits 2 and 31 can be known.
  const std::pair<RetailRuntimeValue<bool>, RetailStateWord> bare[] = {
      {known(false), {0x4, 0x80000004}}, {known(true), {0x80000004, 0x80000004}}, {{}, {0x4, 0x4}}};
  // Bit 2 is known set in all three cases; bit 31 joins the mask only when the caller knows it,
  // whether set or clear.
  for (const auto& [bit31, state] : bare) {
    const ResolvedEntityInitializer r = resolve_entity_initializer_inner(input_for(nullptr, bit31), std::nullopt);
    EXPECT_EQ(r.state, state);
    EXPECT_TRUE(r.initial_behavior.is_unresolved() && r.behavior_context.is_unresolved());
  }
}

// An explicit selection replaces the draw. The type's own list holds a certain Stationary, which
// would give 0x64E8805, so any use of that list would show up in the state words below.
TEST(EntityInitializer, ExplicitSelection) {
  const EntityTypeRuntimeMetadata m = metadata_with({{1, 1, STATIONARY}});
  const EntityInitializerInput in = plain_input(&m);

  // Power Up as catalogued: its context is set up at birth.
  const BehaviorProgram& power_up = *behavior_program(POWER_UP);
  // Index 2 lies past the end of the one-entry list and must still come back unchanged, as the
  // index is only recorded.
  const auto r = resolve_entity_initializer_inner(in, ExplicitBehaviorSelection{&power_up, 2});
  EXPECT_EQ(r.initial_behavior, Selection::known(BehaviorSelection{2, &power_up}));
  ASSERT_TRUE(r.behavior_context.is_known() && *r.behavior_context.known_value());
  const BehaviorContextRuntime& context = **r.behavior_context.known_value();
  ASSERT_NE(context.active_style.audited(), nullptr);
  EXPECT_EQ(*context.active_style.audited(), power_up.initial_style);
  EXPECT_EQ(context.choice_list_source,
            RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()));
  EXPECT_EQ(r.state, (RetailStateWord{0x6478805, 0xFFFFFFFF}));  // the choice list is not consulted

  // A copy that differs from the catalogued Power Up in one policy field is enough to leave the
  // context unresolved.
  BehaviorProgram altered = power_up;
  altered.authored_enable_policy = 1;
  EXPECT_TRUE(
      resolve_entity_initializer_inner(in, ExplicitBehaviorSelection{&altered, 0}).behavior_context.is_unresolved());

  // The state is still exact although the context is not: the two are settled independently.
  const auto stationary =
      resolve_entity_initializer_inner(in, ExplicitBehaviorSelection{behavior_program(STATIONARY), 0});
  EXPECT_TRUE(stationary.behavior_context.is_unresolved());
  EXPECT_EQ(stationary.state, (RetailStateWord{0x64E8805, 0xFFFFFFFF}));

  // A null program is a definite answer, no behaviour. The selection keeps its index 4 and the
  // context is known to be absent, not unresolved.
  const auto nothing = resolve_entity_initializer_inner(in, ExplicitBehaviorSelection{nullptr, 4});
  EXPECT_EQ(nothing.initial_behavior, Selection::known(BehaviorSelection{4, nullptr}));
  EXPECT_EQ(nothing.behavior_context, kNoContext);
  EXPECT_EQ(nothing.state, (RetailStateWord{0x6478805, 0xFFFFFFFF}));

  // Without metadata even a known program adds nothing: Stationary's bits 16 and 19 stay out of
  // the mask.
  const EntityInitializerInput bare = input_for(nullptr, RetailRuntimeValue<bool>::known(true));
  EXPECT_EQ(resolve_entity_initializer_inner(bare, ExplicitBehaviorSelection{behavior_program(STATIONARY), 0}).state,
            (RetailStateWord{0x80000004, 0x80000004}));
}

// The start word has bits 1 and 19 known set. Bit 1 passes through, bit 0 is set unconditionally,
// bit 16 is set by the disable policy, and bit 19 ends clear but known, giving 0x10003 under mask
// 0x90003.
TEST(EntityInitializer, ProgramStateWithUnconditionalAndSetupBits) {
  BehaviorProgram p;
  p.authored_enable_policy = 0x8000;  // sets state bit 19
  p.authored_disable_policy = 0x1;    // its clear part (bit 16) is set
  p.unconditional_initializer_state_set_bits = 0x1;
  p.unconditional_initializer_state_clear_bits = 0x80000;  // wins over the enable policy, yet stays known
  const BehaviorProgramStates one = apply_behavior_program_state(0x80002, 0x80002, p);
  EXPECT_EQ(std::vector(one.candidates().begin(), one.candidates().end()),
            (std::vector<RetailStateWord>{{0x10003, 0x90003}}));
  // A setup that may succeed adds a second candidate instead of blurring the first: 0x10003 | 0x28
  // is 0x1002B, with bits 3 and 5 known only in that one. Merging the two is left to the resolver,
  // as the Gun Turret example shows.
  p.component_setup_success_state_set_bits = 0x28;
  const BehaviorProgramStates two = apply_behavior_program_state(0x80002, 0x80002, p);
  EXPECT_EQ(std::vector(two.candidates().begin(), two.candidates().end()),
            (std::vector<RetailStateWord>{{0x10003, 0x90003}, {0x1002B, 0x9002B}}));
}

TEST(ConstructorPosition, HeightFromTheTerrainWhenThePolicyAsks) {
  testkit::FakeTerrain terrain;
  terrain.height = [](std::uint16_t x, std::uint16_t) { return static_cast<std::int16_t>(x == 0x4000 ? 32000 : 64); };
  // The clearance argument also selects the lift's state: negative leaves it unresolved, zero
  // makes it known to be absent, and a positive number gives a lift with that clearance.
  const auto metadata = [](std::uint32_t policy, int clearance) {
    EntityTypeRuntimeMetadata m = metadata_with({}, policy);
    if (clearance >= 0) {
      std::optional<SubCLiftDescriptor> lift;
      if (clearance > 0) lift.emplace().base_clearance_raw = static_cast<std::int16_t>(clearance);
      m.lift = RetailOptional<SubCLiftDescriptor>::known(lift);
    }
    return m;
  };
  const std::uint64_t authored = RawPosition{0x1000, 500, 0x2000}.packed();
  EXPECT_FALSE(constructor_position_raw(EntityTypeRuntimeMetadata{}, authored, terrain, false, 0));
  // Without bit 0x20 the authored height 500 stands, and the unresolved lift does no harm because
  // it is not needed.
  EXPECT_EQ(constructor_position_raw(metadata(0, -1), authored, terrain, false, 0), (RawPosition{0x1000, 500, 0x2000}));
  // The base of 900 is supplied but ignored, since bit 0x40 is not in the policy; the height is
  // the terrain's 64 alone.
  EXPECT_EQ(constructor_position_raw(metadata(0x20, 0), authored, terrain, true, 900),
            (RawPosition{0x1000, 64, 0x2000}));
  EXPECT_EQ(constructor_position_raw(metadata(0x20, 150), authored, terrain, false, 0),
            (RawPosition{0x1000, 214, 0x2000}));
  // Bit 0x40 makes the base a requirement, so a missing one gives no position. With it the sum is
  // 64 + 900 + 150 = 1114.
  EXPECT_FALSE(constructor_position_raw(metadata(0x60, 150), authored, terrain, false, 0));
  EXPECT_EQ(constructor_position_raw(metadata(0x60, 150), authored, terrain, true, 900),
            (RawPosition{0x1000, 1114, 0x2000}));
  EXPECT_FALSE(constructor_position_raw(metadata(0x20, -1), authored, terrain, false, 0));
  // 16-bit arithmetic that wraps.
  EXPECT_EQ(constructor_position_raw(metadata(0x20, 1000), RawPosition{0x4000, 0, 0}.packed(), terrain, false, 0),
            (RawPosition{0x4000, -32536, 0}));
}

TEST(ConstructorSurfaceBits, BelowOnOrAboveTheWater) {
  testkit::FakeTerrain terrain;
  terrain.sea_level = 100;
  terrain.cell_at(0x0100, 0x0200)[0] = 4;                              // dry: 128 over the sea level
  terrain.cell_at(0x0300, 0x0400)[0] = static_cast<std::uint8_t>(-2);  // water: -64
  // At tick 7 this wave stands at 100 + 7 = 107. The check on the ground height also catches a
  // call for the dry cell, whose ground is not -64.
  terrain.wave = [](std::uint16_t, std::uint16_t, std::uint32_t tick, std::int16_t sea, std::int16_t ground) {
    EXPECT_EQ(ground, -64);
    return static_cast<std::int16_t>(sea + tick);
  };
  const auto at = [](std::uint16_t x, std::int16_t y, std::uint16_t z) { return RawPosition{x, y, z}.packed(); };
  const std::uint32_t below = entity::state_bit::BELOW_SURFACE;
  const std::uint32_t above = entity::state_bit::ABOVE_SURFACE;

  // Over dry ground the sea level of 100 is the surface even with waves asked for. Against the
  // wave's 107 all three heights would count as below.
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0180, 99, 0x0280), terrain, 7, true), below);
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0180, 100, 0x0280), terrain, 7, true), 0u);
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0180, 101, 0x0280), terrain, 7, true), above);
  // Over water the waves decide, when asked for.
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0300, 105, 0x0400), terrain, 7, true), below);
  // Height 107 meets the wave exactly and sets neither bit. One call further on, 105 is above
  // because without waves the surface falls back to 100.
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0300, 107, 0x0400), terrain, 7, true), 0u);
  EXPECT_EQ(constructor_surface_bits_at_tick(at(0x0300, 105, 0x0400), terrain, 7, false), above);

  EXPECT_EQ(constructor_surface_bits_without_wave(at(0x0180, 100, 0x0280), terrain), 0u);
  EXPECT_EQ(constructor_surface_bits_without_wave(at(0x0180, -5, 0x0280), terrain), below);
  // No answer over water, rather than one based on the still level, because the waves could change
  // it.
  EXPECT_EQ(constructor_surface_bits_without_wave(at(0x0300, 105, 0x0400), terrain), std::nullopt);
}

// ---------------------------------------------------------------------------
// Behaviour replacement

BehaviorContextRuntime fresh_context(std::uint32_t class_id) {
  // Both results are dereferenced unchecked, so the class must have a program from which a fresh
  // context can be made.
  return *BehaviorContextRuntime::from_fresh_weighted_selection(*behavior_program(class_id));
}

template <ActorTaskRuntimeFamily F>
ActorTaskRuntime task() {
  return ActorTaskRuntime::make<F>();
}

// The fallback keeps the target handle of the context that was being installed, but has no active
// style and goes back to the type's default choice list. Every task slot must be emptied, and
// retiring the attention cue must also release the animation it was holding.
TEST(InitializerFailureFallback, RunsTheFallbackWithNoTasks) {
  Entity e;
  BehaviorContextRuntime installing = fresh_context(MOVE_ABOUT_AIMLESSLY);
  installing.target_handle_at_0x08 = RetailRuntimeValue<std::optional<std::uint32_t>>::known(77);
  installing.auxiliary_word_at_0x0c = {};
  // Bits 15, 17 and 18 are set here, but only 15 is known. The fallback clears all three and makes
  // them known, so the mask grows from 0x8002 to 0x68002, while bit 1 is untouched.
  e.state_flags = {0x68000 | 0x2, 0x8000 | 0x2};
  actor_animation::ActorAnimationController controller;
  controller.linked_handle = 5;
  controller.forced_stop = 1;
  controller.phase = 2;
  controller.output = 9;
  e.actor_animation_runtime = RetailOptional<actor_animation::ActorAnimationController>::known(controller);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, task<ActorTaskRuntimeFamily::GoToJob>());
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                 task<ActorTaskRuntimeFamily::AttractAttentionCue>());

  e.publish_behavior_initializer_failure_fallback(installing);

  ASSERT_TRUE(e.behavior_context.is_known() && *e.behavior_context.known_value());
  const BehaviorContextRuntime& fallback = **e.behavior_context.known_value();
  EXPECT_EQ(fallback.descriptor, entity_behavior::BehaviorDescriptorIdentity::initializer_failure_fallback());
  EXPECT_EQ(fallback.active_style.audited(), nullptr);
  EXPECT_EQ(fallback.target_handle_at_0x08, installing.target_handle_at_0x08);
  EXPECT_TRUE(fallback.auxiliary_word_at_0x0c.is_unresolved());
  EXPECT_EQ(fallback.choice_list_source,
            RetailRuntimeValue<BehaviorChoiceListSource>::known(BehaviorChoiceListSource::type_default()));
  EXPECT_EQ(fallback.style_table_index_raw_at_0x10, 0u);
  EXPECT_EQ(e.state_flags, (RetailStateWord{0x2, 0x68002}));  // the enable bits known clear
  for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(e.actor_tasks.task_in_slot(slot));
  EXPECT_TRUE(e.actor_tasks.wrappers().empty());
  // The retired cue let go of the animation.
  const auto& after = e.actor_animation_runtime.known_value()->value();
  EXPECT_FALSE(after.linked_handle);
  EXPECT_EQ(after.forced_stop, 0);
  EXPECT_EQ(after.phase, 0);
  // The output survives: letting go resets the link, the forced stop and the phase only.
  EXPECT_EQ(after.output, 9);
}

// Retiring a cue has to release the animation, so the entity must know whether it has a
// controller. Known to have none is fine; unresolved is a fatal stop.
TEST(InitializerFailureFallback, ACueNeedsItsAnimationKnown) {
  Entity e;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 task<ActorTaskRuntimeFamily::AttractAttentionCue>());
  // Copied before the first call, so the original still holds its cue for the fatal case below.
  Entity without_controller = e;
  without_controller.actor_animation_runtime =
      RetailOptional<actor_animation::ActorAnimationController>::known(std::nullopt);
  without_controller.publish_behavior_initializer_failure_fallback(fresh_context(RUN_AWAY));
  EXPECT_FALSE(without_controller.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));

  try {
    e.publish_behavior_initializer_failure_fallback(fresh_context(RUN_AWAY));
    ADD_FAILURE() << "no stop";
  } catch (const qel_core::FatalStop& stop) {
    EXPECT_EQ(std::string(stop.what()),
              "assertion failed: !matches!(task, ActorTaskRuntime::AttractAttentionCue(_)) ||\n"
              "    self.actor_animation_runtime == RetailRuntimeValue::Known(None)");
  }
}

Entity ready_hive() { return testkit::ready_hive_entity(); }

// The change replaces model, flags, context, tasks and assignment together, leaving the radial
// task alone in the primary slot. The style comes from entry 1 of the hive's style table, and the
// context records that same index.
TEST(HiveDyingInitializer, TurnsAReadyHiveIntoADyingOne) {
  Entity e = ready_hive();
  ASSERT_TRUE(e.apply_hive_dying_initializer());
  EXPECT_EQ(e.active_model, 67);
  EXPECT_EQ(e.state_flags, (RetailStateWord{0x6001, 0x6001}));
  const BehaviorContextRuntime& context = **e.behavior_context.known_value();
  ASSERT_NE(context.active_style.audited(), nullptr);
  EXPECT_EQ(*context.active_style.audited(), *entity_behavior::audited_behavior_style(ALIEN_HIVE, 1));
  EXPECT_EQ(context.style_table_index_raw_at_0x10, 1u);
  const auto* radial = e.actor_task_state(ActorTaskSlot::Primary);
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(*radial, ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(HiveRadialTaskState{0x4260f0}));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  EXPECT_EQ(e.actor_assignment,
            (entity::ActorAssignmentRecord{
                .update_flag = 1, .index = 3, .value = 8, .counter = 0, .second_flag = 1, .timer = -6'000'000}));
  // Dying already: the same call finds the hive not ready.
  EXPECT_FALSE(e.apply_hive_dying_initializer());
}

entity::HiveRecord mouth(std::uint16_t word, RetailRuntimeValue<bool> active) {
  entity::HiveRecord record;
  record.mouth_word = word;
  record.mouth_active = active;
  return record;
}

// None of these mouths counts as open: a non-zero word rules it out even when the mouth is known
// active, and so does an inactive, unresolved or missing one. The hive still dies and the update
// flag is set, but the second flag and the timer stay 0 instead of 1 and -6,000,000.
TEST(HiveDyingInitializer, TheMouthArmsTheBurstOnlyWhenKnownOpen) {
  struct Case {
    std::optional<entity::HiveRecord> hive;
    std::uint8_t second_flag;
  };
  const Case cases[] = {
      {mouth(1, RetailRuntimeValue<bool>::known(true)), 0},
      {mouth(0, RetailRuntimeValue<bool>::known(false)), 0},
      {mouth(0, {}), 0},
      {std::nullopt, 0},
  };
  for (const Case& c : cases) {
    Entity e = ready_hive();
    e.hive = c.hive;
    ASSERT_TRUE(e.apply_hive_dying_initializer());
    EXPECT_EQ(e.actor_assignment->update_flag, 1);
    EXPECT_EQ(e.actor_assignment->second_flag, c.second_flag);
    EXPECT_EQ(e.actor_assignment->timer, 0);
  }
  // The assignment is optional: without one the hive still turns, and none is created.
  Entity plain = ready_hive();
  plain.actor_assignment.reset();
  EXPECT_TRUE(plain.apply_hive_dying_initializer());
  EXPECT_FALSE(plain.actor_assignment);
}

// A hive's death wrecks it: its component's wreck is armed from then on.
TEST(HiveDyingInitializer, TheDeathArmsTheWreck) {
  Entity e = ready_hive();
  e.hive = entity::HiveRecord{.mouth_word = 0,
                              .mouth_active = RetailRuntimeValue<bool>::known(true),
                              .mouth_raw = {},
                              .mouth_triggered = false,
                              .component = entity::HiveComponent{.exclusions = {}, .strength = 5, .anchor = std::nullopt}};
  ASSERT_TRUE(e.apply_hive_dying_initializer());
  EXPECT_EQ(e.hive->component->wreck_armed, 1);
  // The armed component is copied and disarmed again, so a refused call that armed it anyway would
  // be noticed.
  Entity spoiled = ready_hive();
  spoiled.hive = e.hive;
  spoiled.hive->component->wreck_armed = 0;
  spoiled.entity_type = 66;
  EXPECT_FALSE(spoiled.apply_hive_dying_initializer());
  EXPECT_EQ(spoiled.hive->component->wreck_armed, 0);  // not a hive's death: nothing changed
}

// Each case spoils one condition of a hive that would otherwise turn. Comparing the whole entity
// with a copy taken after the spoiling shows that a refusal happens before anything is written.
TEST(HiveDyingInitializer, AHiveNotReadyIsLeftAlone) {
  struct Case {
    const char* name;
    void (*spoil)(Entity&);
  };
  const Case cases[] = {
      {"not a hive", [](Entity& e) { e.entity_type = 66; }},
      {"behaviour unresolved", [](Entity& e) { e.behavior_context = {}; }},
      {"no behaviour", [](Entity& e) { e.behavior_context = Context::known(std::nullopt); }},
      {"running the fallback",
       [](Entity& e) { e.publish_behavior_initializer_failure_fallback(**e.behavior_context.known_value()); }},
      {"another behaviour", [](Entity& e) { e.behavior_context = Context::known(fresh_context(STATIONARY)); }},
      {"model bits not known", [](Entity& e) { e.state_flags.known_mask &= ~0x4000u; }},
      {"live model selected", [](Entity& e) { e.state_flags.value &= ~0x2000u; }},
      {"recorded copy differs", [](Entity& e) { e.model_slots[2] = 42; }},
      {"dying model missing", [](Entity& e) { e.model_slots[1].reset(); }},
  };
  for (const Case& c : cases) {
    Entity e = ready_hive();
    c.spoil(e);
    const Entity before = e;
    EXPECT_FALSE(e.apply_hive_dying_initializer()) << c.name;
    EXPECT_EQ(e, before) << c.name;
  }
}

// The four model slots must be filled and form two equal pairs, first with third and second with
// fourth: {41, 67, 41, 67} passes, a last slot of 68 or an empty third does not. Of the indices
// tried, 2 and 3 are accepted and 1 is refused.
TEST(HiveDeath, ReadinessTest) {
  const entity_behavior::BehaviorStyle& hive_style = behavior_program(ALIEN_HIVE)->initial_style;
  const std::array<std::optional<std::uint16_t>, 4> paired = {41, 67, 41, 67};
  EXPECT_TRUE(hive_death::hive_dying_initializer_ready(67, paired, 2, hive_style));
  EXPECT_TRUE(hive_death::hive_dying_initializer_ready(67, paired, 3, hive_style));
  EXPECT_FALSE(hive_death::hive_dying_initializer_ready(67, paired, 1, hive_style));
  EXPECT_FALSE(hive_death::hive_dying_initializer_ready(66, paired, 2, hive_style));
  EXPECT_FALSE(hive_death::hive_dying_initializer_ready(67, {41, 67, 41, 68}, 2, hive_style));
  EXPECT_FALSE(hive_death::hive_dying_initializer_ready(67, {41, 67, std::nullopt, 67}, 2, hive_style));
  // One changed field in the style is enough to fail the test.
  entity_behavior::BehaviorStyle other = hive_style;
  other.death_callback_address = 0x419750;
  EXPECT_FALSE(hive_death::hive_dying_initializer_ready(67, paired, 2, other));
}

// Publishing the radial task retires the other slots, including the task whose visit is in
// progress. That one leaves its slot at once, but its wrapper must outlive the callback, which
// still holds a reference into it.
TEST(HiveRadial, RunsAloneInThePrimarySlotEvenDuringAVisit) {
  Entity e;
  const auto visited =
      e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary, task<ActorTaskRuntimeFamily::Queen>());
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary, task<ActorTaskRuntimeFamily::Geyser>());
  EXPECT_TRUE(e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, visited,
                                                   [&](ActorTaskRuntime&) { e.publish_hive_radial_slot0(0x425ea0); }));
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_NE(e.actor_tasks.wrappers().find(visited), nullptr);  // reclaimed when the visit finishes
  // Finishing the visit reports false for a task that has been retired meanwhile, and only then is
  // its wrapper removed.
  EXPECT_FALSE(e.actor_tasks.finish_exact_visit(visited));
  EXPECT_EQ(e.actor_tasks.wrappers().find(visited), nullptr);
  EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary));
  ASSERT_NE(e.actor_task_state(ActorTaskSlot::Primary), nullptr);
  EXPECT_EQ(*e.actor_task_state(ActorTaskSlot::Primary),
            ActorTaskRuntime::make<ActorTaskRuntimeFamily::HiveRadial>(HiveRadialTaskState{0x425ea0}));
}

}  // namespace
}  // namespace qel_game::entity_initializer::entity_initializer_test
