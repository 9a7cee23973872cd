/*
 * Proves that the owner minted at a Wander birth keeps validating while the person is unchanged,
 * and that a live frame settles its transaction by comparing its result with the plan. The owner
 * tests bring a newborn person to its appended state, alter it and expect one named error with its
 * detail. The frame tests compute a plan by running the mover on a copy of the components, then
 * run the live frame from the same components and generator seed, so equal inputs acknowledge and
 * an altered plan blocks. Refused frames are checked for what they leave untouched.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "testkit/person_world.hpp"

namespace qel_game::ordinary_type9_live::ordinary_type9_live_test {

namespace {

using E = OrdinaryType9SelectedWanderLivePreflightError;
using actor_task_owner::ActorTaskSlot;
using testkit::PersonWorld;

constexpr std::uint32_t PERSON = 40;

// A person born with nothing near it: it wanders, with its live owner minted.
struct Wanderer {
  // Declared before `built`, since members are initialised in declaration order and the birth
  // reads this world.
  PersonWorld w;
  ordinary_type9_initial_production::FreshLevel1Type9InitialProduction built = birth(w);

  static ordinary_type9_initial_production::FreshLevel1Type9InitialProduction birth(const PersonWorld& w) {
    // A fixed seed gives the same birth in every test, so each case starts from an identical
    // person.
    qel_formats::world_random::WorldRandom random{11};
    auto built = ordinary_type9_construction::construct_ordinary_type9(w.request(PERSON, 9, 0x4E80, 0x3E40), random);
    // A gtest ASSERT cannot stand in a function that returns a value, so a failed birth is
    // reported by throwing, which fails the calling test.
    if (!built) throw std::runtime_error("the wanderer was not born");
    return std::move(*built);
  }
  // As the store holds it after the append: its body basis built.
  entity::Entity appended() const {
    // Works on a copy: `built.entity` stays as it was at the publication, and one case below puts
    // it back to get a person without a basis.
    entity::Entity e = built.entity;
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    // Marks bit 0x4 both set and known. Adoption needs both halves: clearing it in the known mask
    // alone gives BodyBasisRebuiltStateBitUnresolved.
    e.state_flags.commit(0x4, 0x4);
    return e;
  }
};

}  // namespace

// The owner is minted before the append, yet it must accept the person after it, when the basis
// exists; the returned binding then carries that basis and the anchor of the initial selection.
TEST(OrdinaryType9SelectedWanderLiveOwner, IsMintedAtPublicationAndHoldsAtAdoptionAndContact) {
  Wanderer p;
  ASSERT_TRUE(p.built.live_owner);
  const auto& owner = *p.built.live_owner;
  EXPECT_EQ(owner.entity_id, PERSON);
  EXPECT_EQ(owner.task_id, p.built.entity.actor_tasks.task_in_slot(ActorTaskSlot::Primary));
  const entity::Entity e = p.appended();
  for (const ValidationMode mode : {ValidationMode::Adoption, ValidationMode::Contact}) {
    auto binding = validate_selected_wander_live_owner(owner, e, p.w.metadata, mode);
    ASSERT_TRUE(binding) << static_cast<int>(binding.error().error);
    EXPECT_TRUE(binding->body_basis);
    EXPECT_EQ(binding->anchor_raw, p.built.entity.type9_pending_initial_selection->anchor_packed());
  }
}

// One alteration and the first error it must give. `change` also receives the Wanderer, so that a
// case can fall back on the entity as it was born.
struct LiveCase {
  const char* what;
  ValidationMode mode;
  void (*change)(Wanderer&, entity::Entity&);
  E error;
  std::uint32_t detail;
};
const LiveCase LIVE_CASES[] = {
    {"another person", ValidationMode::Adoption, [](Wanderer&, entity::Entity& e) { e.id = 41; },
     E::OwnerEntityMismatch, 41},
    {"no longer live", ValidationMode::Adoption, [](Wanderer&, entity::Entity& e) { e.live = 0; }, E::EntityInactive, 0},
    {"born from the spawn list at index 11", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       // The receipt is dropped along with setting the index, so the person no longer carries the
       // provenance it had when the owner was minted.
       e.type9_native_receipt.reset();
       e.authored_spawn_index = 11;
     },
     E::SpawnOrModelProvenanceMismatch, 0},
    {"an extra Tertiary task", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       // The Primary Wander task stays in place, so the checks on it still pass and the extra slot
       // is what gets reported; the detail 2 is that slot.
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<
                                        actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
     },
     E::AdditionalPublishedTask, 2},
    {"an extra Tertiary task at a contact is not looked at", ValidationMode::Contact,
     [](Wanderer&, entity::Entity& e) {
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<
                                        actor_task_dispatcher::ActorTaskRuntimeFamily::AttractAttentionCue>());
       // Without this second change the contact would pass. The expected EntityInactive shows that
       // the extra task was passed over rather than reported first.
       e.live = 0;  // what the contact does judge
     },
     E::EntityInactive, 0},
    {"its Wander replaced", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       // The new task is again a Wander, so its family still fits; what differs is its id, hence
       // TaskLeaseChanged and not TaskFamilyMismatch.
       e.actor_tasks.replace_prepared_with_retirement(
           ActorTaskSlot::Primary, actor_task_dispatcher::ActorTaskRuntime::make<
                                       actor_task_dispatcher::ActorTaskRuntimeFamily::OrdinaryType9Wander>());
     },
     E::TaskLeaseChanged, 0},
    {"running Go To Job instead", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) {
       // The kind found is returned as the detail, which is why this case expects 5 instead of 0.
       e.type9_selected_runtime_kind = entity::OrdinaryType9SelectedRuntimeKind::GoToJobPublished;
     },
     E::UnexpectedSelectedRuntimeKind, 5},
    {"its birth custody back", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) { e.type9_birth_custody = entity::OrdinaryType9PendingInitialSelection{}; },
     E::PendingComponentCustodyPresent, 0},
    {"mint after the basis was built", ValidationMode::Mint, [](Wanderer&, entity::Entity&) {},
     E::MintPhysicalBodyBasisAlreadyResolved, 0},
    {"adoption before the basis was built", ValidationMode::Adoption,
     [](Wanderer& p, entity::Entity& e) { e = p.built.entity; }, E::PhysicalBodyBasisUnavailable, 0},
    {"the rebuilt bit unknown", ValidationMode::Adoption,
     [](Wanderer&, entity::Entity& e) { e.state_flags.known_mask &= ~0x4u; },
     E::BodyBasisRebuiltStateBitUnresolved, 0},
};

TEST(OrdinaryType9SelectedWanderLiveOwner, NamesTheFirstDifference) {
  for (const LiveCase& c : LIVE_CASES) {
    // A new person for each case keeps one alteration from leaking into the next.
    Wanderer p;
    // The change is applied after the append, so the person differs from a valid adopted one by
    // nothing but the case's own alteration.
    entity::Entity e = p.appended();
    c.change(p, e);
    auto binding = validate_selected_wander_live_owner(*p.built.live_owner, e, p.w.metadata, c.mode);
    ASSERT_FALSE(binding) << c.what;
    EXPECT_EQ(binding.error().error, c.error) << c.what;
    EXPECT_EQ(binding.error().detail, c.detail) << c.what;
  }
}

namespace {

namespace abdi = common_mover::actor_abdi;
namespace tx = common_mover::type9_transaction;
using qel_formats::world_random::WorldRandom;

// A person walking toward a point ahead of it, on the people's mover, with
// its transaction planning what the mover computes for the frame.
struct Walker {
  // The topology below is derived from this world's metadata, so the world has to be declared
  // first.
  PersonWorld w;
  abdi::ActorAbdiTopology topology = *abdi::ActorAbdiTopology::from_metadata(9, w.metadata);
  abdi::ActorAbdiFrameState components;
  // Task id 3 is the visit the transaction is made for; the last test presents 4 to get a lease of
  // another visit.
  tx::OrdinaryType9FrameLease lease{{ActorTaskSlot::Primary, 3}, PERSON};

  Walker() {
    // The target speed is already resolved at 262, so a frame can run without drawing one; the
    // renewal test compares against this number.
    components.sub_a_runtime = {common_mover::target_prelude::sub_a_state::RESOLVED, 262, 1, 100};
    components.actor_animation = ordinary_type9_person::fresh_person_animation();
    components.sub_d_frame_owner.cache.origin.kind =
        common_mover::sub_d::GenericSubDClassifierOrigin::Kind::FreshLevel1FirstQueryReset;
  }
  // The target lies 0x5000 - 0x4E80 = 0x180 raw units ahead on x, and the drive axis points along
  // positive x, so the walk needs no turn. The default countdown of 0 means no renewal is due.
  abdi::ActorAbdiFrameInput motion(std::uint32_t elapsed, std::int32_t countdown_ms = 0) const {
    return {.target = {.target_position_raw = {0x5000, 0, 0x3E40}, .direction = 1, .reversal_timer_ms = countdown_ms},
            .topology = topology,
            .terrain = w.terrain,
            .position_raw = {0x4E80, 0, 0x3E40},
            .heading_raw = 0,
            .drive_axis_q31 = {0x7FFFFFFF, 0, 0},
            .lateral_axis_q31 = {0, 0, -0x7FFFFFFF},
            .elapsed_micros = elapsed};
  }
  // What the mover computes for the frame from the generator's state `seed`.
  tx::OrdinaryType9AppliedState planned(const abdi::ActorAbdiFrameInput& in, std::uint32_t seed) const {
    // The mover writes into the state it is given, so it gets a copy and `components` stays the
    // starting point for the live frame.
    abdi::ActorAbdiFrameState state = components;
    WorldRandom random{seed};
    const auto outcome = abdi::advance_actor_abdi_common_mover_with_animation_policy(
        state, in, abdi::ActorAbdiAnimationPolicy::Neutral,
        common_mover::target_prelude::TargetPreludeRandom::reference(random));
    // Throws when the mover did anything but move, so a plan cannot be built from a blocked frame.
    const auto& moved = std::get<abdi::abdi_outcome::Moved>(outcome);
    return {state, moved.target, moved.heading_raw, moved.velocity_raw};
  }
  tx::OrdinaryType9Transaction transaction(const tx::OrdinaryType9AppliedState& expected) const {
    // A receipt must repeat the lease, 21 and 1 to be accepted, as the resume in the last test
    // does.
    return tx::OrdinaryType9Transaction::awaiting_commit(21, lease, 1, expected);
  }
};

}  // namespace

// Runs the same frame against a matching plan and then against one that is off by a single raw
// unit of velocity.
TEST(OrdinaryType9LiveFrame, CommitsWhatItComputedAndBlocksWhatDiffersFromThePlan) {
  Walker p;
  const abdi::ActorAbdiFrameInput in = p.motion(20000);
  const tx::OrdinaryType9AppliedState planned = p.planned(in, 7);
  // Guards against an idle frame, whose unchanged result would make the comparisons below say
  // little.
  ASSERT_NE(planned.velocity_raw, in.velocity_raw);  // the frame does move the person

  {
    abdi::ActorAbdiFrameState components = p.components;
    tx::OrdinaryType9Transaction transaction = p.transaction(planned);
    // The same seed as the plan was computed with; if the frame draws, both runs get the same
    // numbers.
    WorldRandom random{7};
    const auto out = run_selected_ordinary_type9_common_mover_with_animation_policy(
        {components, in, p.lease, transaction}, LiveAnimationPolicy::Neutral, random);
    EXPECT_EQ(out.code, 10u);
    EXPECT_EQ(out.computed, planned);
    EXPECT_EQ(components, planned.frame);
    EXPECT_EQ(transaction.phase, tx::OrdinaryType9TransactionPhase(tx::transaction_phase::Complete{planned}));
  }

  tx::OrdinaryType9AppliedState elsewhere = planned;
  // The smallest possible difference, in one lane, must already block: the comparison is exact and
  // has no tolerance.
  elsewhere.velocity_raw[0] += 1;
  abdi::ActorAbdiFrameState components = p.components;
  tx::OrdinaryType9Transaction transaction = p.transaction(elsewhere);
  WorldRandom random{7};
  const auto out = run_selected_ordinary_type9_common_mover_with_animation_policy(
      {components, in, p.lease, transaction}, LiveAnimationPolicy::Neutral, random);
  EXPECT_EQ(out.code, 9u);
  EXPECT_EQ(out.computed, planned);
  EXPECT_EQ(components, p.components);  // a blocked commit leaves the person as it was
  EXPECT_EQ(transaction.phase,
            tx::OrdinaryType9TransactionPhase(tx::transaction_phase::Blocked{elsewhere, LIVE_FRAME_DIVERGED}));
  // Blocking also settles the transaction, so nothing remains outstanding to be answered later.
  EXPECT_FALSE(transaction.outstanding);
}

// The animation gate comes before the mover and the transaction, so a refused frame must leave
// components, transaction and generator as they were.
TEST(OrdinaryType9LiveFrame, AnAnimationInTheWrongStateMovesNothing) {
  struct Case {
    const char* what;
    LiveAnimationPolicy policy;
    void (*change)(actor_animation::ActorAnimationController&);
    std::uint32_t code;
  };
  // Codes 5, 6 and 7 belong to the neutral, exploding and attract policies; code 4 is a descriptor
  // that does not fit the person, whichever policy is asked for.
  const Case cases[] = {
      {"attracting under the neutral policy", LiveAnimationPolicy::Neutral,
       [](actor_animation::ActorAnimationController& a) { a.forced_stop = 1; }, 5},
      {"driven by another entity", LiveAnimationPolicy::Neutral,
       [](actor_animation::ActorAnimationController& a) { a.linked_handle = 12; }, 5},
      {"not exploding under the exploding policy", LiveAnimationPolicy::ExplodingPerson,
       [](actor_animation::ActorAnimationController&) {}, 6},
      {"not attracting under the attract policy", LiveAnimationPolicy::AttractAttention,
       [](actor_animation::ActorAnimationController&) {}, 7},
      {"attracting and exploding under the attract policy", LiveAnimationPolicy::AttractAttention,
       [](actor_animation::ActorAnimationController& a) {
         a.forced_stop = 1;
         a.special_mode = 1;
       },
       7},
      {"another type's animation", LiveAnimationPolicy::Neutral,
       [](actor_animation::ActorAnimationController& a) { a.descriptor[7] = 8; }, 4},
  };
  for (const Case& c : cases) {
    Walker p;
    c.change(p.components.actor_animation);
    const abdi::ActorAbdiFrameInput in = p.motion(20000, 40);
    abdi::ActorAbdiFrameState components = p.components;
    // An empty plan is enough here, because the frame has to return before it compares anything
    // with it.
    tx::OrdinaryType9Transaction transaction = p.transaction({});
    const tx::OrdinaryType9Transaction before = transaction;
    WorldRandom random{7};
    const auto out =
        run_selected_ordinary_type9_common_mover_with_animation_policy({components, in, p.lease, transaction}, c.policy, random);
    EXPECT_EQ(out.code, c.code) << c.what;
    EXPECT_EQ(components, p.components) << c.what;
    EXPECT_EQ(transaction, before) << c.what;
    EXPECT_EQ(random.state, 7u) << c.what;  // no target speed drawn
  }

  // With the attract flag set the attract policy walks.
  Walker p;
  // With the gate passed, the frame reaches the commit and differs from the empty plan, so code 9
  // and not 10 shows that it walked.
  p.components.actor_animation.forced_stop = 1;
  abdi::ActorAbdiFrameState components = p.components;
  tx::OrdinaryType9Transaction transaction = p.transaction({});
  WorldRandom random{7};
  EXPECT_EQ(run_selected_ordinary_type9_common_mover_with_animation_policy(
                {components, p.motion(20000), p.lease, transaction}, LiveAnimationPolicy::AttractAttention, random)
                .code,
            9u);
}

// Shows through the generator's state whether a target speed was drawn.
TEST(OrdinaryType9LiveFrame, RenewsTheTargetSpeedOnlyWhenItsCountdownRunsOut) {
  struct Case {
    std::int32_t countdown_ms;
    std::uint32_t elapsed;
    std::uint32_t draws;
  };
  // The countdown is in milliseconds and the frame in microseconds: 40 ms is 40000, so 39999
  // leaves it running and 40000 ends it. A countdown of 0 is not running, so even 50000 draws
  // nothing.
  constexpr Case CASES[] = {{0, 50000, 0}, {40, 50000, 1}, {40, 39999, 0}, {40, 40000, 1}};
  for (const Case& c : CASES) {
    Walker p;
    const abdi::ActorAbdiFrameInput in = p.motion(c.elapsed, c.countdown_ms);
    const std::uint32_t seed = 0x4c70f641;  // its next draw has r >> 24 = 255
    // Planned from the same seed, so the renewed speed is part of the plan and the frame is
    // acknowledged.
    const tx::OrdinaryType9AppliedState planned = p.planned(in, seed);
    abdi::ActorAbdiFrameState components = p.components;
    tx::OrdinaryType9Transaction transaction = p.transaction(planned);
    WorldRandom random{seed};
    const auto out = run_selected_ordinary_type9_common_mover_with_animation_policy(
        {components, in, p.lease, transaction}, LiveAnimationPolicy::Neutral, random);
    ASSERT_EQ(out.code, 10u) << c.countdown_ms << " " << c.elapsed;
    WorldRandom expected{seed};
    // Advances a second generator by the expected number of draws; equal states then exclude both
    // a missing and an extra draw.
    for (std::uint32_t i = 0; i < c.draws; ++i) expected.next();
    EXPECT_EQ(random.state, expected.state) << c.countdown_ms << " " << c.elapsed;
    // 250 × 255 / 2560 is 24.9, cut to 24, which gives 274; without a draw the starting 262 stays.
    EXPECT_EQ(components.sub_a_runtime.target_speed_raw, c.draws == 1 ? 274 : 262)
        << c.countdown_ms << " " << c.elapsed;  // 250 + 250 × 255 / 2560
  }
}

TEST(OrdinaryType9LiveFrame, StopsOnATransactionThatIsNotFreshOrAReceiptOfAnotherVisit) {
  Walker p;
  const abdi::ActorAbdiFrameInput in = p.motion(20000);
  const tx::OrdinaryType9AppliedState planned = p.planned(in, 7);
  abdi::ActorAbdiFrameState components = p.components;
  WorldRandom random{7};

  tx::OrdinaryType9Transaction settled = p.transaction(planned);
  // Completes the transaction by hand, so the frame below finds one that no longer awaits its
  // commit.
  ASSERT_TRUE(settled.resume({p.lease, 21, 1}, planned));
  EXPECT_THROW(run_selected_ordinary_type9_common_mover_with_animation_policy(
                   {components, in, p.lease, settled}, LiveAnimationPolicy::Neutral, random),
               qel_core::FatalStop);

  tx::OrdinaryType9Transaction fresh = p.transaction(planned);
  tx::OrdinaryType9FrameLease other = p.lease;
  // The transaction is fresh this time; the frame's lease differs from it in the task id alone.
  other.task_visit.task_id = 4;
  EXPECT_THROW(run_selected_ordinary_type9_common_mover_with_animation_policy(
                   {components, in, other, fresh}, LiveAnimationPolicy::Neutral, random),
               qel_core::FatalStop);
  // Both stops used the same components, so this covers the two of them: neither wrote to the
  // person.
  EXPECT_EQ(components, p.components);
}

}  // namespace qel_game::ordinary_type9_live::ordinary_type9_live_test
