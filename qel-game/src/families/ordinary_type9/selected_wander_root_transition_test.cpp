/*
 * Drives the root transition with scripted root applications and checks what it decides, what it
 * hands back and what it leaves alone. A fixture builds one person with a live Wander task in
 * Primary, together with the facts, snapshots and request that describe that task; a test spoils
 * one of these and then runs either the Wander end or the Attract Attention end. Results are read
 * from the outcome, from the roots the services were asked for, and from the owner, random state,
 * completion and authored cry that the transition works on. Tests that need a flight first search
 * for a random state that yields one, so they do not depend on a fixed draw.
 */
#include "qel_game/families/ordinary_type9/selected_wander_root_transition.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "testkit/person_world.hpp"

namespace qel_game::selected_wander_root_transition::selected_wander_root_transition_test {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using Block = WanderRootTransitionBlockKind;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Kind = WanderRootTransitionOutcome::Kind;
template <class T>
using Optional = entity_collision_state::RetailOptional<T>;

// The person's own position; near() places its neighbour 0x100 further along the first axis, at
// 0x4F80, with the second coordinate unchanged.
constexpr std::uint16_t X = 0x4E80, Z = 0x3E40;

// The next roots' applications as a test sets them: each records the root it
// was asked for, and installs it (a Wander task stands in for every root) or
// fails its preflight with the plan handed back.
class ScriptedRootServices final : public WanderRootTransitionServices {
 public:
  // False stands for a request that no longer proves the live Wander root. The Wander end must
  // then defer, while the Attract Attention end must apply all the same.
  bool authentic = true;
  bool applies = true;
  // Stays empty when the transition defers before reaching an application, which is how the tests
  // tell an early check from a failed preflight.
  std::vector<WanderNextRoot> applied;

  // The answer ignores the request and the owner, so a deferral seen while this returns true comes
  // from the transition's own checks, such as recorded visits against the slots.
  bool authenticates_root_transition_parts(const WanderRootTransitionRequest&, const ActorTasks&) const override {
    return authentic;
  }
  WanderRootApplicationOutcome apply_root(WanderNextRoot root, OrdinaryType9RootReselectionPlan plan, ActorTasks& owner,
                                          std::span<const Candidate>) override {
    // Recorded before the applies test, so a refused application is counted as well as a
    // successful one.
    applied.push_back(root);
    // The plan has to go back with the failure, since the deferred record is expected to carry it.
    // The 4 is an arbitrary error that the preflight test looks for in the block.
    if (!applies) return {false, false, std::move(plan), 4};
    // Replacing the Primary task gives the slot a new task id, which lets a test tell the new root
    // from the old one even though both are Wander tasks.
    owner.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                           ActorTaskRuntime::make<F::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{}));
    return {true, false, std::nullopt, 0};
  }
};

