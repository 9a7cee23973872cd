/*
 * Checks the root-transition gate against a table of state words and the refusal's full text
 * against a table of families. The gate is a pure function and is compared directly, while each
 * refusal ends in a fatal stop and has to go through the testkit helper.
 */
#include "qel_game/families/ordinary_type9/selected_wander_served_hooks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testkit/fatal_stop_text.hpp"

namespace qel_game::selected_wander_served_hooks::selected_wander_served_hooks_test {

using F = actor_task_dispatcher::ActorTaskRuntimeFamily;
using Gate = WanderRootTransitionGate;
using testkit::expect_fatal_stop_text;

TEST(SelectedWanderServedHooks, TheGateBitMustBeKnownAndClearForARootChange) {
  struct Case {
    std::uint32_t value, known_mask;
    Gate gate;
  };
  // The third case sets 0x1000 in the value but leaves it unknown, which must give Unresolved: the
  // mask is tested before the value. The last case knows only that bit and has every other value
  // bit set, so the rest of the word must not matter.
  for (auto [value, known_mask, gate] :
       {Case{0, 0xFFFF'FFFFu, Gate::Open}, Case{0x1000, 0xFFFF'FFFFu, Gate::Withheld},
        Case{0x1000, 0xFFFF'EFFFu, Gate::Unresolved}, Case{0, 0xFFFF'EFFFu, Gate::Unresolved},
        Case{0xFFFF'EFFFu, 0x1000, Gate::Open}}) {
    EXPECT_EQ(root_transition_gate({value, known_mask}), gate) << std::hex << value << " " << known_mask;
  }
}

TEST(SelectedWanderServedHooks, EachRefusedFamilyIsNamedInTheStop) {
  const std::pair<F, const char*> cases[] = {
      {F::AttractAttentionCandidate, "Attract Attention"}, {F::GoToJob, "Go To Job"},
      {F::ChaseTarget, "Chase Target"},                   {F::FollowBeaconAcquisition, "Follow Beacons"},
      {F::FollowBeaconsFollowing, "Follow Beacons"},       {F::AimAndFire, "Aim and Fire"},
      {F::GuardLocationAcquisition, "Guard Location"},     {F::RunAway, "Run Away"},
      {F::DefecateMorbexWander, "Defecate Morbex"},        {F::DefecateMorbexTerrain, "Defecate Morbex"},
      {F::CommonDying, "Common Dying"},
  };
  for (const auto& [family, words] : cases) {
    // The lambda lets the helper make the call, since selected_wander_rejects never returns to its
    // caller.
    expect_fatal_stop_text([&] { selected_wander_rejects(family); },
                           std::string("internal error: entered unreachable code: selected Wander preflight rejects ") + words);
  }
}

}  // namespace qel_game::selected_wander_served_hooks::selected_wander_served_hooks_test
