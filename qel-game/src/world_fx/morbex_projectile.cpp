#include "qel_game/world_fx/morbex_projectile.hpp"

#include <cstdlib>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::world_fx {

namespace {
constexpr std::uint8_t INFECTING_CLASS = 5;
}  // namespace

bool apply_morbex_projectile_surface(WorldFx& fx, WorldParticle& p, std::uint8_t selector,
                                     const std::optional<CurrentEmitter>& emitter, const BirthContext& context) {
  if (selector == WATER_SELECTOR) {
    water_slowdown(p);
    return false;
  }
  if (p.remote != 0) return true;
  const std::uint32_t n = fx.density_factor <= 8192 ? 1 : fx.density_factor >> 13;
  const CurrentEmitter owner = emitter.value_or(CurrentEmitter{});
  const RawPosition at = particle_raw_position(p);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Direction& d = fx.next_direction();
    const DescriptorRequest request{
        .owner_word = owner.tag,
        .owner_payload = owner.payload,
        .tag_word = owner.tag_word,
        .x = at.x,
        .y = at.y,
        .z = at.z,
        .vx = d[0],
        .vy = static_cast<std::int16_t>(std::abs(qel_formats::fixed_math::floor_shr(std::int32_t{d[1]}, 2))),
        .vz = d[2],
        .particle_class = INFECTING_CLASS,
    };
    fx.materialize_descriptor_particle_request(request, context, context.wave_clock);
  }
  return true;
}

}  // namespace qel_game::world_fx