// Member order matters: the owner must exist before its Wander task is made, and that id goes into
// both the recorded visits and the request. The parts hold references to the context, random
// state, services, completion and authored cry, and a span over the snapshots, so a copied fixture
// would still point into the one it was copied from.
struct TransitionFixture {
  testkit::PersonWorld world;
  // The id 40 recurs in the facts and in the request; the three must agree for the transition to
  // find the person among the snapshots.
  Candidate own{0, 0x1804, 0, 0, 40, 9, 0x6078801, 0xFFFF'FFFFu, X, Z};
  std::vector<Candidate> snapshots{own};
  Optional<entity_behavior::BehaviorContextRuntime> context =
      Optional<entity_behavior::BehaviorContextRuntime>::known(
          entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*entity_behavior::behavior_program(6)));
  qel_formats::world_random::WorldRandom random{3};
  ScriptedRootServices services;
  std::optional<OrdinaryType9WanderRootCompletion> completion;
  std::optional<RunAwayAuthoredAudio> authored_audio;
  ActorTasks owner;
  actor_task_owner::ActorTaskId wander = owner.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<F::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{}));
  // The facts take their own copy of the candidate, as the snapshots did, so a test that alters
  // the facts' record leaves the snapshot as it was.
  WanderRootTransitionParts parts{{40, {0, 0}, 558, own},
                                  snapshots,
                                  {ActorTaskVisit{ActorTaskSlot::Primary, wander}, std::nullopt, std::nullopt},
                                  context,
                                  true,
                                  0,
                                  true,
                                  0,
                                  &world.metadata,
                                  random,
                                  services,
                                  completion,
                                  authored_audio};
  WanderRootTransitionRequest request{{ActorTaskSlot::Primary, wander, {}, {}}, {}, {}, 40};

  // Starts with the cry a Run Away root requires, so a chosen flight is applied unless the test
  // changes the sound or another condition.
  TransitionFixture() { set_audio(85, 0); }
  void near(std::uint32_t id, std::uint32_t flags) {
    snapshots.push_back({0, flags, 0, 0, id, 1, 1, 0xFFFF'FFFFu, std::uint32_t{X} + 0x100u, Z});
    // The push may move the vector's storage, and the span would keep the old length in any case,
    // so it is taken again after every change.
    parts.snapshots = snapshots;
  }
  void set_audio(std::optional<std::uint16_t> sound, std::uint32_t period) {
    // A known value may itself be empty: known to have no sound is a mismatch, while an unresolved
    // value gives a different block.
    world.metadata.run_away_sound_id = Optional<std::uint16_t>::known(sound);
    world.metadata.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(period);
  }
  WanderRootTransitionOutcome run() { return apply_root_transition(parts, owner, request); }
  WanderRootTransitionOutcome run_attract(std::uint8_t resume_slot) {
    return apply_attract_origin_root_transition(parts, owner, resume_slot);
  }
};

// The first random state whose weighted choice, beside a threat, makes the
// person flee; none when no word does.
std::optional<std::uint32_t> fleeing_state() {
  // The step 0x101 tries words with equal high and low bytes: 0x0000, 0x0101, 0x0202 and so on to
  // 0xFEFE, 255 in all. The next, 0xFFFF, ends the loop; going past it would wrap to 0x0100 and
  // the search could run on without end.
  for (std::uint16_t word = 0; word < 0xFFFF; word = static_cast<std::uint16_t>(word + 0x101)) {
    // A fresh fixture for each word keeps an earlier run's completion and replaced task out of the
    // next. Its cry is the required one, because a flight that was chosen but deferred leaves no
    // completion and would be missed here.
    TransitionFixture g;
    g.near(41, 0x8);
    g.random.state = testkit::random_state_for_word(word);
    g.run();
    if (g.completion && g.completion->root == WanderNextRoot::RunAway) return testkit::random_state_for_word(word);
  }
  return std::nullopt;
}

TEST(SelectedWanderRootTransition, NothingNearInstallsWanderAgainAndTheVisitGoesOn) {
  TransitionFixture f;
  const auto outcome = f.run();
  EXPECT_EQ(outcome.kind, Kind::Applied);
  EXPECT_EQ(f.services.applied, std::vector{WanderNextRoot::Wander});
  EXPECT_EQ(f.completion, (OrdinaryType9WanderRootCompletion{WanderNextRoot::Wander, false}));
  EXPECT_FALSE(f.authored_audio);
}

TEST(SelectedWanderRootTransition, ChecksBeforeTheReselectionDeferWithTheirBlocksAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(TransitionFixture&)> spoil;
    std::optional<Block> block;  // none: refused for the missing selected custody
  };
  const Case cases[] = {
      {"recorded Secondary visit, empty slot",
       [](TransitionFixture& f) { f.parts.root_task_visits[1] = ActorTaskVisit{ActorTaskSlot::Secondary, 99}; },
       Block::RootTransitionRequestChanged},
      {"a task published since",
       [](TransitionFixture& f) {
         // The visits recorded in the parts have no Tertiary entry, so a task standing there now
         // means the slots changed after the record was made.
         f.owner.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                  ActorTaskRuntime::make<F::SharedRetarget>(SharedRetargetTaskState{}));
       },
       Block::RootTransitionRequestChanged},
      {"parts not authentic", [](TransitionFixture& f) { f.services.authentic = false; },
       Block::RootTransitionRequestChanged},
      {"active model unresolved", [](TransitionFixture& f) { f.parts.facts.active_model.reset(); },
       Block::ActiveModelUnavailable},
      {"no metadata", [](TransitionFixture& f) { f.parts.metadata = nullptr; }, Block::RuntimeMetadataUnavailable},
      {"selected custody moved out", [](TransitionFixture& f) { f.parts.selected_held = false; }, std::nullopt},
      {"Sub-A moved out", [](TransitionFixture& f) { f.parts.sub_a_state = 2; }, Block::RootPredecessorSubAUnavailable},
      {"no own record among the snapshots",
       [](TransitionFixture& f) {
         f.snapshots.clear();
         f.parts.snapshots = f.snapshots;
       },
       Block::RootTransitionRequestChanged},
  };
  for (const auto& c : cases) {
    TransitionFixture f;
    c.spoil(f);
    // Copied after the spoiling, because one case publishes a task itself; the comparison must
    // cover only what the transition does.
    const ActorTasks before = f.owner;
    const std::uint32_t seed = f.random.state;
    const auto outcome = f.run();
    EXPECT_EQ(f.owner, before) << c.name;
    EXPECT_EQ(f.random.state, seed) << c.name << ": no reselection";
    EXPECT_TRUE(f.services.applied.empty()) << c.name;
    EXPECT_FALSE(f.completion) << c.name;
    if (!c.block) {
      EXPECT_EQ(outcome.kind, Kind::SelectedCustodyMissing) << c.name;
      continue;
    }
    ASSERT_EQ(outcome.kind, Kind::Deferred) << c.name;
    EXPECT_EQ(outcome.deferred->block.kind, *c.block) << c.name;
    EXPECT_EQ(outcome.deferred->flag, 1) << c.name;
    EXPECT_FALSE(outcome.deferred->plan) << c.name;
    EXPECT_EQ(outcome.deferred->request, f.request) << c.name;
  }
}

