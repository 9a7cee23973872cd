/*
 * Launches combat shots, moves them through water and ground contact, and spawns what they leave
 * behind. A launch picks the class by comparing the shot's height with the water level; the
 * surface step then looks up the class's program, asks for response particles and returns a code
 * that tells the caller whether to free the particle. Births, sounds, the random source and the
 * direction cursor belong to the shared WorldFx, so the number and order of draws affect later
 * effects. The caller's WorldParticle is a working copy: changes to it must be stored back into
 * its slot. The last part packs an entity hit's damage and decides whether it is delivered.
 */
#include "qel_game/world_fx/combat_projectiles.hpp"

#include <algorithm>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
namespace pd = particle_descriptors;

// Response classes by selector; 0: no particle.
constexpr std::array<std::uint8_t, 13> COMBAT_CLASSES = {7, 8, 9, 10, 7, 11, 0, 0, 59, 10, 71, 70, 72};

constexpr std::uint16_t IMPACT_SOUND = 83;
constexpr std::int32_t UNDER_WATER_DROP = 100;  // raw; how far under-water forms start below the shot

// The rows a combat program needs: (motion, collision, special).
struct CombatRow {
  std::uint32_t motion, collision, special;
};
// A special of 0 is compared like the other two values, so a class that does have a special does
// not match this row.
constexpr CombatRow TRAIL_ROW{0x43F350, 0x441B70, 0};
constexpr CombatRow SHOT_ROW{0x42E8E0, 0x441C90, 0};
constexpr CombatRow UNDER_WATER_ROW{0x43F030, 0x441C90, 0x442140};

// Gives the class a shot takes below the water; class 2 stays itself. An empty result means that
// the shot is not launched. 80, 81 and 82 must stay in step with the variants 0, 1 and 2 of
// for_class, since the water contact computes the same classes as 80 + variant.
std::optional<std::uint8_t> under_water_form(std::uint8_t particle_class) {
  switch (particle_class) {
    case 2:
      return 2;
    case 38:
      return 46;
    case 49:
      return 80;
    case 55:
      return 81;
    case 56:
      return 82;
    default:
      return std::nullopt;  // class 32 too: it cannot fire under water
  }
}

// A descriptor request at raw (x, y, z) owned by `owner word` 1.
DescriptorRequest owned_request(std::uint8_t particle_class, const RawPosition& at,
                                const std::array<std::int32_t, 3>& velocity, std::uint8_t remote) {
  // Velocities are cut to 16 bits by wrapping, not clamped. The owner payload and the tag are not
  // set and keep the request's defaults.
  return {.owner_word = 1,
          .x = at.x,
          .y = at.y,
          .z = at.z,
          .vx = fm::wrap_cast<std::int16_t>(velocity[0]),
          .vy = fm::wrap_cast<std::int16_t>(velocity[1]),
          .vz = fm::wrap_cast<std::int16_t>(velocity[2]),
          .remote = remote,
          .particle_class = particle_class};
}

void emit_impact_sound(WorldFx& fx, const WorldPoint& position) {
  // Each sound takes one number from fx.random. The shifted draw is added to a base rate:
  // 0x40000000 >> 18 is 0x1000, giving 0xF000.
  fx.emitted_sounds.push_back({IMPACT_SOUND, position, (fx.random.next() >> 18) + 0xE000});
}

}  // namespace

// The switch proposes a program and the row it relies on; the class table then has to confirm it.
// A class whose mode or one of whose three row values differs falls back to kind 3, which the
// surface code treats as fatal.
CombatProjectileProgram CombatProjectileProgram::for_class(std::uint8_t particle_class) {
  CombatProjectileProgram program;
  CombatRow needed{};
  switch (particle_class) {
    case 38:
      program = {0, 0};
      needed = TRAIL_ROW;
      break;
    case 49:
    case 55:
    case 56:
      // Maps 49, 55 and 56 to variants 0, 1 and 2.
      program = {1, static_cast<std::uint8_t>(particle_class == 49 ? 0 : particle_class - 54)};
      needed = SHOT_ROW;
      break;
    case 80:
    case 81:
    case 82:
      program = {2, static_cast<std::uint8_t>(particle_class - 80)};
      needed = UNDER_WATER_ROW;
      break;
    default:
      return {};
  }
  const pd::ParticleClass* row = pd::find_class(particle_class);
  if (row == nullptr || row->mode != 3 || row->motion != needed.motion || row->collision != needed.collision ||
      row->special != needed.special) {
    return {};
  }
  return program;
}

