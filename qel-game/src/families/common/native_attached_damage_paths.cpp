/*
 * Routes attached-particle damage on native actors through the scheduler's services, turning their
 * answers into the damage results the particle code expects. Asking leave and applying the hit are
 * separate calls that keep nothing between them in this object; both use the scheduler and family
 * table it was built with.
 */
#include "qel_game/families/common/native_attached_damage_paths.hpp"

namespace qel_game::attached_particle_damage {

// These paths hold no craft hull: the craft's share is refused, never taken
// as applied.
AttachedDamageResult NativeAttachedDamagePaths::player_checked_damage(entity::EntityManager&, world_fx::WorldFx&,
                                                                      const live_actor_checked_damage::LiveActorDamageRequest&) {
  return std::unexpected(AttachedParticleDamageBlock{AttachedParticleDamageBlock::Kind::PlayerHullUnavailable});
}

// An empty optional is the go-ahead; a value is the refusal reason as a plain number.
std::optional<std::uint32_t> NativeAttachedDamagePaths::prepare_native_actor_damage_mutation(entity::EntityManager& store,
                                                                                             std::uint32_t target) {
  // Uses the stored fx_ because this override receives none, unlike the damage call below.
  if (playing_radial_services::scheduled_native_mutation_allowed(services_, scheduler_, store, fx_, target, families_)) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(native_checked_damage::DynamicRadialLiveBlockReason::NativeActorMutationCustody);
}

// The unnamed flag is ignored, so the hit takes the same path whatever its value.
AttachedDamageResult NativeAttachedDamagePaths::native_actor_checked_damage(
    entity::EntityManager& store, world_fx::WorldFx& fx, const live_actor_checked_damage::LiveActorDamageRequest& request,
    bool) {
  const auto result = playing_radial_services::apply_scheduled_native_checked_damage(services_, scheduler_, store, fx,
                                                                                     request, tick_, feedback_, families_);
  if (!result) {
    return std::unexpected(AttachedParticleDamageBlock{AttachedParticleDamageBlock::Kind::Native,
                                                       static_cast<std::uint32_t>(result.error().phase)});
  }
  // Reports damage after the profile's filtering: 20 against zero thresholds stays 20 and takes
  // health from 50 to 30, while thresholds of 1,000,000 give 0, still a success.
  return AttachedDamageOutcome{AttachedDamageOutcome::Path::Native, result->filtered_damage_raw};
}

void NativeAttachedDamagePaths::retire_shared_fish(entity::EntityManager& store, std::uint32_t target) {
  scheduler_.retire_shared_fish(store, target, families_);
}

}  // namespace qel_game::attached_particle_damage
