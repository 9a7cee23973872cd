#pragma once

// World-effects particles that hit the player craft. The infecting and the
// curing particles switch the craft to its infected or its plain models, with
// or without their damage; three damaging kinds of blob (52, 68, 85) push the
// craft about. Both kinds run the craft's checked damage and its knock-back.
// The model-bit operations here are shared with the actors' own hit rules.
//
// `PlayerParticleHitRules` answers the craft's steps of the gameplay frame's
// particle-hit routing and gives attached-particle damage on the craft its
// checked damage; every other step goes to the rules it wraps.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/player_craft/player_hit.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"

namespace qel_game::player_particle_hit {

// The particle kinds' routines and damage records, by the class table.
inline constexpr std::uint32_t INFECTING_ROUTINE = 0x43F780;
inline constexpr std::uint32_t INFECTING_RECORD = 0x4CBFD0;
inline constexpr std::uint32_t CURING_ROUTINE = 0x43F7C0;
inline constexpr std::uint32_t CURING_RECORD = 0x4CBFE8;
// A hit kind that carries no damage packet.
inline constexpr std::uint32_t CONTACT_ONLY_HIT = world_fx::ParticleEntityImpact::NO_DAMAGE;

// The model-bit operations the craft's hits share with the actors' own.
using model_switch_prefix::apply_fun_00411250_infected_model_bit;
using model_switch_prefix::apply_fun_00411320_cured_model_bit;
using model_switch_prefix::apply_model_switch_particle_hit_prefix;
using model_switch_prefix::ModelSwitchCue;

// Why a particle hit on the craft was refused. Nothing changed.
struct PlayerParticleHitBlock {
  enum class Kind : std::uint8_t { Checked, DeliveryStyle, Style, Runtime, Impact };
  Kind kind = Kind::Runtime;
  player_hit::PlayerCheckedDamageBlock checked{};  // Checked
  std::string_view field;                          // Runtime
  player_hit::ImpactReactionBlock impact = player_hit::ImpactReactionBlock::Unresolved;  // Impact
  // "Checked(Runtime(health))", "Runtime(player allocation)", "Impact(ZeroMass)".
  std::string debug() const;
  friend bool operator==(const PlayerParticleHitBlock&, const PlayerParticleHitBlock&) = default;
};

struct PlayerModelSwitchHitOutcome {
  enum class Kind : std::uint8_t { NotApplicable, Suppressed, Blocked, Applied, NoPacket };
  Kind kind = Kind::NotApplicable;
  std::optional<PlayerParticleHitBlock> block{};  // Blocked
  std::uint8_t entry = 0;                          // the dying model choice: 1 infecting, 2 curing
  std::uint8_t model_slot = 0;                     // infected × 2 + dying, after the hit
  player_hit::PlayerCheckedDamageOutcome checked{};  // Applied
  std::string debug() const;
};

struct PlayerStaticRouteHitOutcome {
  enum class Kind : std::uint8_t { NotApplicable, Blocked, Applied };
  Kind kind = Kind::NotApplicable;
  std::optional<PlayerParticleHitBlock> block{};
  player_hit::PlayerCheckedDamageOutcome checked{};
  std::string debug() const;
};

// What a particle hit on the craft is planned and committed with.
struct PlayerParticleHitContext {
  player_hit::PlayerHitContext& hit;
  const player_hit::DyingModelSource& models;
  player_hit::HoldBodyHits& holds;
};

PlayerModelSwitchHitOutcome apply_player_model_switch_particle_hit(entity::EntityManager& store,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   PlayerParticleHitContext& context);
PlayerStaticRouteHitOutcome apply_player_static_route_particle_hit(entity::EntityManager& store,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   PlayerParticleHitContext& context);

// The knock of a static-route hit: its amounts on channels 1 and 2, eight times over.
std::int32_t static_route_knock(const damage::DamagePacket& packet);

std::string debug_text(const player_hit::PlayerCheckedDamageOutcome& outcome);
std::string debug_text(const player_hit::PlayerImpactOutcome& outcome);

// The craft's path of attached-particle damage: the packet, scaled, as the
// craft's checked damage; the actors' paths are the wrapped ones.
class PlayerAttachedDamagePaths final : public attached_particle_damage::AttachedDamagePaths {
 public:
  PlayerAttachedDamagePaths(attached_particle_damage::AttachedDamagePaths& actors, PlayerParticleHitContext& context)
      : actors_(actors), context_(context) {}
  attached_particle_damage::AttachedDamageResult player_checked_damage(
      entity::EntityManager& store, world_fx::WorldFx& fx,
      const live_actor_checked_damage::LiveActorDamageRequest& request) override;
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(entity::EntityManager& store,
                                                                    std::uint32_t target) override {
    return actors_.prepare_native_actor_damage_mutation(store, target);
  }
  attached_particle_damage::AttachedDamageResult native_actor_checked_damage(
      entity::EntityManager& store, world_fx::WorldFx& fx,
      const live_actor_checked_damage::LiveActorDamageRequest& request, bool playing_world) override {
    return actors_.native_actor_checked_damage(store, fx, request, playing_world);
  }
  void retire_shared_fish(entity::EntityManager& store, std::uint32_t target) override {
    actors_.retire_shared_fish(store, target);
  }

 private:
  attached_particle_damage::AttachedDamagePaths& actors_;
  PlayerParticleHitContext& context_;
};

// The frame's hit rules with the craft's four steps answered here.
class PlayerParticleHitRules final : public playing_hits::WrappingFamilyHitRules {
 public:
  // `verbose`: the answers carry the outcomes' texts (only then are they printed).
  PlayerParticleHitRules(playing_hits::FamilyHitRules& inner, entity::EntityManager& store,
                         PlayerParticleHitContext& context, bool verbose)
      : WrappingFamilyHitRules(inner), store_(store), context_(context), verbose_(verbose) {}
  playing_hits::HitAnswer offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& hit,
                                const std::optional<world_fx::DamageDeliveryRecord>& record) override;

 private:
  entity::EntityManager& store_;
  PlayerParticleHitContext& context_;
  bool verbose_ = false;
};

}  // namespace qel_game::player_particle_hit
