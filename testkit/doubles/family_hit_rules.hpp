#pragma once

// Family hit rules that take no hit: every step is answered "not this
// family's", and scaled checked damage is neither applied nor refused. The
// steps offered are counted. Header only.

#include <cstdint>
#include <optional>

#include "qel_game/hits/playing_hits/particle_world.hpp"

namespace testkit {

class NoFamilyHitRules final : public qel_game::playing_hits::FamilyHitRules {
 public:
  int offers = 0;
  qel_game::playing_hits::HitAnswer offer(qel_game::playing_hits::HitStep,
                                          const qel_game::world_fx::ParticleEntityImpact&,
                                          const std::optional<qel_game::world_fx::DamageDeliveryRecord>&) override {
    ++offers;
    return {};
  }
  std::optional<qel_game::world_fx::AttachedParticleDamageBlock> apply_scaled_checked_damage(
      std::uint32_t, const qel_game::damage::DamagePacket&, std::int32_t, std::uint32_t, std::uint16_t,
      std::uint16_t) override {
    return std::nullopt;
  }
};

}  // namespace testkit