CombatLaunch materialize_combat_projectile_410b0(WorldFx& fx, const DescriptorRequest& request,
                                                 const BirthContext& context, std::int32_t wave_clock) {
  const std::uint8_t fired = request.particle_class;
  // Other classes are turned away with no slot and their own class reported, before anything is
  // drawn or born.
  if (fired != 2 && fired != 32 && fired != 38 && fired != 49 && fired != 55 && fired != 56) return {{}, fired};
  DescriptorRequest shot = request;
  const std::optional<std::int32_t> water = context_water_raw(context);
  // A shot exactly at the water level counts as under water. Without a water level the shot keeps
  // its class.
  if (water && *water >= request.y) {
    const auto form = under_water_form(fired);
    if (!form) return {{}, fired};
    shot.particle_class = *form;
    // Only class 38 is lowered: fired at raw height 50 under water at 60, it starts at -50 as
    // class 46. The other forms start where they were fired.
    if (fired == 38) shot.y = fm::wrap_cast<std::int16_t>(shot.y - UNDER_WATER_DROP);
  }
  // The class is reported even when the birth itself is refused, so callers must look at the slot
  // to know whether a shot exists.
  return {fx.materialize_descriptor_particle_request(shot, context, wave_clock), shot.particle_class};
}

// Expects p to be the caller's copy of the particle in slot. Nothing is freed here: code 1 leaves
// that to the caller, and code 0 or 2 means that p has been written back to the slot.
CombatSurfaceResult apply_combat_projectile_surface(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                                    std::uint8_t selector, std::int16_t surface_raw,
                                                    const BirthContext& context) {
  const CombatProjectileProgram program = CombatProjectileProgram::for_class(p.particle_class);
  const RawPosition at = particle_raw_position(p);
  if (program.kind == 1 || program.kind == 2) {
    if (selector == WATER_SELECTOR) {
      if (program.kind == 1) {
        // The class change zeroes the velocity; the shot keeps its own.
        const std::array<float, 3> velocity = p.velocity;
        // Variant 1, class 55, becomes 80 + 1 = 81. A refused change would leave a shot with no
        // under-water program, so it stops the program.
        if (!fx.pool.transition_class_in_place(slot, p, static_cast<std::uint8_t>(80 + program.variant))) {
          qel_core::fatal_stop("authenticated combat descriptor has a valid replacement");
        }
        // The change was made in the pool's slot, so the working copy is read again before the
        // saved velocity goes back into it.
        p = *fx.pool.live(slot);
        p.velocity = velocity;
      }
      // Meeting the water restarts the age for both kinds, including a shot that already has its
      // under-water form.
      p.age = 0.0f;
      store_particle(fx, slot, p);
      return {};
    }
    // A selector beyond the table gives neither particles nor sound, but the shot is still freed.
    if (selector < COMBAT_CLASSES.size()) {
      const std::uint32_t n = response_count(fx.density_factor, 8);
      const std::uint8_t response = COMBAT_CLASSES[selector];
      for (std::uint32_t i = 0; i < n; ++i) {
        const Direction& d = fx.next_direction();
        if (response == 0) continue;  // the direction table still moves on
        // Fragments leave at half the table's sideways speed and a quarter of its vertical speed,
        // turned upward: the entry (223, -1023, 46) gives (111, 256, 23). They start at the height
        // of the surface, not at that of the shot.
        const DescriptorRequest request =
            owned_request(response, {at.x, surface_raw, at.z},
                          {fm::floor_shr(std::int32_t{d[0]}, 1), std::abs(fm::floor_shr(std::int32_t{d[1]}, 2)),
                           fm::floor_shr(std::int32_t{d[2]}, 1)},
                          p.remote);
        fx.materialize_descriptor_particle_request(request, context, context.wave_clock);
      }
      // One sound for the whole hit, also for selectors whose response class is 0.
      emit_impact_sound(fx, p.position);
    }
    return {1, {}};
  }
  if (program.kind == 0) {
    if (selector == WATER_SELECTOR) {
      const std::optional<std::int32_t> water = context_water_raw(context);
      // The dust is wet when the water level is at or above the surface that was hit; with no
      // water level it is dry.
      const std::uint8_t dust = water && *water >= surface_raw ? pd::class_id::WET_DUST : pd::class_id::DRY_DUST;
      fx.materialize_descriptor_particle_request(owned_request(dust, {at.x, surface_raw, at.z}, {0, 200, 0}, p.remote),
                                                 context, context.wave_clock);
      return {1, {}};
    }
    if (selector == DEEP_SELECTOR) return {1, {}};
    // Set down on the ground; a falling trail hops back up a little.
    const RawPosition placed{at.x, fm::wrap_cast<std::int16_t>(surface_raw + p.radius_raw), at.z};
    p.position = world_point(placed);
    // A falling speed of -200 becomes 1 + 50 = 51. The added 1 keeps the hop upward even for -3,
    // where the division gives 0. A trail that is already rising keeps its speed.
    if (const std::int32_t vy = raw_velocity_word(p.velocity[1]); vy < 0) p.velocity[1] = world_velocity(1 - vy / 4);
    store_particle(fx, slot, p);
    return {2, placed};
  }
  // Kind 3 ends here, so callers must send only classes that for_class accepts.
  qel_core::fatal_stop("combat surface descriptor");
}