TEST(SelectedWanderRootTransition, AFailedReselectionDefersWithItsErrorAndTheDrawFlag) {
  TransitionFixture f;
  // The parts refer to this member, so assigning it here is enough for the transition to see the
  // unresolved context.
  f.context = Optional<entity_behavior::BehaviorContextRuntime>::unresolved();
  const auto outcome = f.run();
  ASSERT_EQ(outcome.kind, Kind::Deferred);
  EXPECT_EQ(outcome.deferred->block.kind, Block::RootReselection);
  EXPECT_EQ(outcome.deferred->block.reselection->code,
            ordinary_type9_root_reselection::OrdinaryType9RootReselectionErrorCode::CurrentContextUnresolved);
  EXPECT_EQ(outcome.deferred->flag, 1) << "no word was drawn";
}

TEST(SelectedWanderRootTransition, AClassOutsideThePeoplesRootsIsUnsupported) {
  // A dying person's plan takes the type's alternate program, the exploding
  // person's (class 14): no root of the people's four.
  TransitionFixture f;
  f.parts.facts.own.state_word |= 0x4000;
  const auto outcome = f.run();
  ASSERT_EQ(outcome.kind, Kind::Deferred);
  EXPECT_EQ(outcome.deferred->block.kind, Block::UnsupportedRootSelection);
  EXPECT_EQ(outcome.deferred->block.class_id, 14);
  EXPECT_TRUE(outcome.deferred->plan) << "the plan goes into the deferred record";
  EXPECT_TRUE(f.services.applied.empty());
}

