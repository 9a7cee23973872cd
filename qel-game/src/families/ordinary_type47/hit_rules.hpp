#pragma once

// Type-47 gunners in the particle step's hit routing. A hit first ends the
// gunner's current behaviour (its impact decision), then pushes it away and
// spins it, then takes its checked damage. A decision that turns a dying
// gunner to its common dying, and a lethal hit, hand the dying owner to the
// scheduler. Every other step, and a hit on any other actor, goes to the
// rules wrapped.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/scheduler/owners/type47_common_dying_owner.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::ordinary_type47 {

// The push of a hit: the sum of its packet's amounts on channels 1 and 2.
std::int32_t type47_impact_strength(const damage::DamagePacket& packet);

// One of the three steps of a hit on a gunner, as every routing of hits runs
// them: not the gunner's (the routing goes on), taken, or blocked; the
// outcome's debug form, and the dying owner of a gunner the step turned to
// its dying, for the routing to register.
struct Type47HitStepAnswer {
  enum class Kind : std::uint8_t { NotApplicable, Taken, Blocked };
  Kind kind = Kind::NotApplicable;
  std::string text;
  std::optional<Type47CommonDyingOwner> dying;
};
// The impact decision, stamped with `tick`.
Type47HitStepAnswer type47_impact_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                       const world_fx::ParticleEntityImpact& impact, std::uint32_t tick);
// The push away along the particle's velocity, `strength` strong.
Type47HitStepAnswer type47_reaction_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                         const world_fx::ParticleEntityImpact& impact, std::int32_t strength);
// The checked damage of the hit's record; a lethal hit publishes the
// standard death.
Type47HitStepAnswer type47_checked_damage_step(entity::EntityManager& store, world_fx::WorldFx& fx,
                                               const world_fx::ParticleEntityImpact& impact,
                                               const world_fx::DamageDeliveryRecord& record, std::uint32_t tick);

// Hands a killed gunner's dying owner to the scheduler in place of its
// gunner owners, wherever the hit was routed; the refusal's text, if any.
std::optional<std::string> register_type47_dying(
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, const Type47CommonDyingOwner& owner);

// A gunner killed where no hit step runs (a contact; a blast or fire burning
// on a gunner of no cohort): its standard death published from a copy of its type's metadata,
// and its dying owner registered through `register_type47_dying`. A dying or
// a peer's gunner has no death to publish.
struct Type47DeathRegistration {
  enum class Kind : std::uint8_t { Registered, NoDeath, MissingMetadata, DeathRefused, RegistrationRefused };
  Kind kind = Kind::NoDeath;
  // What refused: the metadata's or the death's name (static text), or the
  // registration's own account.
  std::string_view label;
  std::string registration;
};
Type47DeathRegistration publish_and_register_type47_death(
    entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler);

// Whether a gunner is one whose standard death its type's metadata gives.
// Reads only.
bool type47_standard_death_authenticates(const entity::EntityManager& store, const entity::Entity& gunner);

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
  World w_;
};

}  // namespace qel_game::ordinary_type47
