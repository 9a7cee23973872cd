#pragma once

// A particle's hit on one of the game's own entity weapons (grenades, depth
// charges, rockets, meteors, proximity mines, guided missiles): the weapon's
// identity, custody and style are checked first, then the common sequence of
// a hit runs (model switch or hit-model stamp, knock-back, checked damage
// whose lethal end is the standard exploding death, accepted-hit feedback).
// A refusal after the first change parks the weapon's contact prefix.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "qel_game/craft/native_entity_weapons.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::shared_actor_impact {

using native_entity_weapons::EntityWeaponKind;

// What each kind must be: its entity type and the frames of its behaviour.
struct EntityWeaponIdentity {
  std::uint32_t entity_type = 0;
  std::array<std::uint32_t, 2> frames{};  // the second 0 but for the mine
};
EntityWeaponIdentity entity_weapon_identity(EntityWeaponKind kind);

// The frame of an exploding death's policy (0, 1 or 2); none for another.
std::optional<std::uint32_t> explosion_policy_frame(std::uint8_t policy);

// What the weapon's subsystems answer about it.
class EntityWeaponHitServices {
 public:
  virtual ~EntityWeaponHitServices() = default;
  // The kind the weapon record names (its index 0 to 5); none for another index.
  virtual std::optional<EntityWeaponKind> kind(const entity::Entity& weapon) const = 0;
  virtual bool allocation_authenticates(const PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // The row of the kind's type with the kind's metadata check made on it.
  virtual native_ground_actor::impact::GroundMetadata metadata(const PlayingActorHitContext& context,
                                                               EntityWeaponKind kind) const = 0;
  virtual bool finished_terminal_hit(const PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // Not finished: no terminal record, and the scheduler holds the weapon's authenticated owner.
  virtual bool unfinished_custody(const PlayingActorHitContext& context, std::uint32_t id) const = 0;
  // The policy of the weapon's explosion source profile; none without a profile.
  virtual std::optional<std::uint8_t> explosion_policy(const PlayingActorHitContext& context,
                                                       std::uint32_t id) const = 0;
  virtual native_ground_actor::impact::ModelSwitchAnswer model_switch(const PlayingActorHitContext& context,
                                                                      std::uint32_t id, ModelSwitchStyle style) = 0;
  // Checked damage whose death continuation is the standard exploding death.
  virtual native_ground_actor::impact::GroundDamageResult checked_damage(
      const PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) = 0;
  virtual std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext& context, const entity::Entity& weapon, unsigned state_slot) const = 0;
};

// Checked damage whose lethal end publishes through the death publishers
// (`Continuation`, one of theirs), in the words of the hit sequences.
template <class Continuation>
native_ground_actor::impact::GroundDamageResult publishing_checked_damage(
    entity::EntityManager& store, world_fx::WorldFx& fx, live_actor_checked_damage::LiveActorDamageRequest& request,
    Continuation continuation) {
  auto damaged = live_actor_checked_damage::apply_live_actor_checked_damage(store, fx, request, std::move(continuation));
  if (!damaged) {
    return std::unexpected(native_ground_actor::impact::GroundDamageError{
        .reason = death_continuations::checked_damage_stop_text(damaged.error()),
        .phase = damaged.error().phase,
        .committed_prefix = damaged.error().committed_prefix,
        .death_publication = damaged.error().death_publication.has_value()});
  }
  return HitReport{damaged->filtered_damage_raw, damaged->damage_after_buffer_raw,
                   damaged->death_publication.has_value()};
}

// The weapons' own subsystem: the kind its record names, the exploding
// actors' allocation and finished terminal, the kind's metadata check, the
// scheduler's weapon owner at rest, the explosion policy, and checked damage
// whose lethal end runs the standard exploding death through the context's
// publishers.
class ShippedEntityWeaponHitServices final : public EntityWeaponHitServices {
 public:
  // `struck_id`: the weapon hit, whose copy of its type's accepted-hit sound the metadata gives.
  explicit ShippedEntityWeaponHitServices(std::uint32_t struck_id) : struck_id_(struck_id) {}
  std::optional<EntityWeaponKind> kind(const entity::Entity& weapon) const override;
  bool allocation_authenticates(const PlayingActorHitContext& context, std::uint32_t id) const override;
  native_ground_actor::impact::GroundMetadata metadata(const PlayingActorHitContext& context,
                                                       EntityWeaponKind kind) const override;
  bool finished_terminal_hit(const PlayingActorHitContext& context, std::uint32_t id) const override;
  bool unfinished_custody(const PlayingActorHitContext& context, std::uint32_t id) const override;
  std::optional<std::uint8_t> explosion_policy(const PlayingActorHitContext& context, std::uint32_t id) const override;
  native_ground_actor::impact::ModelSwitchAnswer model_switch(const PlayingActorHitContext& context, std::uint32_t id,
                                                              ModelSwitchStyle style) override;
  native_ground_actor::impact::GroundDamageResult checked_damage(
      const PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::variant<std::string_view, world_fx::PrimaryHitCapability> accepted_hit_follow_up(
      const PlayingActorHitContext& context, const entity::Entity& weapon, unsigned state_slot) const override;

 private:
  std::uint32_t struck_id_ = 0;
};

// The weapon's outcome has no "not applicable": every entity with a weapon record is one.
using EntityWeaponBlock = native_ground_actor::impact::NativeGroundImpactBlock;
using EntityWeaponHitOutcome = FamilyOutcome<HitReport, EntityWeaponBlock>;

EntityWeaponHitOutcome apply_native_weapon_particle_hit(const PlayingActorHitContext& context,
                                                        const world_fx::ParticleEntityImpact& hit,
                                                        EntityWeaponHitServices& services);

}  // namespace qel_game::shared_actor_impact
