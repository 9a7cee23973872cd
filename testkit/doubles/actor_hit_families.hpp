#pragma once

// The actor families' hit handlers as a test sees them: the runtimes the
// test grants each entity, and the last handler called noted and answering the outcome
// the test sets (applied with no damage unless told otherwise).

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <optional>

#include "qel_game/families/common/shared_actor_impact.hpp"

namespace testkit {

class RecordingActorHitFamilies : public qel_game::shared_actor_impact::ActorHitFamilies {
 public:
  using HitRuntime = qel_game::shared_actor_impact::HitRuntime;
  using HitVariant = qel_game::shared_actor_impact::HitVariant;
  using FamilyHitOutcome = qel_game::shared_actor_impact::FamilyHitOutcome;

  std::set<std::pair<std::uint32_t, HitRuntime>> runtimes;  // (entity id, runtime)
  std::optional<HitVariant> last_call;  // the handler called last
  unsigned call_count = 0;
  FamilyHitOutcome answer = FamilyHitOutcome::applied({});
  bool fish_custody = true;
  qel_game::shared_actor_impact::PossessedHitOutcome possessed_answer = false;

  void grant(std::uint32_t id, HitRuntime runtime) { runtimes.insert({id, runtime}); }

  bool holds_runtime(HitRuntime runtime, const qel_game::entity::Entity& entity) const override {
    return runtimes.contains({entity.id, runtime});
  }
  FamilyHitOutcome apply(HitVariant variant, const qel_game::shared_actor_impact::PlayingActorHitContext&,
                         const qel_game::world_fx::ParticleEntityImpact&) override {
    last_call = variant;
    ++call_count;
    return answer;
  }
  bool fish_custody_holds(const qel_game::shared_actor_impact::PlayingActorHitContext&, std::uint32_t) const override {
    return fish_custody;
  }
  qel_game::shared_actor_impact::PossessedHitOutcome apply_possessed(
      const qel_game::shared_actor_impact::PlayingActorHitContext&,
      const qel_game::world_fx::ParticleEntityImpact&) override {
    last_call = HitVariant::Possessed;
    ++call_count;
    return possessed_answer;
  }
};

}  // namespace testkit
