/*
 * Checks the root Wander application from both sides: one successful publication, and refusals
 * that must leave the person and the generator as they were. Each case starts from a fresh fixture
 * that builds a wandering person from fixed seeds, takes a plan and the task visits from it, then
 * hands both to the application. Order matters, because the plan and visits describe the person at
 * the moment they are taken: a case that needs a valid plan prepares the person first, and a case
 * that needs a stale one changes it afterwards.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_root_wander_application::ordinary_type9_root_wander_application_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ErrorKind = OrdinaryType9RootWanderPreflightErrorKind;
using entity::OrdinaryType9SelectedRuntimeKind;
constexpr std::uint32_t PERSON = 40;

// A person born wandering, with nothing near it, and the plan of its next
// root as its reselection makes it: Wander again.
struct Replanned {
  // Must stay declared before the person: members are initialised in declaration order, and the
  // person's initialiser reads this world.
  testkit::PersonWorld w;
  entity::Entity person = born(w);
  // Reserved for the application under test. Birth and planning draw from generators of their own,
  // so a state still equal to 3 shows that the application drew nothing.
  qel_formats::world_random::WorldRandom random{3};

  // Throws on failure because it runs inside a member initialiser and returns a value, where a
  // fatal test assertion, which needs a void function, cannot be used.
  static entity::Entity born(const testkit::PersonWorld& w) {
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    if (!built) throw std::runtime_error("the person was not born");
    entity::Entity e = std::move(built->entity);
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
  // Plans from the person as it stands at the call, so anything the plan should agree with must be
  // set up before. The local generator restarts at 7 on each call, which keeps planning repeatable
  // and leaves the fixture's generator alone; the draw count is required by the call and then
  // dropped.
  OrdinaryType9RootReselectionPlan plan() {
    qel_formats::world_random::WorldRandom draws{7};
    std::uint64_t count = 0;
    auto planned = ordinary_type9_root_reselection::plan_ordinary_type9_root_reselection(
        {intro2_type9::candidate(person), person.behavior_context, w.metadata, {}, person.active_model}, {draws, count});
    if (!planned) throw std::runtime_error("no plan");
    return std::move(*planned);
  }
  // Reads the slots as they are now. Taken before a task is replaced, the result goes stale, which
  // is what the extra-task row relies on.
  ExpectedTaskVisits visits() const { return task_visits_of(person.actor_tasks); }
};

}  // namespace

TEST(OrdinaryType9RootWanderApplication, PublishesAFreshWanderTaskAtThePersonsPosition) {
  Replanned p;
  // Copies the id itself, since the slot holds a different task once the application has run.
  const auto old_primary = *p.person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  auto applied = apply_ordinary_type9_root_wander(p.person, p.w.metadata, p.plan(), p.visits(), p.random);
  ASSERT_TRUE(applied) << static_cast<int>(applied.error().error.kind);
  const auto primary = p.person.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  ASSERT_TRUE(primary);
  EXPECT_EQ(*primary, old_primary + 1);  // one new identity
  const auto* wander = p.person.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
  ASSERT_NE(wander, nullptr);
  // The position packs three signed 16-bit words, x lowest. Each cast keeps the low 16 bits after
  // its shift: 0x000100020003 gives x 3, y 2 and z 1, and a word of 0xFFFF reads as -1.
  const std::uint64_t raw = p.person.position_raw();
  EXPECT_EQ(wander->private_state.target_position_raw,
            (wander_near_location::RawPositionWords{static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16),
                                                    static_cast<std::int16_t>(raw >> 32)}));
  EXPECT_EQ(wander->private_state.direction, 1);
  EXPECT_EQ(wander->lifetime.elapsed_ms, 0u);
  EXPECT_EQ(p.person.type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::WanderNearPublished);
  EXPECT_EQ(p.person.state_flags.value & WANDER_STATE_MASK, WANDER_STATE_VALUE);
  const std::int32_t speed = *(**p.person.propulsion_runtime.known_value()).target_speed_raw.known_value();
  // Recomputes the speed from the generator's state after the call, so it holds only if the speed
  // draw was the last one. The division truncates: a shifted value of 128 gives 32000 / 2560 = 12
  // and a speed of 262, while 255 gives 24 and 274.
  EXPECT_EQ(speed, 250 + static_cast<std::int32_t>(250 * (p.random.state >> 24) / 2560));
  EXPECT_EQ(applied->evidence.random_sample_low16, p.random.state >> 16);
  EXPECT_TRUE(applied->owner.authenticates_publication(p.person));

  // The publication holds until a compared field changes.
  auto* state = p.person.actor_tasks.state_mut(*primary);
  // The task was published with zero elapsed time, so this one field is enough to end the match
  // although the task id and slot are unchanged.
  state->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>()->lifetime.elapsed_ms = 20;
  EXPECT_FALSE(applied->owner.authenticates_publication(p.person));
}

struct PreflightRow {
  const char* what;
  // A plain function pointer, so the row lambdas capture nothing and reach the fixture, the person
  // and the plan through their parameters.
  void (*change)(Replanned&, entity::Entity&, OrdinaryType9RootReselectionPlan&);
  ErrorKind error;
};
// Each row makes one change to an otherwise acceptable case, and the rows follow the order of the
// error enumeration. A change can upset more than one check, so the expected error also pins which
// check answers first: another entity type must be named as such, not as a changed snapshot.
const PreflightRow PREFLIGHT_ROWS[] = {
    {"not live", [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.live = 0; },
     ErrorKind::EntityInactive},
    {"metadata not the level-one record",
     [](Replanned& p, entity::Entity&, OrdinaryType9RootReselectionPlan&) { p.w.metadata.mass += 1; },
     ErrorKind::MetadataNotExact},
    {"another type", [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.entity_type = 8; },
     ErrorKind::EntityTypeMismatch},
    {"another model in a slot",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.model_slots[2] = 559; },
     ErrorKind::ModelSlotsMismatch},
    {"another active model", [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.active_model = 559; },
     ErrorKind::ActiveModelMismatch},
    {"dying", [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.state_flags.value |= 0x4000; },
     ErrorKind::ActiveModelSlotUnresolvedOrDying},
    {"its birth custody still held",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) {
       // A default value is enough here, because the refusal is about custody being present and
       // not about what it holds.
       e.type9_birth_custody = entity::OrdinaryType9PendingInitialSelection{};
     },
     ErrorKind::PendingInitialSelectionStillPresent},
    {"moved since the plan",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.position.set(0, e.position[0] + 1.0f); },
     ErrorKind::OwnerSnapshotChanged},
    {"no context",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) {
       // The context is known to be absent, which is a different error from a context whose value
       // is unresolved.
       e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::nullopt);
     },
     ErrorKind::CurrentContextAbsent},
    {"no selected components",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.type9_pending_initial_selection.reset(); },
     ErrorKind::SelectedComponentRuntimeUnavailable},
    {"the fallback kind",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) {
       e.type9_selected_runtime_kind = OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished;
     },
     ErrorKind::UnsupportedSelectedComponentKind},
    {"an extra task since the plan",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) {
       // The Primary task stays as planned; a change in another slot alone must already invalidate
       // the visits.
       e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Secondary,
                                                      ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>());
     },
     ErrorKind::PredecessorTaskVisitsChanged},
    {"no Sub-A runtime",
     [](Replanned&, entity::Entity& e, OrdinaryType9RootReselectionPlan&) { e.propulsion_runtime = {}; },
     ErrorKind::SubARuntimeUnavailable},
    {"a selection that is not the canonical Wander",
     [](Replanned&, entity::Entity&, OrdinaryType9RootReselectionPlan& plan) {
       // Relies on the fixture's plan having made a weighted choice; std::get would throw on any
       // other alternative. Only the index is altered, so the rest of the selection still looks
       // right.
       std::get<ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted>(plan.selection.choice)
           .selection.choice_index = 2;
     },
     ErrorKind::SelectionIsNotCanonicalWander},
    {"a replacement that is not the canonical Wander context",
     [](Replanned&, entity::Entity&, OrdinaryType9RootReselectionPlan& plan) { plan.replacement.style_table_index_raw_at_0x10 = 1; },
     ErrorKind::ReplacementContextIsNotCanonicalWander},
};

TEST(OrdinaryType9RootWanderApplication, AFailingPreflightChangesNothingAndHandsThePlanBack) {
  for (const PreflightRow& row : PREFLIGHT_ROWS) {
    Replanned p;
    OrdinaryType9RootReselectionPlan plan = p.plan();
    const ExpectedTaskVisits visits = p.visits();
    row.change(p, p.person, plan);
    // Copied after the row's change, so the later comparison measures only what the application
    // did.
    const entity::Entity before = p.person;
    // The plan is moved into the call, so what the handed-back plan is compared with has to be
    // copied out first. A row that alters the plan expects its altered version back.
    const intro2_type9::Candidate planned_person = plan.person;
    const auto replacement = plan.replacement;
    auto applied = apply_ordinary_type9_root_wander(p.person, p.w.metadata, std::move(plan), visits, p.random);
    // Fatal, because reading the error of a result that holds a value is undefined; a failure here
    // also ends the loop before the remaining rows.
    ASSERT_FALSE(applied) << row.what;
    EXPECT_EQ(applied.error().error.kind, row.error) << row.what;
    EXPECT_TRUE(p.person == before) << row.what;
    EXPECT_EQ(p.random.state, 3u) << row.what;
    EXPECT_EQ(applied.error().plan.person, planned_person) << row.what;
    EXPECT_EQ(applied.error().plan.replacement, replacement) << row.what;
  }
}

// A person in Attract Attention whose cue drives an animation that is not
// the type's: the whole-person checks pass, the parts' check of the cue's
// animation refuses, and the person keeps everything it had.
TEST(OrdinaryType9RootWanderApplication, APartsRefusalAfterTheWholePersonPassedLeavesThePersonWhole) {
  Replanned p;
  entity::Entity& e = p.person;
  const auto* attract = entity_behavior::behavior_program(45);
  ASSERT_NE(attract, nullptr);
  // Context, tasks and selected kind have to describe the same predecessor. Changing only some of
  // them would bring a refusal for a mismatch before the animation is looked at.
  e.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*attract));
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>());
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::AttractAttentionCue>());
  e.type9_selected_runtime_kind = OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished;
  (**e.actor_animation_runtime.known_value()).descriptor[7] = 5;  // not the type's four frames
  // Planned only after the whole predecessor is in place, so the snapshot and context in the plan
  // match the person and cannot be the cause of the refusal.
  OrdinaryType9RootReselectionPlan plan = p.plan();
  // Establishes that the refusal below comes from the later check on the parts. This call takes
  // the person as const, so the same person and plan can go on to the application.
  ASSERT_TRUE(preflight_root_wander(e, p.w.metadata, plan, p.visits())) << "the whole person passes";
  const entity::Entity before = e;
  auto applied = apply_ordinary_type9_root_wander(e, p.w.metadata, std::move(plan), p.visits(), p.random);
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().error.kind, ErrorKind::ActorAnimationRuntimeUnavailable);
  EXPECT_TRUE(e == before);
  // The refusal also has to come before the speed draw, or a failed attempt would shift every
  // later result from this generator.
  EXPECT_EQ(p.random.state, 3u);
}

}  // namespace qel_game::ordinary_type9_root_wander_application::ordinary_type9_root_wander_application_test