CombatSurfaceResult dispatch_combat_projectile_surface(WorldFx& fx, SlotIndex slot, WorldParticle& p,
                                                       const TerrainCollisionContext& terrain,
                                                       const BirthContext& context) {
  // Water has to come before ground. A class 49 shot that enters the water becomes class 80 with
  // code 0, and the ground check below then works on the changed p in the same step. A trail gets
  // code 1 from the water and does not reach the ground check.
  if (const auto water = water_entry_contact(p, terrain, context.wave_clock)) {
    const CombatSurfaceResult result =
        apply_combat_projectile_surface(fx, slot, p, water->selector, water->surface_raw, context);
    if (result.code != 0) return result;
  }
  const auto ground = banded_ground_contact(p, terrain);
  if (!ground) return {};
  return apply_combat_projectile_surface(fx, slot, p, ground->selector, ground->surface_raw, context);
}

void free_combat_particle(WorldFx& fx, SlotIndex slot, const BirthContext& context) {
  const WorldParticle* live = fx.pool.live(slot);
  const std::optional<std::int32_t> water = context_water_raw(context);
  if (live != nullptr && CombatProjectileProgram::for_class(live->particle_class).kind == 2 && water) {
    // A copy, so the births below, which write to the pool, cannot alter the values the loop works
    // with.
    const WorldParticle p = *live;
    const std::array<std::int32_t, 3> v{raw_velocity_word(p.velocity[0]), raw_velocity_word(p.velocity[1]),
                                        raw_velocity_word(p.velocity[2])};
    // The squares are added in 64 bits: three components of 30000 sum to 2.7 billion, more than a
    // signed 32-bit value holds.
    const auto speed = static_cast<std::int32_t>(fm::floor_sqrt(
        static_cast<std::uint64_t>(std::int64_t{v[0]} * v[0] + std::int64_t{v[1]} * v[1] + std::int64_t{v[2]} * v[2])));
    // Bubbles every 25 raw units along the way the shot was going.
    std::array<std::int32_t, 3> step{25, 0, 0};
    // A shot at rest has no direction and would divide by zero, so it keeps the default step of 25
    // along x.
    if (speed != 0) {
      // The direction is scaled to 4096 and then to 25 units; 400 >> 16 is the same ratio as 25 >>
      // 12. A velocity of (300, 0, -400) has speed 500 and gives 2457 and -3276, hence the step
      // (14, 0, -20).
      step = {fm::floor_shr(v[0] * 4096 / speed * 25, 12), fm::floor_shr(v[1] * 4096 / speed * 400, 16),
              fm::floor_shr(v[2] * 4096 / speed * 25, 12)};
    }
    const RawPosition at = particle_raw_position(p);
    for (std::int32_t k = 1; k <= 8; ++k) {
      // x and z wrap around the world as unsigned words, while the height is signed. Counting from
      // 1 leaves out the shot's own place.
      const RawPosition point{fm::wrap_cast<std::uint16_t>(at.x + k * step[0]),
                              fm::wrap_cast<std::int16_t>(at.y + k * step[1]),
                              fm::wrap_cast<std::uint16_t>(at.z + k * step[2])};
      // A point above the water is skipped without ending the loop, so a trail that climbs out
      // loses just those bubbles.
      if (*water < point.y) continue;
      fx.materialize_descriptor_particle_request(owned_request(pd::class_id::BUBBLE, point, {0, 0, 0}, p.remote),
                                                 context, context.wave_clock);
    }
  }
  // Runs for all classes, with or without bubbles, and comes last: the slot stays taken during the
  // births, so no bubble can land in it.
  fx.pool.free(slot);
}

