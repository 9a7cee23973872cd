#include "qel_game/families/ordinary_type9/selected_wander_adapter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_units.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_wander_production::selected_wander_adapter_test {

namespace {

using actor_task_owner::ActorTaskSlot;
using ErrorKind = OrdinaryType9WanderAdapterErrorKind;
constexpr std::uint32_t PERSON = 40;

// The fatal stop's message, or empty when `f` returns.
template <class F>
std::string stop_text(F&& f) {
  try {
    f();
  } catch (const qel_core::FatalStop& stop) {
    return stop.what();
  }
  return {};
}

struct UnitCase {
  const char* what;
  float value;
  std::uint16_t word;
};
const UnitCase HEADING_CASES[] = {
    {"pi", 3.14159265f, 32768},
    {"just below zero", -0.00001f, 0},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
    {"a quarter turn", 1.5707964f, 16384},
    {"a full turn wraps", 6.2831855f, 0},
};
const UnitCase COORDINATE_CASES[] = {
    {"255.999 rounds to 65536, which wraps", 255.999f, 0},
    {"half a raw unit rounds away from zero", 1.0f / 512.0f, 1},
    {"a negative coordinate keeps its low 16 bits", -1.0f, 0xFF00},
    {"not a number", std::numeric_limits<float>::quiet_NaN(), 0},
};

TEST(SelectedWanderAdapterUnits, HeadingsAndCoordinatesBecomeRawWords) {
  for (const UnitCase& c : HEADING_CASES) EXPECT_EQ(ordinary_type9_units::angle_word(c.value), c.word) << c.what;
  for (const UnitCase& c : COORDINATE_CASES) {
    EXPECT_EQ(ordinary_type9_units::raw_coordinate_word(c.value), c.word) << c.what;
  }
}

// A person born with nothing near it, wandering, its body basis built, and
// the frame's view of the world around it.
struct Wanderer {
  testkit::PersonWorld w;
  entity::Entity person = born(w);
  std::vector<OrdinaryType9EntitySnapshot> snapshots{entity_snapshot(person)};
  qel_formats::world_random::WorldRandom random{5};
  std::uint64_t counter = 9;

  static entity::Entity born(const testkit::PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    if (!built) throw std::runtime_error("the wanderer was not born");
    entity::Entity e = std::move(built->entity);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
  SelectedWanderAdapter adapter(bool fresh = false) {
    SelectedWanderAdapter::Pass pass{.entity_id = PERSON,
                                     .credited_micros = 20000,
                                     .fresh_callback = fresh,
                                     .root_facts = OrdinaryType9RootWanderEntityFacts::from_entity(person),
                                     .metadata = w.metadata,
                                     .topology = *common_mover::actor_abdi::ActorAbdiTopology::from_metadata(9, w.metadata)};
    return SelectedWanderAdapter(std::move(pass), person, snapshots, &w.terrain, random, counter);
  }
  actor_task_owner::ActorTaskId primary() const { return *person.actor_tasks.task_in_slot(ActorTaskSlot::Primary); }
};

wander_near_location::WanderNearPrivateState ahead_of(const entity::Entity& person) {
  wander_near_location::WanderNearPrivateState target;
  const std::uint64_t raw = person.position_raw();
  target.target_position_raw = {static_cast<std::int16_t>(static_cast<std::uint16_t>(raw) + 0x300),
                                static_cast<std::int16_t>(raw >> 16), static_cast<std::int16_t>(raw >> 32)};
  target.direction = 1;
  return target;
}

}  // namespace

TEST(SelectedWanderAdapter, AFrameTowardATargetMovesThePersonUnderTheNextTransactionId) {
  Wanderer p;
  const float heading_before = p.person.heading;
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
  ASSERT_TRUE(moved) << static_cast<int>(moved.error().kind) << " " << moved.error().detail;
  EXPECT_EQ(*moved, 0);
  EXPECT_EQ(p.counter, 10u);
  EXPECT_NE(p.person.velocity, (std::array<float, 3>{}));  // it drives toward its target
  (void)heading_before;
}

TEST(SelectedWanderAdapter, ATransactionCounterAtItsLargestValueIsUsedAndWrapsToOne) {
  Wanderer p;
  p.counter = std::numeric_limits<std::uint64_t>::max();
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  ASSERT_TRUE(adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1));
  EXPECT_EQ(p.counter, 1u);
}

