#pragma once

// Type-47 gunners in the particle step's hit routing. A hit first ends the
// gunner's current behaviour (its impact decision), then pushes it away and
// spins it, then takes its checked damage. A decision that turns a dying
// gunner to its common dying, and a lethal hit, hand the dying owner to the
// scheduler. Every other step, and a hit on any other actor, goes to the
// rules wrapped.

#include <cstdint>
#include <optional>

#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::ordinary_type47 {

// The push of a hit: the sum of its packet's amounts on channels 1 and 2.
std::int32_t type47_impact_strength(const damage::DamagePacket& packet);

class Type47HitRules final : public playing_hits::WrappingFamilyHitRules {
 public:
  struct World {
    entity::EntityManager& store;
    world_fx::WorldFx& fx;
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
    std::uint32_t tick = 0;
    bool verbose = false;
  };
  Type47HitRules(playing_hits::FamilyHitRules& inner, World world) : WrappingFamilyHitRules(inner), w_(world) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& hit,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) override;

 private:
  // Hands the dying owner to the scheduler; the refusal's text, if any.
  std::optional<std::string> register_dying(std::uint32_t entity_id, std::optional<std::uint64_t> spawn,
                                            std::uint64_t task);
  World w_;
};

}  // namespace qel_game::ordinary_type47
