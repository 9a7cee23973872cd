#pragma once

// The type-47 gunners' particle hit (and that of their variant form, type
// 71): the gunner's own hit routine may re-publish its behaviour or switch it
// to its class-12 dying, and the scheduler then takes over the new tasks
// before any knock-back or damage. Two entries lead to the one sequence: the
// playing routing's (type 71 with a native construction) and the shared
// handler's (type 47). A hit that stops after its first change marks the
// gunner's scheduler owners, and later hits wait until the scheduler has
// passed the marked owner on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::shared_actor_impact::type47 {

// What the gunner's hit routine ("C690") did.
enum class C690Result : std::uint8_t {
  NotApplicable,
  CallbackAbsent,
  Republished,     // Guard Location or Wander Near published anew
  Class12Dying,    // the class-12 behaviour published
  Failed,
};

// The gunner's subsystems, as the hit needs them.
class Type47HitServices {
 public:
  virtual ~Type47HitServices() = default;
  // The native construction authenticates, names the id and carries the store's current stamp for it.
  virtual bool construction_authenticates(const ActorHitContext& context, std::uint32_t id) const = 0;
  // The scheduler lets the gunner be changed from outside (a completed boundary).
  virtual bool custody_holds(const ActorHitContext& context, std::uint32_t id) const = 0;
  // A marked owner of the gunner, or its scheduler owner's pending slot occupied.
  virtual bool pending_prefix(const ActorHitContext& context, std::uint32_t id) const = 0;
  // Marks every type-47 scheduler and common-dying owner of the gunner.
  virtual void mark_owners(const ActorHitContext& context, std::uint32_t id) = 0;
  virtual native_ground_actor::impact::GroundMetadata metadata(const ActorHitContext& context,
                                                               std::uint32_t entity_type) const = 0;
  virtual native_ground_actor::impact::ModelSwitchAnswer model_switch(const ActorHitContext& context,
                                                                      std::uint32_t id, ModelSwitchStyle style) = 0;
  // The gunner's hit routine; the text of its error when it failed.
  virtual std::pair<C690Result, std::string> c690(const ActorHitContext& context, std::uint32_t id,
                                                  ModelSwitchStyle style) = 0;
  // After a re-publication: the scheduler's owners take the gunner's new tasks.
  virtual bool finish_external_mutation(const ActorHitContext& context, std::uint32_t id) = 0;
  // After the class-12 publication: a common-dying owner adopted and registered.
  virtual bool adopt_common_dying(const ActorHitContext& context, std::uint32_t id) = 0;
  // The type-47 checked damage; a death it publishes is registered as the gunner's common dying.
  virtual native_ground_actor::impact::GroundDamageResult checked_damage(
      const ActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) = 0;
  virtual std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const ActorHitContext& context, const entity::Entity& gunner, unsigned state_slot) const = 0;
};

using NativeType47ImpactBlock = native_ground_actor::impact::NativeGroundImpactBlock;
using NativeType47ImpactOutcome = FamilyOutcome<HitReport, NativeType47ImpactBlock>;

// The sequence itself.
NativeType47ImpactOutcome apply(const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                Type47HitServices& services);

}  // namespace qel_game::shared_actor_impact::type47

namespace qel_game::shared_actor_impact {

type47::NativeType47ImpactOutcome apply_playing_type47_particle_hit(const PlayingActorHitContext& context,
                                                                    const world_fx::ParticleEntityImpact& hit,
                                                                    type47::Type47HitServices& services);
type47::NativeType47ImpactOutcome apply_shared_type47_particle_hit(const ActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   type47::Type47HitServices& services);

}  // namespace qel_game::shared_actor_impact