TEST(SelectedWanderAdapter, AZeroTransactionIdIsAFatalStop) {
  Wanderer p;
  p.counter = 0;
  auto target = ahead_of(p.person);
  auto adapter = p.adapter();
  EXPECT_EQ(stop_text([&] { (void)adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1); }),
            "production transaction ids never use zero");
}

struct MissingInput {
  const char* what;
  void (*change)(Wanderer&);
  bool fresh;
  ErrorKind error;
};
const MissingInput MISSING_INPUTS[] = {
    {"no selected components", [](Wanderer& p) { p.person.type9_pending_initial_selection.reset(); }, false,
     ErrorKind::SelectedComponentRuntimeUnavailable},
    {"no Sub-A runtime", [](Wanderer& p) { p.person.propulsion_runtime = {}; }, false, ErrorKind::SubARuntimeUnavailable},
    {"its target speed unresolved",
     [](Wanderer& p) {
       (**p.person.propulsion_runtime.known_value()).target_speed_raw =
           entity_collision_state::RetailRuntimeValue<std::int32_t>::unresolved();
     },
     false, ErrorKind::SubATargetSpeedUnresolved},
    {"no animation on a frame that is not fresh", [](Wanderer& p) { p.person.actor_animation_runtime = {}; }, false,
     ErrorKind::ActorAnimationUnavailable},
    {"no body basis", [](Wanderer& p) { p.person.body_basis.reset(); }, true, ErrorKind::PhysicalBodyBasisUnavailable},
};

TEST(SelectedWanderAdapter, AMissingInputFailsBeforeTheCounterMovesAndChangesNothing) {
  for (const MissingInput& c : MISSING_INPUTS) {
    Wanderer p;
    c.change(p);
    const entity::Entity before = p.person;
    auto target = ahead_of(p.person);
    const auto target_before = target;
    auto adapter = p.adapter(c.fresh);
    const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
    ASSERT_FALSE(moved) << c.what;
    EXPECT_EQ(moved.error().kind, c.error) << c.what;
    EXPECT_EQ(p.counter, 9u) << c.what;
    EXPECT_EQ(p.random.state, 5u) << c.what;
    EXPECT_EQ(target, target_before) << c.what;
    EXPECT_TRUE(p.person == before) << c.what;
  }
}

TEST(SelectedWanderAdapter, AFreshCallbackMovesAPersonWithoutAnAnimation) {
  Wanderer p;
  p.person.actor_animation_runtime = {};
  auto target = ahead_of(p.person);
  auto adapter = p.adapter(true);
  const auto moved = adapter.run_common_mover(p.primary(), ActorTaskSlot::Primary, target, 1);
  ASSERT_TRUE(moved) << static_cast<int>(moved.error().kind);
  EXPECT_EQ(*moved, 0);
}

struct RefusedHook {
  const char* words;
  void (*call)(SelectedWanderAdapter&, entity::ActorTasks&);
};
const RefusedHook REFUSED_HOOKS[] = {
    {"Go To Job", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.go_to_job_transition(o, {}); }},
    {"Common Dying", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.common_dying_transition(o, {}); }},
    {"Follow Beacons",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.follow_beacons_following_transition(o, {}); }},
    {"Follow Beacons",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.follow_beacons_following_style_result(o, {}); }},
    {"Aim and Fire", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.aim_and_fire_transition(o, {}); }},
    {"Chase Target", [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.chase_target_transition(o, {}); }},
    {"Defecate Morbex",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.defecate_morbex_terrain_transition(o, {}); }},
    {"Defecate Morbex",
     [](SelectedWanderAdapter& a, entity::ActorTasks& o) { (void)a.defecate_morbex_wander_transition(o, {}); }},
};

TEST(SelectedWanderAdapter, TheFamiliesAWanderRootNeverRunsAreFatalStops) {
  for (const RefusedHook& c : REFUSED_HOOKS) {
    Wanderer p;
    auto adapter = p.adapter();
    EXPECT_EQ(stop_text([&] { c.call(adapter, p.person.actor_tasks); }),
              std::string("internal error: entered unreachable code: selected Wander preflight rejects ") + c.words);
  }
}

}  // namespace qel_game::ordinary_type9_wander_production::selected_wander_adapter_test