void emit_fun_00441850_class_54_410b0(WorldFx& fx, const WorldPoint& position, std::uint32_t owner_tag,
                                      std::uint32_t owner_payload, std::uint8_t tag_present, std::uint8_t tag,
                                      std::uint8_t remote, const BirthContext& context) {
  // Full density 0x10000 gives 16 fragments, and 0x1000 or less gives one.
  const std::uint32_t n = fx.density_factor <= 0x1000 ? 1 : fx.density_factor >> 12;
  const std::optional<std::int32_t> water = context_water_raw(context);
  RawPosition origin{raw_word(position[0]), static_cast<std::int16_t>(raw_word(position[1])), raw_word(position[2])};
  std::uint8_t particle_class = 39;
  if (water && *water >= origin.y) {
    particle_class = 46;
    // Lowered once, before the loop, so the fragments share one origin.
    origin.y = fm::wrap_cast<std::int16_t>(origin.y - UNDER_WATER_DROP);
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const Direction& d = fx.next_direction();
    // The first release doubled x and y as one packed 32-bit word, so the
    // top bit of x carries into y.
    const std::uint32_t pair =
        std::uint32_t{static_cast<std::uint16_t>(d[0])} | std::uint32_t{static_cast<std::uint16_t>(d[1])} << 16;
    // With x = -4 and y = 100 the pair is 0x0064FFFC and doubles to 0x00C9FFF8, which is x = -8
    // and y = 201, one more than twice 100. Doubling the two apart would lose that extra 1
    // whenever x is negative.
    const std::uint32_t doubled = pair << 1;
    std::array<std::int32_t, 3> velocity{static_cast<std::int16_t>(doubled & 0xFFFF),
                                         static_cast<std::int16_t>(doubled >> 16),
                                         fm::wrap_cast<std::int16_t>(2 * d[2])};
    SpawnRecord spawn = class_spawn_record(particle_class, velocity, owner_tag, owner_payload);
    spawn.tag_present = tag_present;
    spawn.tag = tag;
    spawn.remote = remote;
    fx.materialize_particle_spawn_with_birth_context(world_point(origin), spawn, context);
  }
}

void emit_fun_00441a50(WorldFx& fx, const WorldPoint& origin, std::uint8_t particle_class, std::uint32_t count,
                       std::uint8_t tag, std::uint8_t remote, const BirthContext& context) {
  // The product is formed in 64 bits so that a large count cannot overflow. Half density 0x8000
  // turns 20 into 10, and the minimum of 1 holds even for a count of 0.
  const std::uint64_t n = std::max<std::uint64_t>(1, (std::uint64_t{count} * fx.density_factor) >> 16);
  for (std::uint64_t i = 0; i < n; ++i) {
    const Direction& d = fx.next_direction();
    // Sideways speed is the table's own, while the vertical part is halved and turned upward:
    // (223, -1023, 46) gives (223, 512, 46).
    std::array<std::int32_t, 3> velocity{d[0], std::abs(fm::floor_shr(std::int32_t{d[1]}, 1)), d[2]};
    SpawnRecord spawn = class_spawn_record(particle_class, velocity, 0, 0);
    spawn.tag_present = 1;
    spawn.tag = tag;
    spawn.remote = remote;
    fx.materialize_particle_spawn_with_birth_context(origin, spawn, context);
  }
}