TEST(SelectedWanderRootTransition, ARunAwayRootNeedsTheAxisAndTheAuthoredCry) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> sound;
    std::uint32_t period;
    bool axis_known;
    bool unresolved;
    std::optional<Block> block;  // none: applied
  };
  const Case cases[] = {
      {"85 / 0", 85, 0, true, false, std::nullopt},
      {"84 / 0", 84, 0, true, false, Block::AuthoredRunAwayAudioMismatch},
      {"85 / 1", 85, 1, true, false, Block::AuthoredRunAwayAudioMismatch},
      {"no sound", std::nullopt, 0, true, false, Block::AuthoredRunAwayAudioMismatch},
      {"unresolved", 85, 0, true, true, Block::AuthoredRunAwayAudioUnresolved},
      {"axis unknown", 85, 0, false, false, Block::RootPredecessorActorCommonAxisUnavailable},
  };
  for (const auto& c : cases) {
    TransitionFixture f;
    // The neighbour must be the one fleeing_state() uses, since the word it finds leads to a
    // flight only for the same candidates.
    f.near(41, 0x8);  // something to flee from
    f.set_audio(c.sound, c.period);
    // Comes after set_audio, which would otherwise make the sound known again.
    if (c.unresolved) f.world.metadata.run_away_sound_id = Optional<std::uint16_t>::unresolved();
    f.parts.actor_common_axis_known = c.axis_known;
    // A stale value, so that the applied case proves the transition writes 85 / 0 over it and does
    // not merely leave a matching one in place.
    f.authored_audio = RunAwayAuthoredAudio{1, 2};
    // The weighted choice beside a threat: the first word that flees.
    const std::optional<std::uint32_t> flees = fleeing_state();
    ASSERT_TRUE(flees) << c.name << ": no word makes the person flee";
    f.random.state = *flees;
    const std::optional<WanderRootTransitionOutcome> outcome = f.run();
    if (!c.block) {
      EXPECT_EQ(outcome->kind, Kind::Applied) << c.name;
      EXPECT_EQ(f.authored_audio, std::optional(RunAwayAuthoredAudio{85, 0})) << c.name;
      EXPECT_EQ(f.completion, (OrdinaryType9WanderRootCompletion{WanderNextRoot::RunAway, false}));
      continue;
    }
    ASSERT_EQ(outcome->kind, Kind::Deferred) << c.name;
    EXPECT_EQ(outcome->deferred->block.kind, *c.block) << c.name;
    // The axis and the cry are checked before the application is asked for, so the services see no
    // request at all.
    EXPECT_TRUE(f.services.applied.empty()) << c.name;
    if (*c.block == Block::AuthoredRunAwayAudioMismatch) {
      // For the 84 / 0 case this gives state 1 with id 84; with no sound both fields are 0, which
      // keeps an absent cry apart from a sound numbered 0.
      const AuthoredSoundWord actual = c.sound ? AuthoredSoundWord{1, *c.sound} : AuthoredSoundWord{};
      EXPECT_EQ(outcome->deferred->block.actual_sound_id, actual) << c.name;
      EXPECT_EQ(outcome->deferred->block.actual_period_raw, c.period) << c.name;
    }
  }
}

TEST(SelectedWanderRootTransition, AFailedApplicationDefersWithItsPreflightAndThePlanBack) {
  TransitionFixture f;
  f.services.applies = false;
  const auto outcome = f.run();
  ASSERT_EQ(outcome.kind, Kind::Deferred);
  EXPECT_EQ(outcome.deferred->block.kind, Block::RootWanderPreflight);
  EXPECT_EQ(outcome.deferred->block.preflight_error, 4u);
  EXPECT_TRUE(outcome.deferred->plan);
  EXPECT_FALSE(f.completion);
}

