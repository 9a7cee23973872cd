/*
 * Drives a projectile hit against a type-17 actor in a small test world and checks which
 * behaviour, tasks and random draws follow. The tests build a HitWorld, bend the actor or the
 * generator's state where a case needs it, call hit(), and compare the outcome with what was there
 * before. Three answers are told apart: a published new behaviour, a Boundary outcome that
 * succeeds but changes nothing, and an error. For the last two the saved random state is compared
 * as well, because a stray draw would show there even if the actor looked untouched.
 */
#include "qel_game/families/intro2_type17/type17_impact_reselection.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "testkit/type17_world.hpp"
#include "testkit/world_random.hpp"

namespace qel_game::type17_impact_reselection {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Type17ImpactLiveOutcome::Kind;
using Boundary = Type17ImpactLiveOutcome::Boundary;
using EK = Type17ImpactLiveError::Kind;
using PK = intro2_type17::selection::Type17ImpactPlanError::Kind;
namespace gla = guard_location_owner::acquisition;

constexpr std::uint32_t ID = 3;
constexpr std::uint32_t CAPTURE_PEOPLE = 9;
constexpr std::uint32_t RUN_AWAY = 10;
constexpr std::uint32_t FOLLOW_BEACONS = 33;

// A born type-17 actor (a beacon follower: nobody was near at its birth)
// that a projectile has just hit at `tick`, the hit's tick stamped as its
// last hit.
struct HitWorld : testkit::Type17World {
  std::vector<gla::GuardLocationEntityRef> candidates;
  explicit HitWorld(std::uint32_t tick = 100) : tick(tick) {
    EXPECT_TRUE(born17(ID, 12));
    // The stamp has to equal the tick that hit() later passes as retail_tick, or the call is
    // refused with LastHitTickMismatch; the refusal table below shows this with 99 against 100.
    actor().checked_hit.last_hit_tick = tick;
  }
  std::uint32_t tick;
  entity::Entity& actor() { return *store.find_entity(ID); }
  // The actor running class `c` in its style `variant`.
  void behaving(std::uint32_t c, std::uint8_t variant = 0) {
    // `c` must be a class that behavior_program knows, since the result is dereferenced at once.
    // The new context is derived from the actor's present one, so that must be known and present
    // too.
    const auto& program = *entity_behavior::behavior_program(c);
    auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
        **actor().behavior_context.known_value(), program, program.initial_style_table_index_raw, program.initial_style);
    // A failed ASSERT returns from this helper alone; the calling test goes on with the old
    // context.
    ASSERT_TRUE(context);
    // Variant 0 keeps the program's initial style; any other number replaces it with the
    // catalogued style of that class.
    if (variant != 0) context->active_style.style = *entity_behavior::audited_behavior_style(c, variant);
    actor().behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*context);
  }
  std::expected<Type17ImpactLiveOutcome, Type17ImpactLiveError> hit() {
    // The list is rebuilt from the live entities at each hit, so a case that clears `live` on the
    // actor also drops it from its own candidates.
    candidates.clear();
    for (const entity::Entity& e : store.entities()) {
      if (e.live == 1) candidates.push_back(gla::guard_location_entity_ref(e));
    }
    return apply_type17_impact_reselection_live(
        actor(), {.metadata = metadata(TYPE17), .candidates = candidates, .retail_tick = tick}, random);
  }
  ActorTaskRuntimeFamily family_in(ActorTaskSlot slot) { return actor().actor_task_state(slot)->family(); }
  std::uint32_t behaviour_class() { return (*actor().behavior_context.known_value())->descriptor.program()->class_id; }
};

TEST(Type17ImpactReselection, EarlyInTheLevelWithNobodyNearTheActorFollowsBeaconsAgain) {
  HitWorld w(100);
  // Taken after the world is built, so that the comparison at the end counts the draws of the hit
  // and none made at birth.
  const std::uint32_t before = w.random.state;
  const auto hit = w.hit();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->kind, Kind::FollowBeaconsPublished);
  EXPECT_EQ(hit->weighted.row, 3);
  EXPECT_FALSE(hit->weighted.under_attack);
  EXPECT_EQ(w.behaviour_class(), FOLLOW_BEACONS);
  EXPECT_EQ(w.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget);
  EXPECT_EQ(w.family_in(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::FollowBeaconAcquisition);
  EXPECT_EQ(hit->publication.owner.entity_id, ID);
  // One draw for the choice, one speed for each task.
  qel_formats::world_random::WorldRandom three{before};
  // Replaying three draws from the saved state and comparing end states checks the number of draws
  // without fixing their values.
  three.next3();
  EXPECT_EQ(w.random.state, three.state);
}

