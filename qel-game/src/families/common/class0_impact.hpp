#pragma once

// A particle's hit on a class-0 actor (the world's fixed-program actors of
// the entity manager's class-0 runtime map) during play: the hit and the
// actor are checked, the model switched or the hit model stamped, the
// behaviour style audited, the type-110 weak point armed by a hit from its
// facing side, the actor knocked back, checked damage applied and the
// accepted-hit follow-up asked for. A refusal after the first change parks
// the actor's contact prefix.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::class0_impact {

namespace sai = shared_actor_impact;

// What the class-0 actors' subsystems answer about one of them.
class Class0HitServices {
 public:
  virtual ~Class0HitServices() = default;
  virtual bool allocation_authenticates(const sai::PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // Its standard death's terminal hit has finished.
  virtual bool finished_terminal_hit(const sai::PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // No pending task prefix, and the scheduler's owners let it be changed from outside.
  virtual bool custody_holds(const sai::PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // The living class of a host type other than 64; none when it has none.
  virtual std::optional<std::uint32_t> host_living_class(std::uint32_t entity_type) const = 0;
  virtual native_ground_actor::impact::ModelSwitchAnswer model_switch(const sai::PlayingActorHitContext& context,
                                                                      std::uint32_t id,
                                                                      sai::ModelSwitchStyle style) = 0;
  // The class-0 checked damage with its class-0 death continuation.
  virtual native_ground_actor::impact::GroundDamageResult checked_damage(
      const sai::PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) = 0;
  virtual std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::PlayingActorHitContext& context, const entity::Entity& actor, unsigned state_slot) const = 0;
};

using Class0ImpactBlock = native_ground_actor::impact::NativeGroundImpactBlock;
using Class0ImpactOutcome = sai::FamilyOutcome<sai::HitReport, Class0ImpactBlock>;

Class0ImpactOutcome apply_playing_class0_particle_hit(const sai::PlayingActorHitContext& context,
                                                      const world_fx::ParticleEntityImpact& hit,
                                                      Class0HitServices& services);

// The services of the playing world: the class-0 runtime map's allocation
// and prefix, the scheduler's custody, the class-0 checked damage whose
// lethal hit runs the class-0 death through the context's publishers.
class ShippedClass0HitServices final : public Class0HitServices {
 public:
  bool allocation_authenticates(const sai::PlayingActorHitContext& context, std::uint32_t id) const override;
  bool finished_terminal_hit(const sai::PlayingActorHitContext& context, std::uint32_t id) const override;
  bool custody_holds(const sai::PlayingActorHitContext& context, std::uint32_t id) const override;
  std::optional<std::uint32_t> host_living_class(std::uint32_t entity_type) const override;
  native_ground_actor::impact::ModelSwitchAnswer model_switch(const sai::PlayingActorHitContext& context,
                                                              std::uint32_t id, sai::ModelSwitchStyle style) override;
  native_ground_actor::impact::GroundDamageResult checked_damage(
      const sai::PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const sai::PlayingActorHitContext& context, const entity::Entity& actor, unsigned state_slot) const override;
};

// The routing's outcome of a class-0 hit; a refusal carries its reason's
// `debug` form.
sai::FamilyHitOutcome apply_shipped_class0_particle_hit(const sai::PlayingActorHitContext& context,
                                                        const world_fx::ParticleEntityImpact& hit);

// The type-110 weak point: a hit at `hit_position` (world units) arms an
// enabled gate when it comes from the gate's facing side within octagonal
// distance 254 of its centre. True when it armed the gate.
bool arm_directional_hit_gate(entity::DirectionalHitGate& gate, const std::array<float, 3>& hit_position);

}  // namespace qel_game::class0_impact
