#pragma once

// What a refused ground hit must leave behind: the reason it names, whether
// it had changed the actor (then the actor carries the hit's stamp and its
// owner is parked behind a contact prefix), and for a refusal before the
// first change the actor's health untouched. Header only.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace testkit {

inline void expect_ground_hit_refusal(const qel_game::native_ground_actor::impact::NativeGroundImpactOutcome& outcome,
                                      qel_game::entity::EntityManager& store,
                                      const qel_game::specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                                      std::uint32_t id, std::uint32_t stamp, std::uint32_t health_before,
                                      const std::string& reason, bool committed) {
  const auto* blocked = outcome.block();
  ASSERT_NE(blocked, nullptr) << (outcome.is_applied() ? "applied" : "not applicable");
  const qel_game::entity::Entity& actor = *store.find_entity(id);
  EXPECT_EQ(blocked->reason.debug(), reason);
  EXPECT_EQ(blocked->committed_prefix, committed);
  EXPECT_EQ(scheduler.is_parked(id), committed);
  EXPECT_EQ(actor.checked_hit.last_hit_tick == stamp, committed);
  if (!committed) {
    EXPECT_EQ(*actor.health_state.known_value(), health_before);
  }
}

}  // namespace testkit