TEST(Type17ImpactReselection, FromTickTwoHundredAndFiftyAnAttackedLoneActorMostlyRunsAway) {
  // The high half r of the draw gives d = (r x 9) >> 16, a number from 0 to 8. 0xE38E is 58254,
  // and 58254 x 9 = 524286 lies just under 8 x 65536 = 524288, so d is 7; 0xE38F gives 524295, so
  // d is 8. The cases take the low end and both sides of the step from row 2 to row 3: Run Away
  // gets eight of the nine values.
  const struct {
    const char* what;
    std::uint32_t draw;  // the choice's new state
    std::uint8_t row;
    Kind kind;
    std::uint32_t behaviour;
  } cases[] = {
      {"d 0", 0x00000000, 2, Kind::SharedAcquiringPublished, RUN_AWAY},
      {"d 7", 0xE38E0000, 2, Kind::SharedAcquiringPublished, RUN_AWAY},  // r 0xE38E: (r x 9) >> 16 = 7
      {"d 8", 0xE38F0000, 3, Kind::FollowBeaconsPublished, FOLLOW_BEACONS},
  };
  for (const auto& c : cases) {
    HitWorld w(250);
    // The generator is wound back by one step, so the first draw inside hit() lands exactly on the
    // state named in the case.
    w.random.state = testkit::world_random_state_before(c.draw);
    const auto hit = w.hit();
    ASSERT_TRUE(hit) << c.what;
    EXPECT_TRUE(hit->weighted.under_attack) << c.what;
    EXPECT_EQ(hit->weighted.row, c.row) << c.what;
    EXPECT_EQ(hit->kind, c.kind) << c.what;
    EXPECT_EQ(w.behaviour_class(), c.behaviour) << c.what;
    EXPECT_EQ(w.actor().actor_task_state(ActorTaskSlot::Tertiary), nullptr) << c.what;
    // The checks below read the two shared acquiring constructors, which belong to the Run Away
    // cases; a beacon follower ends here.
    if (c.kind != Kind::SharedAcquiringPublished) continue;
    EXPECT_EQ(w.family_in(ActorTaskSlot::Secondary), ActorTaskRuntimeFamily::TargetAcquisition) << c.what;
    EXPECT_EQ(w.family_in(ActorTaskSlot::Primary), ActorTaskRuntimeFamily::SharedRetarget) << c.what;
    // Each phase drew its speed within a tenth above the base of 250.
    for (const Type17SharedAcquiringConstructor& phase : hit->constructors_by_phase) {
      EXPECT_TRUE(phase.applied) << c.what;
      EXPECT_GE(phase.sub_a_target_speed_raw, 250u) << c.what;
      EXPECT_LE(phase.sub_a_target_speed_raw, 274u) << c.what;
    }
    // The second phase makes the last draw of the hit, so its sample must be the high half of the
    // state the generator is left in.
    EXPECT_EQ(hit->constructors_by_phase[1].random_sample_low16, w.random.state >> 16) << c.what;
  }
}

TEST(Type17ImpactReselection, AStyleThatDoesNotReselectLeavesTheActorAsItIs) {
  const struct {
    const char* what;
    std::uint32_t c;
    std::uint8_t variant;
    bool dying;
    Boundary boundary;
    std::uint8_t alternate_class;
  } cases[] = {
      {"Run Away has no impact callback", RUN_AWAY, 0, false, Boundary::NoImpactCallback, 0},
      {"a carrying capture style cleans up", CAPTURE_PEOPLE, 4, false, Boundary::CapturePeopleCleanup, 0},
      {"a dying follower belongs to its dying class", FOLLOW_BEACONS, 0, true, Boundary::AlternateCommonDying, 12},
  };
  for (const auto& c : cases) {
    HitWorld w(300);
    w.behaving(c.c, c.variant);
    if (c.dying) w.actor().state_flags.value |= 0x4000;
    // The copy is taken after the case has been set up, so the comparisons below show what hit()
    // did and not what the setup did.
    const entity::Entity before = w.actor();
    const std::uint32_t state = w.random.state;
    const auto hit = w.hit();
    ASSERT_TRUE(hit) << c.what;
    // A boundary is a successful result: the hit was valid, but this style does not choose a new
    // behaviour itself, and `boundary` says who deals with it.
    EXPECT_EQ(hit->kind, Kind::Boundary) << c.what;
    EXPECT_EQ(hit->boundary, c.boundary) << c.what;
    EXPECT_EQ(hit->alternate_class, c.alternate_class) << c.what;
    EXPECT_EQ(hit->style, *entity_behavior::audited_behavior_style(c.c, c.variant)) << c.what;
    EXPECT_EQ(w.actor().behavior_context, before.behavior_context) << c.what;
    EXPECT_EQ(w.actor().actor_tasks.task_in_slot(ActorTaskSlot::Primary),
              before.actor_tasks.task_in_slot(ActorTaskSlot::Primary))
        << c.what;
    EXPECT_EQ(w.random.state, state) << c.what;
  }
}