// Runs the branch for the effect held in the variant. Only the common hit uses `remote`; the
// surface and dust branches leave the spawn record's own value.
void materialize_primary_impact_effect(WorldFx& fx, const PrimaryImpactEffect& effect, std::uint8_t remote,
                                       const BirthContext& context) {
  std::visit(qel_core::Overloaded{
                 [&](const CommonHitEffect& hit) { fx.materialize_common_hit_burst(hit.position, remote, context); },
                 [&](const SurfaceHitEffect& hit) {
                   // Water and deep hits leave early with one splash particle and its sound. They
                   // take no directions and do not look in the class table.
                   if (hit.selector == WATER_SELECTOR || hit.selector == DEEP_SELECTOR) {
                     ++fx.splash_counters[splash_counter::SOUNDS];
                     emit_splash_sound(fx, hit.position);
                     fx.materialize_particle_spawn_with_birth_context(
                         hit.surface_point,
                         surface_response_particle(hit.selector == WATER_SELECTOR ? 13 : 12, {0, 0, 0}), context);
                     return;
                   }
                   // Selectors 6 and 7 have class 0 in the table. A shot's surface step skips them
                   // quietly, but here they are fatal.
                   if (hit.selector >= COMBAT_CLASSES.size() || COMBAT_CLASSES[hit.selector] == 0) {
                     qel_core::fatal_stop("ordinary surface selector has a retail particle class");
                   }
                   // Asks for a base of 4 particles, where a combat shot asks for 8. The whole
                   // burst is built before the first birth.
                   const ParticleBurst burst =
                       directional_surface_response_burst(hit.surface_point, COMBAT_CLASSES[hit.selector], 0, 0,
                                                          fx.direction_cursor, response_count(fx.density_factor, 4));
                   for (const SpawnRecord& spawn : burst.records) {
                     fx.materialize_particle_spawn_with_birth_context(burst.origin, spawn, context);
                   }
                   emit_impact_sound(fx, hit.position);
                 },
                 [&](const DustEffect& dust) {
                   const std::optional<float> water = context_water_level(context, true);
                   std::array<std::int32_t, 3> velocity{0, 200, 0};
                   const SpawnRecord spawn = class_spawn_record(
                       water && *water >= dust.position[1] ? pd::class_id::WET_DUST : pd::class_id::DRY_DUST, velocity,
                       0, 0);
                   fx.materialize_particle_spawn_with_birth_context(dust.position, spawn, context);
                 },
             },
             effect);
}

void ParticleEntityImpact::set_packet(const damage::DamagePacket& packet) {
  const auto pack = [](std::int32_t a, std::int32_t b) {
    // Going through the unsigned 32-bit type stops sign extension: amounts 2000 and -1 pack to
    // 0xFFFFFFFF000007D0, while a negative low half would otherwise fill the high one.
    return std::uint64_t{static_cast<std::uint32_t>(a)} | std::uint64_t{static_cast<std::uint32_t>(b)} << 32;
  };
  channel = pack(packet.channels[0], packet.channels[1]);
  amount = pack(packet.amounts_raw[0], packet.amounts_raw[1]);
}

// Undoes set_packet: each half is shifted down, cut to 32 bits and read as signed again, so
// negative values survive the round trip.
damage::DamagePacket ParticleEntityImpact::packet() const {
  const auto half = [](std::uint64_t word, unsigned shift) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word >> shift));
  };
  return {{half(channel, 0), half(channel, 32)}, {half(amount, 0), half(amount, 32)}};
}

std::optional<DamageDeliveryRecord> ParticleEntityImpact::damage_delivery_record() const {
  if (damage_tag == NO_DAMAGE) return std::nullopt;
  // The class is checked against the table's size before its row is dereferenced; a class outside
  // goes straight to the general rule.
  if (source_class < particle_descriptors::CLASS_COUNT) {
    const pd::ParticleClass& row = *pd::find_class(source_class);
    // The infecting and cleansing particles carry exactly their own damage.
    struct Fixed {
      std::uint32_t impact, impact_data;
      std::uint64_t channel, amount;
    };
    // A row is recognised by its impact value. Channel 6 with amount 2000 means that the high
    // halves, the second channel and amount, are 0.
    for (const Fixed fixed : {Fixed{0x43F780, 0x4CBFD0, 6, 2000}, Fixed{0x43F7C0, 0x4CBFE8, 2, 1000}}) {
      if (row.impact != fixed.impact) continue;
      // A mismatch gives no damage at all; it does not fall through to the general rule below.
      if (channel != fixed.channel || amount != fixed.amount || row.impact_data != fixed.impact_data) {
        return std::nullopt;
      }
      // Delivered with source and target 0. The flags and the owner bit are not consulted, so a
      // hit with damage_tag 0 gets through here.
      return DamageDeliveryRecord{fixed.channel, fixed.amount, 0, 0};
    }
  }
  // Other hits need both bit 0 of the flags and an owner, so damage_tag 0 delivers nothing here.
  if ((flags & 1) == 0 || (damage_tag & 1) == 0) return std::nullopt;
  // The cast keeps bits 8 to 15: flags of 0x0301 give source 3.
  return DamageDeliveryRecord{channel, amount, static_cast<std::uint8_t>(flags >> 8), target};
}

}  // namespace qel_game::world_fx
