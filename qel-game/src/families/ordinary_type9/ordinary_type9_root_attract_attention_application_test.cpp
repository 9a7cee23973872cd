/*
 * Applies an Attract Attention reselection to a prepared person and checks what is published, what
 * is refused and what is left behind. A Reselection supplies the person, the plan and the
 * evidence, which must agree before a preflight passes; most tests then break one of them, refuse
 * one setup or swap the text delivery. Some tests enter through the whole person, others through
 * its parts so that they can hold the random cell or pass a veto. Seeds decide the path, since the
 * low bit of the first word drawn settles whether a Candidate is installed. The last two tests
 * cover the published record itself: which later changes it tolerates and how publications
 * compare.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_root_attract_attention_application.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "testkit/attract_person.hpp"
#include "testkit/fatal_stop_text.hpp"

namespace qel_game::ordinary_type9_root_attract_attention_application::ordinary_type9_root_attract_attention_application_test {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity::OrdinaryType9SelectedRuntimeKind;
using entity_behavior::BehaviorContextRuntime;
using ErrorKind = OrdinaryType9RootAttractAttentionPreflightErrorKind;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using ordinary_type9_attract_attention_predecessor::OrdinaryType9RootAttractAttentionPublicationAuth;

// Counts the texts it is handed.
class CountingDelivery final : public initializer::AttractAttentionDelivery {
 public:
  // The request's contents are ignored, so a test reads from this class whether a text was raised
  // and how often, not which text it was.
  void resource_text(const initializer::AttractAttentionResourceTextRequest&) override { ++texts; }
  int texts = 0;
};

// An Attract person about to take Attract Attention again: the plan the
// reselection made for it and what the caller saw of it.
struct Reselection {
  // The declaration order matters: members are initialised in this order, and plan_for reads the
  // entity inside p, so p has to stay ahead of plan.
  testkit::AttractPerson p;
  OrdinaryType9RootReselectionPlan plan;
  OrdinaryType9AttractAttentionPredecessorEvidence evidence;

  // The odd flag shapes the graph the person already runs, with a Candidate in the secondary slot
  // when it is true. It has no say in the parity drawn later for the new graph, which comes from
  // the random seed.
  explicit Reselection(bool odd) : p(testkit::attract_person(odd)), plan(plan_for(p.built.entity)) {
    // The evidence is taken from the same untouched entity as the plan, so the two agree until a
    // test changes one of them. The kind has to fit the person's selected kind, or the preflight
    // refuses with UnsupportedSelectedComponentKind.
    evidence = *OrdinaryType9AttractAttentionPredecessorEvidence::of(p.built.entity,
                                                                     OrdinaryType9RootPredecessorKind::AttractAttention);
  }
  // Builds by hand a plan the preflight accepts: the person's snapshot, a copy of its current
  // context, the replacement context and the weighted selection. The person's context must be
  // known and present, because it is dereferenced without a test.
  static OrdinaryType9RootReselectionPlan plan_for(const entity::Entity& e) {
    // One program feeds both the selection and the replacement context. The preflight checks these
    // two parts separately, so a program changed in one place alone would leave the plan
    // inconsistent.
    const auto* program = entity_behavior::behavior_program(45);
    ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted weighted;
    weighted.selection = {1, program};
    weighted.initializer_identity = ordinary_type9_initial_selection::OrdinaryType9InitializerKind::AttractAttention;
    return OrdinaryType9RootReselectionPlan{
        intro2_type9::candidate(e), e.behavior_context,
        *BehaviorContextRuntime::reselect_audited_type_default(**e.behavior_context.known_value(), *program, 0,
                                                               program->initial_style),
        ordinary_type9_root_reselection::OrdinaryType9RootSelection{weighted}, {}};
  }
  entity::Entity& person() { return p.built.entity; }
};

using Mutation = std::function<void(Reselection&, entity::EntityTypeRuntimeMetadata&)>;
// One refusal to provoke: a label for failure messages, the change that causes it, and the error
// kind expected back. The change may touch the person, the plan, the evidence or the metadata
// copy, because a check compares two sides and either side can be the one that moved.
struct PreflightCase {
  const char* what;
  Mutation mutate;
  ErrorKind error;
};

// Makes the same change to the person's context and to the plan's copy of it. Changing the person
// alone would be refused earlier as CurrentContextChanged, as the "context changed" row shows, and
// the later checks on the context's words and style table would not be reached.
void both_contexts(Reselection& r, const std::function<void(BehaviorContextRuntime&)>& change) {
  change(*r.person().behavior_context.known_value()->operator->());
  change(**r.plan.current.known_value());
}

// The rows follow the order of the error enum. Each row starts from a fresh Reselection and should
// break just its own check, since a change that also upset an earlier check would report that kind
// instead.
std::vector<PreflightCase> preflight_cases() {
  using R = Reselection&;
  using M = entity::EntityTypeRuntimeMetadata&;
  // An empty value and a known nullopt are different states here. Assigning {} to the context
  // gives CurrentContextUnresolved, while known(std::nullopt) gives CurrentContextAbsent; the
  // drive and animation rows below use the known but absent form.
  return {
      {"inactive", [](R r, M) { r.person().live = 0; }, ErrorKind::EntityInactive},
      {"other metadata", [](R, M m) { m.initializer.reset(); }, ErrorKind::MetadataNotExact},
      {"another type", [](R r, M) { r.person().entity_type = 8; }, ErrorKind::EntityTypeMismatch},
      {"another model in a slot", [](R r, M) { r.person().model_slots[2] = 559; }, ErrorKind::ModelSlotsMismatch},
      {"another active model", [](R r, M) { r.person().active_model = 559; }, ErrorKind::ActiveModelMismatch},
      {"dying", [](R r, M) { r.person().state_flags.value |= 0x4000; }, ErrorKind::ActiveModelSlotUnresolvedOrDying},
      {"a pending selection", [](R r, M) { r.person().type9_birth_custody = entity::OrdinaryType9PendingInitialSelection{}; },
       ErrorKind::PendingInitialSelectionStillPresent},
      {"a death custody", [](R r, M) { r.person().class49_receipt = class49_death::Class49TerminalReceipt{}; },
       ErrorKind::DeathComponentCustodyPresent},
      {"moved since the plan", [](R r, M) { r.plan.person.position_xy ^= 1; }, ErrorKind::OwnerSnapshotChanged},
      {"context unresolved", [](R r, M) { r.person().behavior_context = {}; }, ErrorKind::CurrentContextUnresolved},
      {"context absent",
       [](R r, M) { r.person().behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::nullopt); },
       ErrorKind::CurrentContextAbsent},
      {"context changed",
       [](R r, M) {
         (*r.person().behavior_context.known_value())->auxiliary_word_at_0x0c =
             entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(5);
       },
       ErrorKind::CurrentContextChanged},
      {"context words unresolved",
       [](R r, M) { both_contexts(r, [](BehaviorContextRuntime& c) { c.target_handle_at_0x08 = {}; }); },
       ErrorKind::ContextWordsUnresolved},
      {"no selected runtime", [](R r, M) { r.person().type9_pending_initial_selection.reset(); },
       ErrorKind::SelectedComponentRuntimeUnavailable},
      {"another predecessor", [](R r, M) { r.evidence.kind = OrdinaryType9RootPredecessorKind::Wander; },
       ErrorKind::UnsupportedSelectedComponentKind},
      {"the context's style table moved on",
       [](R r, M) { both_contexts(r, [](BehaviorContextRuntime& c) { c.style_table_index_raw_at_0x10 = 1; }); },
       ErrorKind::PredecessorContextDoesNotMatchSelectedKind},
      {"a task retired since", [](R r, M) { r.evidence.task_visits[0].task_id += 100; }, ErrorKind::PredecessorTaskVisitsChanged},
      {"a Cue of another lifetime",
       [](R r, M) {
         // The Cue is altered in place, so its task id stays as it was and the visit evidence
         // still matches. That lets the refusal come from the graph comparison, not from
         // PredecessorTaskVisitsChanged as in the row above.
         const auto id = *r.person().actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
         r.person().actor_tasks.state_mut(id)->get_if<F::AttractAttentionCue>()->lifetime_ms = 999;
       },
       ErrorKind::PredecessorTaskGraphMismatch},
      {"axis unresolved", [](R r, M) { r.person().actor_common_axis = {}; }, ErrorKind::ActorCommonAxisUnresolved},
      {"axis changed", [](R r, M) { r.evidence.actor_common_axis.raw_word_at_0x04 = 0x201; },
       ErrorKind::PredecessorActorCommonAxisChanged},
      {"no drive",
       [](R r, M) {
         // The drive is removed from the person while the evidence still holds one. The missing
         // runtime is reported as such, apart from the next row, where both sides have a drive and
         // their values differ.
         r.person().propulsion_runtime =
             entity_collision_state::RetailOptional<entity::SubAPropulsionRuntime>::known(std::nullopt);
       },
       ErrorKind::SubARuntimeUnavailable},
      {"drive changed", [](R r, M) { r.evidence.sub_a.drive_scale_percent = 50; }, ErrorKind::PredecessorSubAChanged},
      {"no animation",
       [](R r, M) {
         r.person().actor_animation_runtime =
             entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>::known(std::nullopt);
       },
       ErrorKind::ActorAnimationRuntimeUnavailable},
      {"animation changed", [](R r, M) { r.evidence.animation.phase = 3; }, ErrorKind::PredecessorAnimationChanged},
      {"another selection",
       [](R r, M) {
         // std::get would throw on another alternative; it holds here because plan_for builds a
         // Weighted choice. Moving the index from 1 to 2 leaves the program and the initializer
         // identity alone, so the index by itself is enough for a refusal.
         std::get<ordinary_type9_root_reselection::OrdinaryType9RootSelection::Weighted>(r.plan.selection.choice)
             .selection.choice_index = 2;
       },
       ErrorKind::SelectionIsNotCanonicalAttractAttention},
      {"a replacement with another target",
       [](R r, M) {
         // The target is set in the replacement alone. The person's current context and the plan's
         // copy of it still agree, so the checks on the current context pass and the replacement
         // is what gets refused.
         r.plan.replacement.target_handle_at_0x08 =
             entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(7);
       },
       ErrorKind::ReplacementContextIsNotCanonicalAttractAttention},
  };
}

}  // namespace

// Runs the rows through the whole-person entry point. A refusal must return the plan and leave the
// person's tasks, context, drive, animation, selected kind and flags alone, with no random word
// drawn and no text sent.
TEST(RootAttractAttentionApplication, EveryPreflightRefusalLeavesEverythingAsItWas) {
  const std::vector<PreflightCase> cases = preflight_cases();
  // The enum has 26 kinds, so a new kind needs a new row and a new number here. It is an assertion
  // on the count alone; two rows with the same kind would still pass it.
  ASSERT_EQ(cases.size(), 26u) << "one row per refusal";
  for (const PreflightCase& c : cases) {
    Reselection r(true);
    // A copy, so that the row that resets the initializer does not touch the fixture's own
    // metadata.
    entity::EntityTypeRuntimeMetadata metadata = r.p.world.metadata;
    c.mutate(r, metadata);
    // Taken after the mutation, because the comparison below is about what the application changes
    // and must not count the change the row made itself.
    const entity::Entity before = r.person();
    qel_formats::world_random::WorldRandom random{99};
    CountingDelivery delivery;
    // The plan is passed by value, so r.plan stays intact and can be compared with the one handed
    // back in the failure.
    const auto outcome = apply_ordinary_type9_root_attract_attention_from_predecessor(r.person(), metadata, r.plan, r.evidence,
                                                                                      random, delivery);
    const auto* failed = std::get_if<OrdinaryType9RootAttractAttentionApplicationFailure>(&outcome);
    ASSERT_NE(failed, nullptr) << c.what;
    EXPECT_EQ(failed->error.kind, c.error) << c.what;
    EXPECT_EQ(failed->plan.person, r.plan.person) << c.what << ": the plan comes back";
    EXPECT_TRUE(r.person().actor_tasks == before.actor_tasks && r.person().behavior_context == before.behavior_context &&
                r.person().propulsion_runtime == before.propulsion_runtime &&
                r.person().actor_animation_runtime == before.actor_animation_runtime &&
                r.person().type9_selected_runtime_kind == before.type9_selected_runtime_kind &&
                r.person().state_flags == before.state_flags)
        << c.what;
    EXPECT_EQ(random.state, 99u) << c.what;
    EXPECT_EQ(delivery.texts, 0) << c.what;
  }
}

// Checks a successful application over both predecessor graphs, with and without a Candidate. The
// old graph must not influence the new one: the new Candidate depends on the parity word alone.
TEST(RootAttractAttentionApplication, APassedPreflightPublishesTheAttractGraph) {
  for (const bool odd_predecessor : {false, true}) {
    Reselection r(odd_predecessor);
    qel_formats::world_random::WorldRandom random{1234};
    CountingDelivery delivery;
    const auto outcome = apply_ordinary_type9_root_attract_attention_from_predecessor(r.person(), r.p.world.metadata, r.plan,
                                                                                      r.evidence, random, delivery);
    const auto* published = std::get_if<OrdinaryType9RootAttractAttentionPublished>(&outcome);
    ASSERT_NE(published, nullptr) << odd_predecessor;
    // The expectation comes from the parity word the effects recorded, not from the predecessor.
    // Seed 1234 draws an even word, so the low bit is 0 and no Candidate owner is expected, even
    // when the person had one before.
    const bool odd = (published->effects.parity_random_sample_low16 & 1) != 0;
    EXPECT_EQ(published->candidate.has_value(), odd);
    EXPECT_EQ(delivery.texts, 1);
    // Recorded, not queued: the caller commits the sound.
    EXPECT_TRUE(published->effects.positional_sound);
    EXPECT_TRUE(published->publication.authenticates_publication(r.person()));
    EXPECT_TRUE(attract_attention::validate_cue_owner(published->cue, r.person(), r.p.world.metadata));
    EXPECT_EQ(r.person().type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::AttractAttentionPublished);
    EXPECT_EQ(r.person().actor_animation_runtime.known_value()->value().forced_stop, 1);
  }
}

// Refuses one setup at a time to show what has already happened by then. The rows imply this
// order: parity word, Candidate if the word is odd, text, Cue, forced stop, local wander. Work
// done before the refusal is kept in the effects, but the person ends on the fallback root with
// its task slots empty.
TEST(RootAttractAttentionApplication, ARefusedSetupEndsInTheFallbackRoot) {
  struct Case {
    initializer::AttractAttentionTaskRole refused;
    std::uint32_t seed;  // 1 draws an odd parity word, 1234 an even one
    initializer::OrdinaryType9AttractAttentionInitializerFailure failure;
    int texts;
    bool forced_stop;
    int words;          // drawn before the refusal
    bool speed_kept;    // the Sub-A target speed as it was
  };
  using Role = initializer::AttractAttentionTaskRole;
  // The second word goes with the change of target speed, and its place depends on parity. With
  // seed 1 it is drawn once the Candidate is accepted, so a refused Cue leaves 2 words drawn and a
  // changed speed. With seed 1234 a refused Cue leaves 1 word and the old speed; the second word
  // comes between the Cue and the wander.
  constexpr Case CASES[] = {
      {Role::AcquireCandidate, 1, {0, Role::AcquireCandidate, ActorTaskSlot::Secondary}, 0, false, 1, true},
      {Role::AttentionCue, 1234, {1, Role::AttentionCue, ActorTaskSlot::Tertiary}, 1, false, 1, true},
      {Role::AttentionCue, 1, {1, Role::AttentionCue, ActorTaskSlot::Tertiary}, 1, false, 2, false},
      {Role::LocalWander, 1234, {2, Role::LocalWander, ActorTaskSlot::Primary}, 1, true, 2, false},
  };
  for (const Case& c : CASES) {
    Reselection r(false);
    const auto speed_before = r.person().propulsion_runtime.known_value()->value().target_speed_raw;
    qel_formats::world_random::WorldRandom random{c.seed};
    // A second generator from the same seed is stepped c.words times to give the expected state.
    // For the third row that is seed 1 advanced twice.
    qel_formats::world_random::WorldRandom expected{c.seed};
    for (int i = 0; i < c.words; ++i) expected.next();
    initializer::RandomCell cell(random);
    CountingDelivery delivery;
    // Static so that the veto below can read it without a capture, which keeps the lambda
    // convertible to a plain function pointer. The assignment is separate because a static's
    // initialiser would run just once and keep the first row's role.
    static Role refused;
    refused = c.refused;
    const auto outcome = apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
        OrdinaryType9RootWanderEntityFacts::from_entity(r.person()), r.p.world.metadata, r.plan, r.evidence,
        OrdinaryType9RootWanderPredecessorParts::of(r.person()), cell, delivery,
        [](const initializer::AttractAttentionSetupRequest& s) { return s.role == refused; });
    const auto* fallback = std::get_if<OrdinaryType9RootAttractAttentionInitializerFallbackPublished>(&outcome);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->failure, c.failure);
    EXPECT_EQ(fallback->effects.forced_stop_applied, c.forced_stop);
    EXPECT_EQ(delivery.texts, c.texts);
    EXPECT_EQ(fallback->effects.resource_text.has_value(), c.texts != 0);
    EXPECT_EQ(random.state, expected.state) << "words drawn before the refusal stay drawn";
    // Compares two truth values: the speed must be unchanged where speed_kept is true and must
    // differ where it is false.
    EXPECT_EQ(r.person().propulsion_runtime.known_value()->value().target_speed_raw == speed_before, c.speed_kept);
    for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) EXPECT_FALSE(r.person().actor_tasks.task_in_slot(slot));
    EXPECT_EQ(r.person().type9_selected_runtime_kind, OrdinaryType9SelectedRuntimeKind::InitializerFailureFallbackPublished);
  }
}

// The random cell allows one borrower at a time. Drawing the parity word while another borrow is
// alive is a fatal stop, not a refusal returned in the outcome.
TEST(RootAttractAttentionApplication, ADrawWithTheRandomCellLentOutStops) {
  Reselection r(false);
  qel_formats::world_random::WorldRandom random{1234};
  initializer::RandomCell cell(random);
  CountingDelivery delivery;
  // The guard has to be a named variable that outlives the call; a temporary would give the cell
  // back at the end of this statement and the draw would succeed.
  const auto held = cell.borrow_mut();
  testkit::expect_fatal_stop_text(
      [&] {
        apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
            OrdinaryType9RootWanderEntityFacts::from_entity(r.person()), r.p.world.metadata, r.plan, r.evidence,
            OrdinaryType9RootWanderPredecessorParts::of(r.person()), cell, delivery);
      },
      "already borrowed");
}

TEST(RootAttractAttentionApplication, TheHitReactionReadsThePredecessorFromTheSelectedKind) {
  using K = OrdinaryType9SelectedRuntimeKind;
  using P = OrdinaryType9RootPredecessorKind;
  // Several selected kinds share one predecessor, for example acquiring and fleeing both count as
  // RunAway. InitializerFailureFallbackPublished maps to Carried, which the second half of the
  // test relies on.
  constexpr std::pair<K, P> MAP[] = {
      {K::RunAwayAcquiringPublished, P::RunAway},         {K::RunAwayFleeingPublished, P::RunAway},
      {K::AttractAttentionPublished, P::AttractAttention}, {K::AttractAttentionTargetRoutePublished, P::AttractAttention},
      {K::WanderNearPublished, P::Wander},                 {K::GoToJobPublished, P::GoToJob},
      {K::Carried, P::Carried},                            {K::InitializerFailureFallbackPublished, P::Carried},
  };
  for (const auto& [kind, predecessor] : MAP) EXPECT_EQ(predecessor_kind_of(kind), predecessor) << static_cast<int>(kind);
  // The fallback root is refused as carried.
  Reselection r(false);
  // The evidence kind below is derived from this same selected kind, so the two agree. The refusal
  // therefore comes from the kind being unsupported, not from a mismatch, and the error's actual
  // field carries the selected kind.
  r.person().type9_selected_runtime_kind = K::InitializerFailureFallbackPublished;
  r.evidence.kind = predecessor_kind_of(K::InitializerFailureFallbackPublished);
  qel_formats::world_random::WorldRandom random{1};
  CountingDelivery delivery;
  const auto outcome =
      apply_ordinary_type9_root_attract_attention_from_predecessor(r.person(), r.p.world.metadata, r.plan, r.evidence, random, delivery);
  const auto* failed = std::get_if<OrdinaryType9RootAttractAttentionApplicationFailure>(&outcome);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->error.kind, ErrorKind::UnsupportedSelectedComponentKind);
  EXPECT_EQ(failed->error.actual, 7u);
}

// Uses the delivery that writes straight into the notifications. A text already posted is left
// exactly as it is, yet the person still publishes and its effects still record the request.
TEST(RootAttractAttentionApplication, TheHitReactionRaisesTheTextOnlyWhenNoneIsUp) {
  namespace gn = gameplay_notifications;
  for (const bool already_up : {false, true}) {
    Reselection r(false);
    gn::GameplayNotifications notifications;
    // Both the flag and the secondary slot are filled with values that differ from what a new text
    // would write, 99 against 240 and 5 against 321, so an overwrite would show up in the
    // comparison.
    if (already_up) {
      notifications.flags = gn::ATTRACT_ATTENTION_POSTED;
      notifications.secondary = {99, 0, 5, gn::SlotState::Shown};
    }
    const gn::GameplayNotifications before = notifications;
    initializer::AttractAttentionNotificationsDelivery delivery(notifications, 321);
    qel_formats::world_random::WorldRandom random{1234};
    const auto outcome = apply_ordinary_type9_root_attract_attention_from_predecessor(r.person(), r.p.world.metadata, r.plan,
                                                                                      r.evidence, random, delivery);
    const auto* published = std::get_if<OrdinaryType9RootAttractAttentionPublished>(&outcome);
    ASSERT_NE(published, nullptr) << already_up;
    // The record keeps the request either way.
    EXPECT_EQ(published->effects.resource_text, (initializer::AttractAttentionResourceTextRequest{16, 240})) << already_up;
    if (already_up) {
      EXPECT_EQ(notifications, before);
    } else {
      EXPECT_EQ(notifications.flags, gn::ATTRACT_ATTENTION_POSTED);
      EXPECT_EQ(notifications.secondary, (gn::NotificationSlot{240, 0, 321, gn::SlotState::ShownWithCursor}));
      EXPECT_EQ(notifications.primary, before.primary);
    }
  }
}

// Sends the same text by two routes, straight into the notifications and through the store's
// receipt queue, and expects equal results. Both runs use an equal person, seed and tick; the tick
// matters because the slot records it.
TEST(RootAttractAttentionApplication, AQueuedReceiptRaisesWhatTheHitReactionRaisesAtOnce) {
  namespace gn = gameplay_notifications;
  constexpr std::int32_t TICK = 321;
  gn::GameplayNotifications direct, drained;
  {
    Reselection r(false);
    initializer::AttractAttentionNotificationsDelivery delivery(direct, TICK);
    qel_formats::world_random::WorldRandom random{1234};
    apply_ordinary_type9_root_attract_attention_from_predecessor(r.person(), r.p.world.metadata, r.plan, r.evidence, random,
                                                                 delivery);
  }
  Reselection r(false);
  entity::EntityManager store;
  initializer::AttractAttentionReceiptQueueDelivery sink(store.attract_attention_receipts);
  qel_formats::world_random::WorldRandom random{1234};
  initializer::RandomCell cell(random);
  const auto outcome = apply_ordinary_type9_root_attract_attention_from_predecessor_parts(
      OrdinaryType9RootWanderEntityFacts::from_entity(r.person()), r.p.world.metadata, r.plan, r.evidence,
      OrdinaryType9RootWanderPredecessorParts::of(r.person()), cell, sink);
  ASSERT_TRUE(std::holds_alternative<OrdinaryType9RootAttractAttentionPublished>(outcome));
  ASSERT_EQ(store.attract_attention_receipts.size(), 1u);
  // Until this call the text exists just as a queued receipt. The drain raises it with the tick
  // given here, and its return value counts the receipts it handled.
  EXPECT_EQ(drained.drain_attract_attention_receipts(store, TICK), 1u);
  EXPECT_EQ(drained, direct);
  EXPECT_EQ(drained.secondary.text, 240u);
}

// Separates two questions about a published record: does the person still match it exactly, and
// may the record be brought up to date. A move, axis word 513 under a Candidate or a retired
// Candidate breaks the match but can be refreshed. Dying, a task inside its visit, another
// selected kind, or word 513 with no Candidate cannot.
TEST(RootAttractAttentionPublicationAuth, ItAcceptsOnlyWhatAnOwnedDispatchMayChange) {
  struct Case {
    const char* what;
    bool odd;
    std::function<void(entity::Entity&)> change;
    bool authenticates, refreshes;
  };
  const Case cases[] = {
      {"unchanged", true, [](entity::Entity&) {}, true, true},
      {"moved", false, [](entity::Entity& e) { e.set_position_raw(e.position_raw() + 0x100); }, false, true},
      {"axis word 513 under a Candidate", true,
       [](entity::Entity& e) { e.actor_common_axis.known_value()->raw_word_at_0x04 = 513; }, false, true},
      {"axis word 513 without one", false,
       [](entity::Entity& e) { e.actor_common_axis.known_value()->raw_word_at_0x04 = 513; }, false, false},
      {"dying", true, [](entity::Entity& e) { e.state_flags.value |= 0x4000; }, false, false},
      {"the Candidate retired", true,
       [](entity::Entity& e) { e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary); }, false, true},
      {"a task inside its visit", true,
       [](entity::Entity& e) { e.actor_tasks.open_callback_window(*e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)); },
       false, false},
      {"another selected kind", true,
       [](entity::Entity& e) { e.type9_selected_runtime_kind = OrdinaryType9SelectedRuntimeKind::WanderNearPublished; },
       false, false},
  };
  for (const Case& c : cases) {
    testkit::AttractPerson p = testkit::attract_person(c.odd);
    // Taken before the change, so it describes the person as published. It is not const because a
    // successful refresh rewrites it.
    auto auth = *OrdinaryType9RootAttractAttentionPublicationAuth::of(p.built.entity);
    c.change(p.built.entity);
    // Has to run before the refresh: a moved person fails here, but would pass once the refresh
    // had taken in the new position.
    EXPECT_EQ(auth.authenticates_publication(p.built.entity), c.authenticates) << c.what;
    const auto before = auth;
    EXPECT_EQ(auth.refresh_after_owned_dispatch(p.built.entity), c.refreshes) << c.what;
    if (c.refreshes) {
      EXPECT_TRUE(auth.authenticates_publication(p.built.entity)) << c.what << ": true again after the refresh";
    } else {
      EXPECT_EQ(auth, before) << c.what << ": a refused refresh writes nothing";
    }
  }
}

// Publications hold their records through shared pointers, and equality must look at the contents
// behind them. Comparing addresses would make two equal publications differ whenever their records
// were allocated separately.
TEST(RootAttractAttentionPublicationAuth, PublicationsCompareByTheirRecordsContents) {
  testkit::AttractPerson p = testkit::attract_person(true);
  // Captures the person by reference and builds a new record at each call, so a call after the
  // move below describes the new position while first and second keep the old one.
  const auto made = [&] {
    return OrdinaryType9RootPublication{OrdinaryType9Root::AttractAttention, std::nullopt,
                                        std::make_shared<const OrdinaryType9RootAttractAttentionPublicationAuth>(
                                            *OrdinaryType9RootAttractAttentionPublicationAuth::of(p.built.entity))};
  };
  const OrdinaryType9RootPublication first = made(), second = made();
  // Guards the next check: if both shared one record, their equality would prove nothing about
  // comparing contents.
  ASSERT_NE(first.attract_publication, second.attract_publication);
  EXPECT_EQ(first, second) << "two records of one person as it stands are one publication";
  p.built.entity.set_position_raw(p.built.entity.position_raw() + 0x100);
  EXPECT_FALSE(first == made());
  // A publication with no record must differ from one that has it, so the comparison has to deal
  // with a null pointer before it looks at any contents.
  const OrdinaryType9RootPublication without_record{OrdinaryType9Root::AttractAttention, std::nullopt, nullptr};
  EXPECT_FALSE(first == without_record);

  const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner owner{40, 7, 4, {}};
  const OrdinaryType9TargetRoute a{std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(owner)};
  auto other = owner;
  // Changes target_id alone in a copy, which shows that this one field is enough to make two
  // routes unequal.
  other.target_id = 5;
  const OrdinaryType9TargetRoute same{std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(owner)};
  const OrdinaryType9TargetRoute elsewhere{
      std::make_shared<const attract_attention::OrdinaryType9AttractAttentionTargetRouteOwner>(other)};
  EXPECT_EQ(a, same);
  EXPECT_FALSE(a == elsewhere);
  // With no owner on either side, two default routes count as equal.
  EXPECT_EQ(OrdinaryType9TargetRoute{}, OrdinaryType9TargetRoute{});
}

}  // namespace qel_game::ordinary_type9_root_attract_attention_application::ordinary_type9_root_attract_attention_application_test