TEST(Type17ImpactReselection, RefusalsComeInTheirOrderBeforeAnyWrite) {
  const struct {
    const char* what;
    // Lambdas without captures convert to this plain function pointer. Each case gets a fresh
    // world, so one change cannot leak into the next.
    void (*change)(HitWorld&);
    Type17ImpactLiveError error;
  } cases[] = {
      {"inactive", [](HitWorld& w) { w.actor().live = 0; }, {.kind = EK::EntityInactive}},
      {"another type", [](HitWorld& w) { w.actor().entity_type = 53; }, {.kind = EK::UnexpectedEntityType, .actual = 53}},
      {"another model", [](HitWorld& w) { w.actor().model_slots[2] = 255; }, {.kind = EK::UnexpectedEntityModelSlots}},
      {"no behaviour",
       [](HitWorld& w) {
         // A known nullopt means the actor is known to have no behaviour. That differs from an
         // unresolved value, which the attached-entity case further down uses and which has its
         // own refusal.
         w.actor().behavior_context =
             entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
       },
       {.kind = EK::CurrentBehaviorContextAbsent}},
      {"a class the type is not authored with", [](HitWorld& w) { w.behaving(7); },
       {.kind = EK::CurrentBehaviorClassNotAuthoredForType17, .actual = 7}},
      {"the dying bit unknown", [](HitWorld& w) { w.actor().state_flags.known_mask &= ~0x4000u; },
       {.kind = EK::DyingStateBitUnresolved}},
      {"another last hit",
       [](HitWorld& w) { w.actor().checked_hit.last_hit_tick = 99; },
       {.kind = EK::LastHitTickMismatch, .actual = 99, .expected = 100}},
      {"what it hangs on unknown",
       [](HitWorld& w) {
         w.actor().attached_entity_handle = entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::unresolved();
       },
       {.kind = EK::OwnerAttachedEntityUnresolved}},
      {"the actor's axis on another radius",
       [](HitWorld& w) {
         // 2559 is one short of the type's 2560, with the second word left right, so the radius
         // alone causes the refusal.
         w.actor().actor_common_axis =
             entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known({2559, 3});
       },
       {.kind = EK::UnexpectedActorCommonAxisDescriptor, .axis = entity_collision_state::CommonAxisDescriptor{2559, 3}}},
      {"a style not as catalogued",
       [](HitWorld& w) {
         // The reference reaches into the actor's own context, so the edit changes the style in
         // place while the class stays 33. That class is what the planner's error reports as
         // `actual`.
         auto& context = **w.actor().behavior_context.known_value();
         std::get<entity_behavior::BehaviorStyle>(context.active_style.style).death_callback_address = 0x40C690;
       },
       {.kind = EK::Plan,
        .plan = intro2_type17::selection::Type17ImpactPlanError{.kind = PK::CurrentStyleNotCanonical, .actual = 33}}},
  };
  for (const auto& c : cases) {
    HitWorld w;
    // The dying bit is made known before the change runs. In the other order this line would undo
    // the case that marks the bit as unknown.
    w.actor().state_flags.known_mask |= 0x4000u;
    c.change(w);
    const entity::Entity before = w.actor();
    const std::uint32_t state = w.random.state;
    const auto hit = w.hit();
    ASSERT_FALSE(hit) << c.what;
    EXPECT_EQ(hit.error(), c.error) << c.what;
    EXPECT_EQ(w.actor().behavior_context, before.behavior_context) << c.what;
    EXPECT_EQ(w.actor().state_flags, before.state_flags) << c.what;
    EXPECT_EQ(w.random.state, state) << c.what;
  }
  // The type's rows are the planner's refusal, before the style is read.
  HitWorld w;
  // The change is made to the type's metadata and not to the actor, whose style is still the
  // catalogued one. The planner's refusal arrives wrapped in kind Plan, so the kind is checked
  // before `plan` is read.
  w.store.type_metadata[testkit::Type17World::TYPE17].initializer->raw_dword_at_0x124 = 13;
  const auto hit = w.hit();
  ASSERT_FALSE(hit);
  EXPECT_EQ(hit.error().kind, EK::Plan);
  EXPECT_EQ(hit.error().plan->kind, PK::UnexpectedAlternateBehaviorClass);
}

}  // namespace
}  // namespace qel_game::type17_impact_reselection
