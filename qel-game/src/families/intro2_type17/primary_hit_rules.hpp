#pragma once

// The first world's type-17 followers in the particle step's hit routing:
// the `Type17Primary` step runs the follower's projectile hit; a hit that
// kills hands its dying owner to the scheduler. Every other step, and a hit
// on any other actor, goes to the rules wrapped.

#include <cstdint>
#include <optional>

#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/intro2_type17/type17_primary_hit_live.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_type17 {

// The hit's unit direction in Q15, from the particle's raw velocity (none
// moving: no direction).
std::array<std::int16_t, 3> hit_direction_q15(const std::array<std::int16_t, 3>& velocity_raw);

class Type17PrimaryHitRules final : public playing_hits::WrappingFamilyHitRules {
 public:
  struct World {
    entity::EntityManager& store;
    const resource_cache::ResourceCache* cache = nullptr;
    world_fx::WorldFx& fx;
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
    player_feedback::PlayerFeedbackRecord* feedback = nullptr;
    std::uint32_t tick = 0;
    bool verbose = false;
  };
  Type17PrimaryHitRules(playing_hits::FamilyHitRules& inner, World world) : WrappingFamilyHitRules(inner), w_(world) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& hit,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) override;

 private:
  World w_;
};

}  // namespace qel_game::intro2_type17
