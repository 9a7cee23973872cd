/*
 * Chooses between slowing a projectile in place and spending it on a spray. The spray takes only
 * the position from the projectile: the owner comes from the emitter, the speeds come from the
 * directions that WorldFx hands out, and each birth goes through a WorldFx descriptor request.
 */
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
  emit_infecting_spray(fx, p, emitter, context, 0);
  return true;
}

void emit_infecting_spray(WorldFx& fx, const WorldParticle& p, const std::optional<CurrentEmitter>& emitter,
                          const BirthContext& context, unsigned sideways_shift) {
  namespace fm = qel_formats::fixed_math;
  // Densities 0 to 16383 give one particle and 65536 gives 8, so a spray is never empty.
  const std::uint32_t n = fx.density_factor <= 8192 ? 1 : fx.density_factor >> 13;
  const CurrentEmitter owner = emitter.value_or(CurrentEmitter{});
  const RawPosition at = particle_raw_position(p);
  for (std::uint32_t i = 0; i < n; ++i) {
    const Direction& d = fx.next_direction();
    // The vertical speed is shifted before its sign is dropped, and the shift floors: -5 becomes
    // -2 and then 2, while 5 becomes 1.
    const DescriptorRequest request{
        .owner_word = owner.tag,
        .owner_payload = owner.payload,
        .tag_word = owner.tag_word,
        .x = at.x,
        .y = at.y,
        .z = at.z,
        .vx = static_cast<std::int16_t>(fm::floor_shr(std::int32_t{d[0]}, sideways_shift)),
        .vy = static_cast<std::int16_t>(std::abs(fm::floor_shr(std::int32_t{d[1]}, 2))),
        .vz = static_cast<std::int16_t>(fm::floor_shr(std::int32_t{d[2]}, sideways_shift)),
        .particle_class = INFECTING_CLASS,
    };
    fx.materialize_descriptor_particle_request(request, context, context.wave_clock);
  }
}

}  // namespace qel_game::world_fx
