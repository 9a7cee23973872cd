/*
 * Checks the Attract transaction by its results. One test builds whole persons and reads the
 * tasks, evidence and requests left on them; others drive the setup adapter by hand or run the
 * target setup over a finished graph. The random stream ties them together: word counts show which
 * constructors ran, and a second generator with the same seed predicts a drawn speed. Refusals
 * show up either as an empty result, when a veto says no, or as a program stop whose text is
 * compared.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"

#include <gtest/gtest.h>

#include "qel_game/families/ordinary_type9/selected_attract_attention_adapter.hpp"
#include "testkit/attract_person.hpp"
#include "testkit/fatal_stop_text.hpp"

namespace qel_game::ordinary_type9_attract_attention_initializer::ordinary_type9_attract_attention_initializer_test {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_owner::ActorTaskSlot;
using F = actor_task_dispatcher::ActorTaskRuntimeFamily;

// An empty slot gives no family, so a test can tell "no task here" from "a task of another
// family".
std::optional<F> family(const entity::Entity& e, ActorTaskSlot slot) {
  const auto* state = e.actor_tasks.state_in_slot(slot);
  return state != nullptr ? std::optional(state->family()) : std::nullopt;
}

}  // namespace

TEST(AttractAttentionInitialTransaction, ItsParityWordDecidesTheGraph) {
  struct Case {
    bool odd;
    int words;  // of the transaction
    std::size_t constructors;
    bool candidate_owner;
  };
  // Even parity draws the parity word, the Cue's and the local wander's: 3 words for 2
  // constructors. Odd parity adds the Candidate's word and constructor: 4 and 3.
  constexpr Case CASES[] = {{false, 3, 2, false}, {true, 4, 3, true}};
  for (const Case& c : CASES) {
    const testkit::AttractPerson p = testkit::attract_person(c.odd);
    const entity::Entity& e = p.built.entity;
    // Both optionals are dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(p.built.attract_effects && p.built.attract_owners) << c.odd;
    const auto& effects = *p.built.attract_effects;
    // The person's speed and the choice come first.
    EXPECT_EQ(p.draws - 2, c.words) << c.odd;
    // Only the low bit decides: a sample of 6 gives no Candidate, 7 gives one.
    EXPECT_EQ((effects.parity_random_sample_low16 & 1) != 0, c.odd);
    EXPECT_EQ(effects.constructors_by_phase[0].has_value(), c.odd);
    EXPECT_TRUE(effects.constructors_by_phase[1] && effects.constructors_by_phase[2]) << c.odd;
    EXPECT_EQ(p.built.constructors.size(), c.constructors) << c.odd;
    EXPECT_EQ(p.built.attract_owners->candidate.has_value(), c.candidate_owner) << c.odd;
    if (c.odd) {
      const ActorTaskRuntime* candidate = e.actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
      ASSERT_NE(candidate, nullptr);
      EXPECT_EQ(candidate->get_if<F::AttractAttentionCandidate>()->candidate_override, 0x201u);
    } else {
      EXPECT_FALSE(family(e, ActorTaskSlot::Secondary));
    }
    // The Cue and the local wander belong to both graphs, so these checks stand outside the parity
    // branch.
    const auto* cue = e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<F::AttractAttentionCue>();
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->lifetime_ms, 1000u);
    const auto* wander = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<F::SharedRetarget>();
    ASSERT_NE(wander, nullptr);
    EXPECT_EQ(wander->lifetime_ms, 1000u);
    // The wander's target is the person's own position. The mask keeps the low 48 bits, the three
    // 16-bit words that the packed target holds.
    EXPECT_EQ(wander_near_location::pack_position_words(wander->private_state.target_position_raw),
              e.position_raw() & 0xFFFF'FFFF'FFFFull);
    // Whatever the words, the person stands still; the evidence keeps the drawn speeds.
    EXPECT_EQ(*e.propulsion_runtime.known_value()->value().target_speed_raw.known_value(), 1);
    // With even parity phase 0 is empty and is skipped. The filled phases are recomputed from
    // their own sample and the speed base 250.
    for (const auto& phase : effects.constructors_by_phase) {
      if (phase) {
        EXPECT_EQ(phase->randomized_sub_a_target_speed_raw,
                  attract_attention::derived_target_speed(250, phase->random_sample_low16));
      }
    }
    EXPECT_EQ(effects.resource_text, (AttractAttentionResourceTextRequest{16, 240}));
    ASSERT_TRUE(effects.positional_sound);
    EXPECT_EQ(effects.positional_sound->global_sound_id, 72);
    EXPECT_TRUE(effects.forced_stop_applied);
  }
}

TEST(AttractAttentionInitialTransaction, TheRecordPrintsTheParityWordFirst) {
  OrdinaryType9AttractAttentionCommittedEffects effects;
  effects.parity_random_sample_low16 = 7;
  // Phases 0 and 2 stay empty to show how a gap prints. The sample comes out in decimal: 0x1234 is
  // 4660.
  effects.constructors_by_phase[1] = OrdinaryType9AttractAttentionConstructorEvidence{0x1234, 251};
  EXPECT_EQ(effects.debug(),
            "OrdinaryType9AttractAttentionCommittedEffects { parity_random_sample_low16: 7, constructors_by_phase: [None, "
            "Some(OrdinaryType9AttractAttentionConstructorEvidence { random_sample_low16: 4660, "
            "randomized_sub_a_target_speed_raw: 251 }), None], resource_text: None, positional_sound: None, "
            "forced_stop_applied: false }");
}

TEST(AttractAttentionInitialTransaction, PreparationsFollowTheirRoleAndCopy) {
  qel_formats::world_random::WorldRandom random{5};
  RandomCell cell(random);
  AttractAttentionInitialSetupAdapter reference(cell, SetupCopy::Reference);
  EXPECT_EQ(reference.prepare_task(CANDIDATE_SETUP)->get_if<F::AttractAttentionCandidate>()->candidate_override, 0x201u);
  // Tag 3 equals the role's own value, so it is the role itself that is refused, not a mismatch
  // between tag and role.
  testkit::expect_fatal_stop_text(
      [&] { reference.prepare_task({AttractAttentionTaskRole::RouteToTarget, 3, 0, 0}); },
      "internal error: entered unreachable code: initial style cannot prepare target-route tasks");
  // The Cue role with tag 2, which belongs to the local wander: role and tag must agree even when
  // the lifetime is a valid one.
  testkit::expect_fatal_stop_text([&] { reference.prepare_task({AttractAttentionTaskRole::AttentionCue, 2, 1000, 0}); },
                                  "internal error: entered unreachable code: cue role retains cue inputs");
  {
    // The reference copy borrows the random cell for each preparation.
    const auto held = cell.borrow_mut();
    testkit::expect_fatal_stop_text([&] { reference.prepare_task(CUE_SETUP); }, "already borrowed");
    AttractAttentionInitialSetupAdapter predecessor(cell, SetupCopy::Predecessor);
    EXPECT_TRUE(predecessor.prepare_task(CUE_SETUP));
  }
  // This veto refuses the local wander alone, so the same adapter must still hand out the Cue.
  AttractAttentionInitialSetupAdapter parts(cell, SetupCopy::Parts,
                                        [](const AttractAttentionSetupRequest& r) { return r.role == AttractAttentionTaskRole::LocalWander; });
  EXPECT_TRUE(parts.prepare_task(CUE_SETUP));
  EXPECT_FALSE(parts.prepare_task(LOCAL_WANDER_SETUP));
  // The root's dispatcher adapter prepares the same tasks when the root sets its graph up again.
  const selected_attract_attention_adapter::SelectedAttractAttentionAdapter dispatcher;
  // Three different 16-bit words, so that a swapped or dropped one would show in the comparison.
  const std::uint64_t spot = 0x0003'0002'0001ull;
  for (const AttractAttentionSetupRequest& setup : {CANDIDATE_SETUP, CUE_SETUP, LOCAL_WANDER_SETUP}) {
    EXPECT_EQ(dispatcher.prepare_task(setup, spot), prepare_attract_attention_task(setup, spot)) << static_cast<int>(setup.role);
  }
  EXPECT_EQ(wander_near_location::pack_position_words(
                dispatcher.prepare_task(LOCAL_WANDER_SETUP, spot)->get_if<F::SharedRetarget>()->private_state.target_position_raw),
            spot);
  EXPECT_FALSE(dispatcher.prepare_task(CUE_SETUP, spot, [](const AttractAttentionSetupRequest&) { return true; }));
  // At most four words.
  for (int i = 0; i < 4; ++i) parts.draw();
  testkit::expect_fatal_stop_text([&] { parts.draw(); }, "Attract initial transaction consumes at most four words");
}

TEST(AttractAttentionTargetSetup, TheNativeCandidatesRouteAThirdFaster) {
  struct Case {
    std::int16_t base;
    std::int32_t final_speed;
  };
  // A third is added and the fraction dropped toward zero: 250 gives 333, 3 gives 4, and -1 stays
  // -1, where rounding down would give -2.
  constexpr Case CASES[] = {{250, 333}, {-1, -1}, {3, 4}};
  for (const Case& c : CASES) {
    // Odd parity fills all three slots, so the empty Secondary and Tertiary slots checked below
    // prove that the setup retired their tasks.
    testkit::AttractPerson p = testkit::attract_person(true);
    entity::Entity& e = p.built.entity;
    qel_formats::world_random::WorldRandom random{0x12345678};
    // A twin with the same seed: its first step gives the state that the setup's draw must reach.
    qel_formats::world_random::WorldRandom expected{0x12345678};
    const std::uint32_t s = expected.next();
    const auto outcome = execute_attract_attention_target_setup(e.actor_tasks, e.propulsion_runtime, e.actor_animation_runtime,
                                                                {9, c.base, 0x0001'0002'0003ull}, random);
    EXPECT_EQ(outcome.final_target_speed_raw, c.final_speed) << c.base;
    // The word is the upper half of the 32-bit state; the speed formula below uses only the top
    // byte of that word. At base 250 the largest byte, 255, adds 63750 / 2560 = 24, so the
    // randomized speed stays within 250 to 274.
    EXPECT_EQ(outcome.constructor_suffix.random_word, s >> 16) << c.base;
    EXPECT_EQ(outcome.constructor_suffix.randomized_target_speed_raw,
              c.base + (c.base * static_cast<std::int32_t>(s >> 24)) / 2560)
        << c.base;
    EXPECT_FALSE(family(e, ActorTaskSlot::Secondary));
    EXPECT_FALSE(family(e, ActorTaskSlot::Tertiary));
    const auto* route = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<F::AttractAttentionTargetRoute>();
    ASSERT_NE(route, nullptr);
    // The route tracks the request's target id, 9.
    EXPECT_EQ(route->private_state.tracked_entity_handle, 9u);
    EXPECT_EQ(route->lifetime, SharedTargetRouteLifetime::fixed(5000));
    // The retired Cue gave the animation back.
    EXPECT_EQ(e.actor_animation_runtime.known_value()->value().forced_stop, 0);
  }
}

}  // namespace qel_game::ordinary_type9_attract_attention_initializer::ordinary_type9_attract_attention_initializer_test
