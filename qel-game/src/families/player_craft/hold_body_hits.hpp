#pragma once

// The held bodies' side of a hit on the player craft: a Defender Ball or a
// Defender Drone in the craft's hold takes the hit through its own checked
// damage, and a lethal one runs its family's death.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/families/player_craft/player_hit.hpp"

namespace qel_game::player_hit {

class ShippedHoldBodyHits final : public HoldBodyHits {
 public:
  explicit ShippedHoldBodyHits(const entity::EntityManager& store) : store_(store) {}

  std::expected<bool, std::string> apply_hold_body_checked_damage(entity::EntityManager& store, std::uint32_t body_id,
                                                                  const DamageDeliveryRecord& delivery,
                                                                  PlayerHitContext& context) override;
  bool hold_body_hit_ready(const entity::Entity& body, std::uint32_t type, std::uint32_t class_id) const override;

 private:
  const entity::EntityManager& store_;
};

}  // namespace qel_game::player_hit
