#pragma once

// Shots fired by actors and turrets: particles of classes 2, 32, 38, 49, 55
// and 56, and the under-water forms 46, 80, 81 and 82 they take when fired
// below the sea. How a shot is launched, what each combat class does on the
// water and the ground, what it leaves behind when freed, the emitters the
// traversal drives for bombs and trails, the visible effect of a primary
// weapon's impact, and the damage a particle's hit on an entity delivers.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>

#include "qel_game/hits/damage.hpp"
#include "qel_game/world_fx/shell_surface.hpp"

namespace qel_game::world_fx {

// A combat class's surface program: kind 0 (the bullet trail of class 38),
// 1 (shots 49, 55, 56), 2 (their under-water forms 80, 81, 82) or 3 (none),
// and the variant within the kind.
struct CombatProjectileProgram {
  std::uint8_t kind = 3;
  std::uint8_t variant = 0;

  // Kind 3 for any class whose row is not the combat row it must be.
  static CombatProjectileProgram for_class(std::uint8_t particle_class);
  friend constexpr bool operator==(const CombatProjectileProgram&, const CombatProjectileProgram&) = default;
};

struct CombatLaunch {
  Birth slot;                    // none: not born
  std::uint8_t final_class = 0;  // the class the shot was launched as
  friend constexpr bool operator==(const CombatLaunch&, const CombatLaunch&) = default;
};

// Launches a shot from a descriptor request; under water (the context's
// level at or above the shot) it takes its under-water form, and class 32
// is not launched at all.
CombatLaunch materialize_combat_projectile_410b0(WorldFx& fx, const DescriptorRequest& request,
                                                 const BirthContext& context, std::int32_t wave_clock);

// 0: go on; 1: free the particle; 2: a bullet trail set down on the ground
// at `placed`, for the traversal's fireball ground request.
struct CombatSurfaceResult {
  std::uint8_t code = 0;
  RawPosition placed{};
  friend constexpr bool operator==(const CombatSurfaceResult&, const CombatSurfaceResult&) = default;
};

CombatSurfaceResult apply_combat_projectile_surface(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                                    std::uint8_t selector, std::int16_t surface_raw,
                                                    const BirthContext& context);
// The water step, then the banded ground step, of a combat class.
CombatSurfaceResult dispatch_combat_projectile_surface(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                                       const TerrainCollisionContext& terrain,
                                                       const BirthContext& context);

// Releases a combat particle; an under-water shot leaves a trail of bubbles
// ahead of it where the water is.
void free_combat_particle(WorldFx& fx, SlotIndex slot, const BirthContext& context);

// The bombs' fragments (class 39, or 46 under water) flying out along the
// direction table, twice as fast.
void emit_fun_00441850_class_54_410b0(WorldFx& fx, const WorldPoint& position, std::uint32_t owner_tag,
                                      std::uint32_t owner_payload, std::uint8_t tag_present, std::uint8_t tag,
                                      std::uint8_t remote, const BirthContext& context);
// `count` (at full density) particles of `particle_class` flying up and out
// along the direction table.
void emit_fun_00441a50(WorldFx& fx, const WorldPoint& origin, std::uint8_t particle_class, std::uint32_t count,
                       std::uint8_t tag, std::uint8_t remote, const BirthContext& context);

// What an accepted primary-weapon impact shows.
struct CommonHitEffect {
  WorldPoint position{};
  friend constexpr bool operator==(const CommonHitEffect&, const CommonHitEffect&) = default;
};
struct SurfaceHitEffect {
  std::uint8_t selector = 0;
  WorldPoint position{};       // of the impact
  WorldPoint surface_point{};  // on the surface below it
  friend constexpr bool operator==(const SurfaceHitEffect&, const SurfaceHitEffect&) = default;
};
struct DustEffect {
  WorldPoint position{};
  friend constexpr bool operator==(const DustEffect&, const DustEffect&) = default;
};
using PrimaryImpactEffect = std::variant<CommonHitEffect, SurfaceHitEffect, DustEffect>;

void materialize_primary_impact_effect(WorldFx& fx, const PrimaryImpactEffect& effect, std::uint8_t remote,
                                       const BirthContext& context);

// The damage an impact hands to the damage code.
struct DamageDeliveryRecord {
  std::uint64_t channel = 0;
  std::uint64_t amount = 0;
  std::uint8_t source = 0;
  std::uint32_t target = 0;
  friend constexpr bool operator==(const DamageDeliveryRecord&, const DamageDeliveryRecord&) = default;
};

// A particle hitting an entity, as the traversal reports it.
struct ParticleEntityImpact {
  static constexpr std::uint32_t NO_DAMAGE = 2;
  // 1: delivered on behalf of the owner `owner_id`; 0: no owner; NO_DAMAGE:
  // the impact carries no damage (a peer's copy, a consumed hit).
  std::uint32_t damage_tag = NO_DAMAGE;
  std::uint32_t target = 0;
  // The damage packet: channel a and amount a in the low halves, b in the high ones.
  std::uint64_t channel = 0;
  std::uint64_t amount = 0;
  std::uint32_t flags = 0;  // bit 0: the particle carries damage; bits 8-15: the damage source byte
  std::uint8_t source_class = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t impact_argument = 0;  // an opaque identity of the hitting slot
  WorldPoint position{};              // the particle's, after its step
  std::array<std::int16_t, 3> velocity_raw{};
  std::uint8_t no_packet = 0;

  void set_packet(const damage::DamagePacket& packet);
  damage::DamagePacket packet() const;

  // The infecting and cleansing classes deliver only their own fixed
  // damage; every other hit what it carries, when it carries damage.
  std::optional<DamageDeliveryRecord> damage_delivery_record() const;
  friend constexpr bool operator==(const ParticleEntityImpact&, const ParticleEntityImpact&) = default;
};

}  // namespace qel_game::world_fx
