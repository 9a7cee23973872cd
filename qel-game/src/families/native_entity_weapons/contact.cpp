#include "qel_game/families/native_entity_weapons/contact.hpp"

#include "qel_formats/fixed_math.hpp"

namespace qel_game::native_entity_weapons::contact {

namespace {

namespace fm = qel_formats::fixed_math;

// The restitution of the first release: 0x7FFFFFFF in Q31, just short of 1.
constexpr std::int64_t RESTITUTION_Q31 = 0x7FFFFFFF;

}  // namespace

GrenadeTerrainContactPlan plan_grenade_terrain_contact(const TerrainContact& contact,
                                                       const std::array<std::int16_t, 3>& velocity) {
  GrenadeTerrainContactPlan plan;
  plan.velocity = velocity;
  std::int32_t dot = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    dot = fm::wrap_add(dot, std::int32_t{velocity[i]} * std::int32_t{contact.normal[i]});
  }
  const std::int32_t s = fm::floor_shr(dot, 12);
  if (s < 0) {
    const std::int64_t a = -std::int64_t{s};
    const std::int64_t w = a + ((a * RESTITUTION_Q31) >> 31);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int64_t push = ((w >> 1) * contact.normal[i]) >> 12;
      plan.velocity[i] = fm::wrap_cast<std::int16_t>(std::int64_t{velocity[i]} + push);
    }
    plan.contact = true;
    plan.impact_speed = static_cast<std::int32_t>(a);
    plan.strength = w;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t out = (std::int64_t{contact.normal[i]} * contact.depth) >> 12;
    plan.position[i] = fm::wrap_cast<std::int32_t>(std::int64_t{contact.position[i]} + out);
  }
  return plan;
}

std::optional<HardWaterEntry> plan_hard_water_entry(std::int16_t vertical_velocity) {
  if (vertical_velocity >= HARD_ENTRY_SPEED) return std::nullopt;
  return HardWaterEntry{static_cast<std::uint8_t>(vertical_velocity < STRONG_RING_SPEED ? 2 : 1),
                        static_cast<std::int16_t>(vertical_velocity >> 1)};
}

}  // namespace qel_game::native_entity_weapons::contact
