#pragma once

// The death of a type-31-family actor as checked damage runs it, one for a
// particle's hit and a static contact: type 31's standard death (it splits
// into type-105 actors), type 105's quiet death, and for types 73 and 109
// the lethal split when the blow asks for it, else their quiet death. Types
// 31 and 105 take the family's checked damage with its split gate, whose
// request their deaths pass over. Header only.

#include <cstdint>

#include "qel_game/families/common/native_ground_actor/impact.hpp"
#include "qel_game/families/native_type31/split.hpp"

namespace qel_game::native_type31 {

struct Type31StandardDeath : native_ground_actor::impact::SplitStandardDeathContinuation {
  static constexpr bool LETHAL_SPLIT = true;
};
struct Type105QuietDeath : native_ground_actor::impact::Type105QuietContinuation {
  static constexpr bool LETHAL_SPLIT = true;
};

// The death of the actor `id` of the member `P` handed to `run`, which calls
// it, and what `run` gives. A split's children go to `custody`.
template <class P, class Run>
auto run_member_death(const resource_cache::ResourceCache& cache,
                      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
                      std::uint32_t id, const native_ground_actor::impact::GroundDeathFeedback& feedback, Run&& run) {
  namespace ngi = native_ground_actor::impact;
  const ngi::SplitWorld world{.resource_cache = &cache, .task_custody = &custody};
  const auto prepared = [&](auto& death) {
    death.entity_id = id;
    death.feedback = feedback;
  };
  constexpr std::uint8_t SLOT = P::FAMILY_SLOT;
  if constexpr (SLOT == 0) {
    Type31StandardDeath death;
    prepared(death);
    death.world = world;
    death.death = &P::begin_standard_death;
    death.failure = native_ground_actor::world::TYPE31_SPLIT_PREFIX;
    return run(death);
  } else if constexpr (SLOT == 1) {
    Type105QuietDeath death;
    prepared(death);
    death.quiet_death = &P::begin_standard_death;
    return run(death);
  } else {
    ngi::Type31FamilySplitContinuation death;
    prepared(death);
    death.world = world;
    death.family_slot = SLOT;
    death.split = &split::lethal_split_death;
    death.quiet_death = &P::begin_standard_death;
    return run(death);
  }
}

}  // namespace qel_game::native_type31
