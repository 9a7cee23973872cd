#pragma once

// A particle's hit on the body the player possesses: the body takes it as
// the player's craft would, with the possession's own checked damage, and a
// lethal hit releases the player. The hit runs before the body's family is
// looked at.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/actors/possession/live.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::shared_actor_impact {

// What the possession's checked damage reports: the filtered damage, and
// whether the hit released the body (its released-body record then stands).
struct PossessedDamage {
  std::int32_t filtered_damage_raw = 0;
  bool released = false;
  possession::live::Released released_body{};
};

// The possession subsystem's side of the hit.
class PossessedBodyServices {
 public:
  virtual ~PossessedBodyServices() = default;
  virtual native_ground_actor::impact::ModelSwitchAnswer model_switch(const PlayingActorHitContext& context,
                                                                      std::uint32_t id, ModelSwitchStyle style) = 0;
  // `possession::live::checked_damage` on the possessed-body record; its error in words.
  virtual std::expected<PossessedDamage, std::string> checked_damage(const PlayingActorHitContext& context,
                                                                     const possession::live::Possession& body,
                                                                     const DeliveredDamage& damage) = 0;
  // The body type's runtime metadata row (its accepted-hit sound); Missing: no row.
  virtual native_ground_actor::impact::GroundMetadata metadata(const PlayingActorHitContext& context,
                                                               const entity::Entity& body) const = 0;
  // The follow-up of an accepted hit on a body of capability 8, or the missing condition.
  virtual std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext& context, const entity::Entity& body, unsigned state_slot) const = 0;
};

// The game's side: the actor's own model switch, the possession's checked
// damage (the capture family holding what the body carries), the body
// type's row with the accepted-hit sound the body took from it, and the
// model of the body's state slot.
class ShippedPossessedBodyServices final : public PossessedBodyServices {
 public:
  native_ground_actor::impact::ModelSwitchAnswer model_switch(const PlayingActorHitContext& context, std::uint32_t id,
                                                              ModelSwitchStyle style) override;
  std::expected<PossessedDamage, std::string> checked_damage(const PlayingActorHitContext& context,
                                                             const possession::live::Possession& body,
                                                             const DeliveredDamage& damage) override;
  native_ground_actor::impact::GroundMetadata metadata(const PlayingActorHitContext& context,
                                                       const entity::Entity& body) const override;
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext& context, const entity::Entity& body, unsigned state_slot) const override;
};

// The scheduler must hold a possession naming the hit's target.
PossessedHitOutcome apply_possessed_craft_particle_hit(const PlayingActorHitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit,
                                                       PossessedBodyServices& services);

}  // namespace qel_game::shared_actor_impact
