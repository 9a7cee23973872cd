#pragma once

// Damage that does not come from one hit but from a particle attached to its
// target (or a hazard such as the harmful sea): a packet and the fraction of
// it this call delivers. `apply_scaled_checked_damage` routes it to the
// player craft or to an actor; `apply_actor_damage` applies it to an actor as
// native checked damage or, for fish and sharks, as live-actor checked
// damage. Network play calls `apply_actor_damage` for damage a peer reports.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/world_fx/attached_update.hpp"

namespace qel_game::attached_particle_damage {

using world_fx::AttachedParticleDamageBlock;

// Which path applied the damage, and the value it reported.
struct AttachedDamageOutcome {
  enum class Path : std::uint8_t { Player, Native, Fish };
  Path path = Path::Native;
  std::int32_t value_raw = 0;
  friend constexpr bool operator==(const AttachedDamageOutcome&, const AttachedDamageOutcome&) = default;
};

using AttachedDamageResult = std::expected<AttachedDamageOutcome, AttachedParticleDamageBlock>;

// The damage paths of the player craft and of native actors, and the
// scheduler's hold on fish: their subsystems own them.
class AttachedDamagePaths {
 public:
  virtual ~AttachedDamagePaths() = default;
  // The player's checked damage of delivery kind 3.
  virtual AttachedDamageResult player_checked_damage(
      entity::EntityManager& store, world_fx::WorldFx& fx,
      const live_actor_checked_damage::LiveActorDamageRequest& request) = 0;
  // Whether the scheduler lets the native actor be changed now; the block's detail when not.
  virtual std::optional<std::uint32_t> prepare_native_actor_damage_mutation(entity::EntityManager& store,
                                                                            std::uint32_t target) = 0;
  virtual AttachedDamageResult native_actor_checked_damage(
      entity::EntityManager& store, world_fx::WorldFx& fx,
      const live_actor_checked_damage::LiveActorDamageRequest& request, bool playing_world) = 0;
  virtual void retire_shared_fish(entity::EntityManager& store, std::uint32_t target) = 0;
};

struct AttachedParticleDamageContext {
  bool playing_world = true;  // false: the opening scene
  bool player_extra_lives_unavailable = false;
  entity::EntityManager& store;
  world_fx::WorldFx& fx;
  AttachedDamagePaths& paths;
  death_continuations::DeathPublishers& publishers;
  player_feedback::PlayerFeedbackRecord* player_feedback = nullptr;
  std::uint32_t feedback_value = 0;
};

AttachedDamageResult apply_scaled_checked_damage(AttachedParticleDamageContext& context, std::uint32_t target,
                                                 const damage::DamagePacket& packet, std::uint32_t source_type,
                                                 std::uint32_t source_id, std::uint16_t ratio_numerator,
                                                 std::uint16_t ratio_denominator);

AttachedDamageResult apply_actor_damage(AttachedParticleDamageContext& context,
                                        live_actor_checked_damage::LiveActorDamageRequest request);

// Fish and sharks hit by attached particles: types 19, 20, 117 and 124 die by
// the exploding fish death, other fish by the shared fish standard death.
struct AttachedFishContinuation : death_continuations::ContinuationBase {
  death_continuations::DeathResult operator()(entity::EntityManager&, world_fx::WorldFx&,
                                              live_actor_checked_damage::LiveActorDamageRequest*,
                                              const live_actor_checked_damage::LiveActorDeathRequest&);
};

// The innermost of a frame's hit rules: it answers no hit step itself (the
// rules that wrap it, the actors' and the craft's, take their own; the opening
// scene's entity handler delivers its families' hits), and gives attached
// particles and flares their damage through `apply_scaled_checked_damage`.
class AttachedParticleHitRules final : public playing_hits::FamilyHitRules {
 public:
  explicit AttachedParticleHitRules(AttachedParticleDamageContext context) : context_(context) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep, const world_fx::ParticleEntityImpact&,
                                const std::optional<world_fx::DamageDeliveryRecord>&) override {
    return {};
  }
  std::optional<AttachedParticleDamageBlock> apply_scaled_checked_damage(std::uint32_t target,
                                                                         const damage::DamagePacket& packet,
                                                                         std::int32_t source_entity_type,
                                                                         std::uint32_t emitter, std::uint16_t numerator,
                                                                         std::uint16_t denominator) override;

 private:
  AttachedParticleDamageContext context_;
};

}  // namespace qel_game::attached_particle_damage