// The end of an Attract Attention graph's task: no Wander request is proved
// and the person need not be among the snapshots; the reselection and the
// application are the Wander end's.
TEST(SelectedWanderRootTransition, AnAttractOriginEndAppliesWithoutAWanderRequest) {
  TransitionFixture f;
  f.services.authentic = false;
  f.snapshots.clear();
  // Clearing the vector does not shorten the span, which would still claim one record.
  f.parts.snapshots = f.snapshots;
  const auto outcome = f.run_attract(3);
  EXPECT_EQ(outcome.kind, Kind::Applied);
  EXPECT_EQ(f.services.applied, std::vector{WanderNextRoot::Wander});
  EXPECT_EQ(f.completion, (OrdinaryType9WanderRootCompletion{WanderNextRoot::Wander, false}));
  EXPECT_EQ(f.owner.task_in_slot(ActorTaskSlot::Primary).has_value(), true);
  EXPECT_NE(*f.owner.task_in_slot(ActorTaskSlot::Primary), f.wander) << "the new root stands in Primary";
}

TEST(SelectedWanderRootTransition, AnAttractOriginEndDefersWithItsResumeSlot) {
  {
    // The root state bit not known: no word drawn, the same transition may
    // run again later.
    TransitionFixture f;
    f.parts.facts.own.state_mask &= ~0x4000u;
    const std::uint32_t before = f.random.state;
    const auto outcome = f.run_attract(3);
    ASSERT_EQ(outcome.kind, Kind::Deferred);
    EXPECT_EQ(outcome.deferred->block.kind, Block::RootReselection);
    EXPECT_EQ(outcome.deferred->block.reselection->code,
              ordinary_type9_root_reselection::OrdinaryType9RootReselectionErrorCode::RootStateBitUnresolved);
    EXPECT_EQ(outcome.deferred->flag, 1) << "resumable";
    EXPECT_FALSE(outcome.deferred->plan);
    EXPECT_EQ(outcome.deferred->attract_origin, 3);
    EXPECT_EQ(f.random.state, before) << "no word was drawn";
  }
  {
    // A flight chosen for a type whose authored cry is 84: the plan is kept
    // for the retry, which draws nothing new.
    const std::optional<std::uint32_t> flees = fleeing_state();
    ASSERT_TRUE(flees);
    TransitionFixture f;
    f.near(41, 0x8);
    f.set_audio(84, 0);
    // The word was found through the Wander end but serves here too, because both ends share the
    // reselection and the candidates are the same.
    f.random.state = *flees;
    const auto outcome = f.run_attract(1);
    ASSERT_EQ(outcome.kind, Kind::Deferred);
    EXPECT_EQ(outcome.deferred->block.kind, Block::AuthoredRunAwayAudioMismatch);
    EXPECT_EQ(outcome.deferred->block.actual_sound_id, (AuthoredSoundWord{1, 84}));
    EXPECT_EQ(outcome.deferred->block.actual_period_raw, 0u);
    ASSERT_TRUE(outcome.deferred->plan);
    using Selection = ordinary_type9_root_reselection::OrdinaryType9RootSelection;
    // Points into the plan held by the outcome, so it is valid only while that outcome lives. A
    // null result would mean the plan was not made by the weighted choice.
    const auto* weighted = std::get_if<Selection::Weighted>(&outcome.deferred->plan->selection.choice);
    ASSERT_NE(weighted, nullptr);
    EXPECT_EQ(weighted->selection.program->class_id, 10) << "the kept plan is the flight's";
    EXPECT_EQ(outcome.deferred->attract_origin, 1);
    EXPECT_TRUE(f.services.applied.empty());
    EXPECT_EQ(f.owner.task_in_slot(ActorTaskSlot::Primary), std::optional(f.wander)) << "nothing changed";
  }
  {
    // Without the selected custody the end fails before any draw.
    TransitionFixture f;
    f.parts.selected_held = false;
    const std::uint32_t before = f.random.state;
    EXPECT_EQ(f.run_attract(3).kind, Kind::SelectedCustodyMissing);
    EXPECT_EQ(f.random.state, before);
  }
}

}  // namespace qel_game::selected_wander_root_transition::selected_wander_root_transition_test
