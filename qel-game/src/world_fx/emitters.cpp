/*
 * Turns explosions, hits, splashes and smoke into particle births, queued sounds and records for
 * network peers. An emitter usually unpacks a packed position, takes directions from the shared
 * table or numbers from the shared random generator, builds a spawn record from the particle class
 * and asks for the birth. Those two sources keep their place between calls, so the number and
 * order of draws here affect later effects. density_factor scales most counts, with at least one
 * particle tried. Effects that come from a peer are checked for known classes first, then run
 * through the same emitters marked as remote.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint16_t EXPLOSION_SOUND = 62;
// The least distance scatter particles are spread over, used when a request asks for less, zero
// included.
constexpr std::uint16_t MIN_SPREAD = 16;
// The scatter multiplies a direction by this and shifts right by 4, so 8 means half the table's
// direction: 681 * 8 >> 4 = 340.
constexpr std::uint32_t SCATTER_SPEED = 8;
constexpr std::uint32_t BURST_COUNT = 10;
// The low 48 bits of a packed position hold x, y and z. Several callers carry the scatter's spread
// in the 16 bits above, and this mask takes it off.
constexpr std::uint64_t POSITION_BITS = 0xFFFF'FFFF'FFFF;

// Indexed by water kind, 0 to 6; the caller drops higher kinds before indexing.
constexpr std::array<std::uint8_t, 7> WATER_ENTRY_CLASSES = {7, 8, 9, 10, 7, 11, 13};
// Indexed by ground kind, 0 to 12. The first seven entries match the water entry table, so a
// change to one may be wanted in the other.
constexpr std::array<std::uint8_t, 13> METEOR_GROUND_CLASSES = {7, 8, 9, 10, 7, 11, 13, 12, 59, 10, 10, 10, 7};

// Where each of the explosion bundle's four follow-up particles sits, raw x and y.
constexpr std::array<std::array<std::int32_t, 2>, 4> BUNDLE_OFFSETS = {{{-82, 218}, {-82, 318}, {18, 318}, {18, 218}}};

// Rounds down and not toward zero, so -3 shifted by 1 gives -2. Negative velocities therefore end
// up to one unit lower than a division would give.
std::int32_t floor_shr(std::int32_t v, unsigned n) { return fm::floor_shr(v, n); }

// x and z wrap as unsigned words, so 65530 + 10 gives 4, while y below wraps as a signed one.
// Offsets are added as 32-bit numbers first and cut to 16 bits afterwards.
std::uint16_t add_u16(std::uint16_t a, std::int32_t b) { return fm::wrap_cast<std::uint16_t>(std::int32_t{a} + b); }
std::int16_t add_i16(std::int16_t a, std::int32_t b) { return fm::wrap_cast<std::int16_t>(std::int32_t{a} + b); }

// A nominal count scaled by the density factor, at least one.
std::uint64_t scaled_count(std::uint32_t density, std::uint64_t nominal) {
  // The density is 16.16, so a nominal 4 at 0x8000 gives 2, and at 0x1000 it gives 0, raised to 1.
  // The product is 64 bits wide and cannot overflow with the small counts used here.
  return std::max<std::uint64_t>(1, (nominal * density) >> 16);
}

// The velocity the directional emitters give a particle: out along the
// direction, upward only.
std::array<std::int32_t, 3> upward_velocity(const Direction& d) {
  // The shift comes before the absolute value, and the order shows in odd results: -150 shifted by
  // 2 rounds down to -38 and becomes 38, where taking the absolute value first would give 37. The
  // entry (-356, -150, -1) gives (-178, 38, -1).
  return {floor_shr(d[0], 1), std::abs(floor_shr(d[1], 2)), floor_shr(d[2], 1)};
}

// A packed velocity has the layout of a packed position, where x and z are unsigned. The casts
// give them their sign back: 0xFF38 is -200, not 65336.
std::array<std::int32_t, 3> unpack_velocity(std::uint64_t velocity) {
  const RawPosition v = RawPosition::from_packed(velocity);
  return {static_cast<std::int16_t>(v.x), v.y, static_cast<std::int16_t>(v.z)};
}

}  // namespace

// --- scatters ----------------------------------------------------------------------

Birth WorldFx::emit_direction_table_scatter_raw(std::uint64_t position, const ScatterRequest& request) {
  // A count of 10 at density 0x8000 gives 5 particles. One is always tried, even at density 0 or
  // count 0.
  const std::uint64_t scaled = std::uint64_t{density_factor} * request.count;
  const std::uint64_t n = scaled <= FULL_DENSITY ? 1 : scaled >> 16;
  const std::int32_t spread = std::max(request.spread, MIN_SPREAD);
  const RawPosition at = RawPosition::from_packed(position);
  const auto speed = static_cast<std::int32_t>(request.speed);
  Birth last;
  for (std::uint64_t i = 0; i < n; ++i) {
    const Direction& d = next_direction();
    // Dividing by the sum of the three sizes shares the spread out among the axes. With spread 16
    // and direction (681, -488, -467) the sum is 1636, so x moves by 6 and y by -4. A direction of
    // all zeros would divide by zero, so it gets no offset.
    const std::int32_t t = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
    const std::int32_t ox = t == 0 ? 0 : fm::wrap_cast<std::int16_t>(spread * d[0] / t);
    const std::int32_t oy = t == 0 ? 0 : fm::wrap_cast<std::int16_t>(spread * d[1] / t);
    // The z offset repeats the y offset.
    const RawPosition origin{add_u16(at.x, ox), add_i16(at.y, oy), add_u16(at.z, oy)};
    std::array<std::int32_t, 3> velocity{floor_shr(fm::wrap_mul(speed, std::int32_t{d[0]}), 4),
                                         floor_shr(fm::wrap_mul(speed, std::int32_t{d[1]}), 4),
                                         floor_shr(fm::wrap_mul(speed, std::int32_t{d[2]}), 4)};
    // Even and odd particles alternate between the two classes, starting with the even one. A
    // caller that wants a single class passes it twice.
    SpawnRecord spawn = class_spawn_record((i & 1) != 0 ? request.odd_class : request.even_class, velocity,
                                           request.owner_tag, request.owner_payload);
    spawn.tag_present = request.tag_present;
    spawn.tag = request.tag;
    spawn.remote = request.remote;
    last = materialize_particle_spawn_with_birth_context(world_point(origin), spawn, BirthContext::none());
    // A failed birth ends the scatter, since the rest would most likely fail too. The result is
    // then empty even if earlier particles were born, so callers cannot read it as a count.
    if (!last) break;
  }
  return last;
}

// Both classes come from a peer, so both are checked before a direction is drawn or a particle
// born. One unknown class drops the whole scatter. The remote mark is forced on a copy, whatever
// the request held.
Birth WorldFx::replay_peer_scatter_raw(std::uint64_t position, const ScatterRequest& request) {
  if (!peer_class_known(request.even_class, "scatter") || !peer_class_known(request.odd_class, "scatter")) {
    return std::nullopt;
  }
  ScatterRequest replay = request;
  replay.remote = 1;
  return emit_direction_table_scatter_raw(position, replay);
}

// The spread is read from the top 16 bits of position and not from a parameter, so the caller has
// to pack it there. Passing a plain position sends a spread of 0.
void WorldFx::send_scatter(std::uint64_t position, std::uint32_t count, std::uint8_t even_class,
                           std::uint8_t odd_class) {
  const RawPosition at = RawPosition::from_packed(position);
  append_send(ScatterSend{static_cast<std::uint16_t>(count), at.x, at.y, at.z,
                          static_cast<std::uint16_t>(position >> 48), even_class, odd_class});
}

void WorldFx::emit_scatter_surface_sound_tail_raw(std::uint64_t position, bool water_present, std::int16_t water_height,
                                                  std::uint32_t owner_tag, std::uint32_t owner_payload,
                                                  std::uint8_t tag_present, std::uint8_t tag, std::uint8_t remote) {
  const RawPosition at = RawPosition::from_packed(position);
  RawPosition sound = at;
  // Water level with the burst counts as covering it. Under water two particles appear, the second
  // 64 raw to the side in x, and the sound moves with that one; above water a single particle
  // rises at 500 and the sound stays at the burst.
  if (water_present && water_height >= at.y) {
    sound.x = add_u16(at.x, -64);
    materialize_descriptor_particle_raw(at.packed(), 45, {}, owner_tag, owner_payload, tag_present, tag, remote);
    materialize_descriptor_particle_raw(sound.packed(), 46, {}, owner_tag, owner_payload, tag_present, tag, remote);
  } else {
    materialize_descriptor_particle_raw(at.packed(), 18, {0, 500, 0}, owner_tag, owner_payload, tag_present, tag,
                                        remote);
  }
  // The top 13 bits of the draw add 0 to 8191 to the normal rate. With 0x10000 as normal pitch,
  // the explosion plays between normal and about an eighth higher.
  const std::uint32_t s = random.next();
  emitted_sounds.push_back({EXPLOSION_SOUND, world_point(sound), (s >> 19) | NORMAL_RATE});
}

void WorldFx::emit_scatter_surface_burst_raw(std::uint64_t position, std::uint16_t spread, bool water_present,
                                             std::int16_t water_height, std::uint32_t owner_payload) {
  emit_direction_table_scatter_raw(position, {.owner_tag = 1,
                                              .owner_payload = owner_payload,
                                              .count = BURST_COUNT,
                                              .speed = SCATTER_SPEED,
                                              .spread = spread,
                                              .even_class = 16,
                                              .odd_class = 16});
  // The old top bits are masked off before the spread goes in, because send_scatter takes the
  // spread from them and leftovers would mix with it. The full count of 10 is sent, not the count
  // scaled by the local density, which leaves the peer free to apply its own.
  send_scatter((position & POSITION_BITS) | std::uint64_t{spread} << 48, BURST_COUNT, 16, 16);
  emit_scatter_surface_sound_tail_raw(position, water_present, water_height, 1, owner_payload, 0, 0, 0);
}

void WorldFx::emit_player_wreck_burst_raw(std::uint64_t position, std::uint16_t spread, bool water_present,
                                          std::int16_t water_height, std::uint32_t owner_payload) {
  emit_scatter_surface_burst_raw(position, spread, water_present, water_height, owner_payload);
  // The burst above just queues its explosion sound locally. This call handles the sound for
  // network play as well.
  emit_networked_positional_sound_raw(EXPLOSION_SOUND, position);
}

void WorldFx::emit_explode_with_ring_burst_raw(const ExplodeRingRequest& request) {
  // The request keeps its spread in the top 16 bits of position. The local emitters get the masked
  // position with the spread beside it, while send_scatter below needs the full word.
  const std::uint64_t position = request.position & POSITION_BITS;
  emit_direction_table_scatter_raw(position, {.owner_tag = 1,
                                              .owner_payload = request.owner_payload,
                                              .count = request.count,
                                              .speed = SCATTER_SPEED,
                                              .tag_present = 1,
                                              .tag = request.tag,
                                              .spread = static_cast<std::uint16_t>(request.position >> 48),
                                              .even_class = request.even_class,
                                              .odd_class = request.odd_class,
                                              .remote = request.remote});
  // Sent just for effects that start here. Without the check, an explosion replayed from a peer
  // would be sent out again.
  if (request.remote == 0) send_scatter(request.position, request.count, request.even_class, request.odd_class);
  emit_scatter_surface_sound_tail_raw(position, request.water_present != 0, request.water_height, 1,
                                      request.owner_payload, 1, request.tag, request.remote);
}

void WorldFx::emit_client_explode_with_ring_burst_raw(const ExplodeRingRequest& request) {
  if (!peer_class_known(request.even_class, "explosion") || !peer_class_known(request.odd_class, "explosion")) {
    return;
  }
  ExplodeRingRequest replay = request;
  replay.remote = 1;
  // The flag covers both the scatter and the tail particles, which are all born on the peer's
  // behalf. It has to be back at 0 before local emitters run again, or their births would be held
  // back too.
  suppress_networked_births = 1;
  emit_explode_with_ring_burst_raw(replay);
  suppress_networked_births = 0;
}

// --- directional particles -------------------------------------------------------

Birth WorldFx::emit_directional_particles(std::uint64_t position, std::uint8_t particle_class, std::uint32_t amount,
                                          std::uint32_t owner_payload, std::uint8_t tag_present, std::uint8_t tag,
                                          std::uint8_t remote, const BirthContext& context) {
  // One particle for each 1024 of amount before the density is applied: 2048 gives 2 at full
  // density, and anything below 1024 still gives 1.
  const std::uint64_t n = scaled_count(density_factor, amount >> 10);
  const WorldPoint origin = world_point(position);
  Birth last;
  for (std::uint64_t i = 0; i < n; ++i) {
    auto velocity = upward_velocity(next_direction());
    SpawnRecord spawn = class_spawn_record(particle_class, velocity, 1, owner_payload);
    spawn.tag_present = tag_present;
    spawn.tag = tag;
    spawn.remote = remote;
    last = materialize_particle_spawn_with_birth_context(origin, spawn, context);
    // As in the scatter, the first failed birth ends the loop and leaves the result empty. The
    // direction drawn for it stays used.
    if (!last) break;
  }
  return last;
}

// The short form for effects without a tag and without a water context; the owner is always marked
// as an entity.
void WorldFx::emit_fun_00440dc0_raw(std::uint64_t position, std::uint8_t particle_class, std::uint32_t amount,
                                    std::uint32_t owner_payload, std::uint8_t remote) {
  emit_directional_particles(position, particle_class, amount, owner_payload, 0, 0, remote, BirthContext::none());
}

void WorldFx::emit_primary_hit_capability_follow_up_raw(const PrimaryHitCapability& capability) {
  // These fields must hold fixed values, and any other value means the record was built wrongly,
  // so the program stops. The call below then passes class 5 and amount 2048 as constants, which
  // gives two particles at full density.
  if (capability.particle_class != 5) {
    qel_core::fatal_stop("primary-hit capability follow-up must retain authored class 5");
  }
  if (capability.scale != 0x0800) {
    qel_core::fatal_stop("primary-hit capability follow-up must retain authored scale 0x0800");
  }
  if (capability.owner_sign != 0 && capability.owner_sign != 1) {
    qel_core::fatal_stop("primary-hit owner sign must be the exact state-word sign bit");
  }
  // z goes into bits 32 to 47, above the ready-packed x and y. The owner sign becomes the remote
  // mark, which is why the check above limits it to 0 or 1.
  emit_fun_00440dc0_raw(std::uint64_t{capability.xy} | std::uint64_t{capability.z} << 32, 5, 2048,
                        static_cast<std::uint32_t>(capability.owner_payload),
                        static_cast<std::uint8_t>(capability.owner_sign));
}

// Unlike the short form, this passes a tag and a real birth context, with the contact's own wave
// clock set in it so that water is judged at the time of the contact.
void WorldFx::emit_whole_body_contact_scatter_raw(const WholeBodyContact& contact) {
  emit_directional_particles(RawPosition{contact.x, contact.y, contact.z}.packed(), contact.particle_class,
                             contact.amount, contact.owner_payload, 1, contact.tag, contact.remote,
                             contact.context.with_wave_clock(contact.wave_clock));
}

// The parameters come in the order x, z, y, while a raw position is built as x, y, z; both are
// 16-bit words, so a mix-up can compile. Kinds above 6 are skipped quietly, unlike the meteor
// emitter, which stops on an unknown kind.
void WorldFx::emit_whole_body_water_entry_burst_raw(std::uint16_t x, std::uint16_t z, std::int16_t y,
                                                    std::uint8_t water_kind, std::uint32_t owner_payload) {
  if (water_kind >= WATER_ENTRY_CLASSES.size()) return;
  // Four particles at full density and at least one, all taking their directions from the table at
  // the current cursor.
  const auto count = static_cast<std::uint32_t>(scaled_count(density_factor, 4));
  materialize_particle_burst(directional_surface_response_burst(
      world_point(RawPosition{x, y, z}), WATER_ENTRY_CLASSES[water_kind], 1, owner_payload, direction_cursor, count));
}

void WorldFx::emit_intro2_meteor_ground_raw(std::uint64_t position, std::uint32_t owner_payload,
                                            std::uint8_t ground_kind, std::uint32_t amount) {
  // Checked before the lookup, since an index of 13 or more would read past the end of the table.
  if (ground_kind >= METEOR_GROUND_CLASSES.size()) {
    qel_core::fatal_stop(fmt::format("meteor ground kind {} outside 0..12", ground_kind));
  }
  emit_fun_00440dc0_raw(position, METEOR_GROUND_CLASSES[ground_kind], amount, owner_payload, 0);
}

// --- single particles ------------------------------------------------------------

Birth WorldFx::emit_lethal_split_particle_raw(std::uint8_t particle_class, std::uint64_t position,
                                              std::uint64_t velocity, std::uint32_t owner_payload) {
  auto v = unpack_velocity(velocity);
  return materialize_particle_spawn_with_birth_context(
      world_point(position), class_spawn_record(particle_class, v, 1, owner_payload), BirthContext::none());
}

// Differs from the split particle above in its fixed class 45 and in taking a remote mark.
Birth WorldFx::emit_shark_bite_particle_raw(std::uint64_t position, std::uint64_t velocity, std::uint32_t owner_payload,
                                            std::uint8_t remote) {
  auto v = unpack_velocity(velocity);
  SpawnRecord spawn = class_spawn_record(45, v, 1, owner_payload);
  spawn.remote = remote;
  return materialize_particle_spawn_with_birth_context(world_point(position), spawn, BirthContext::none());
}

Birth WorldFx::emit_alien_hive_particle_raw(std::uint64_t position, std::uint32_t owner_payload) {
  // Three draws: a direction around the circle, a sideways strength of 0 to 1599 and a rise of 750
  // to 1261. The strength scales sine and cosine alike, so the sideways speed does not favour a
  // direction.
  const auto [s1, s2, s3] = random.next3();
  const auto w = static_cast<std::uint16_t>(s1 >> 16);
  const auto m = static_cast<std::int32_t>((s2 >> 16) % 1600);
  std::array<std::int32_t, 3> v{floor_shr(fm::sin16(w) * m, 16), static_cast<std::int32_t>((s3 >> 16) & 0x1FF) + 750,
                                floor_shr(fm::cos16(w) * m, 16)};
  return materialize_particle_spawn_with_birth_context(
      world_point(position), class_spawn_record(5, v, 1, owner_payload), BirthContext::none());
}

Birth WorldFx::emit_player_low_hull_smoke_raw(std::uint64_t position, std::int32_t sideways_x, std::int32_t sideways_z,
                                              std::uint32_t owner_payload, bool water_present,
                                              std::int16_t water_height) {
  const RawPosition at = RawPosition::from_packed(position);
  const auto [s1, s2] = random.next2();
  // The smoke drifts against the craft's sideways motion.
  const auto drift = [](std::int32_t term) {
    return static_cast<std::int32_t>(fm::floor_shr(std::int64_t{term} * 90, 31));
  };
  // The top 7 bits of a draw give 0 to 127, so less 64 the start is scattered from -64 to 63
  // around the drifted point.
  RawPosition origin{add_u16(at.x, static_cast<std::int32_t>(s1 >> 25) - drift(sideways_x) - 64), add_i16(at.y, 20),
                     add_u16(at.z, static_cast<std::int32_t>(s2 >> 25) - drift(sideways_z) - 64)};
  std::uint8_t particle_class = 20;
  std::array<std::int32_t, 3> velocity{0, 80, 0};
  // Compared with the raised start, 20 above the given position, and not with the position itself.
  // Under water the particle is class 42 and rises five times as fast. One more random number is
  // drawn on this path, so the draws that follow differ between wet and dry.
  if (water_present && water_height >= origin.y) {
    const std::uint32_t s3 = random.next();
    origin.x = add_u16(origin.x, static_cast<std::int32_t>(s3 >> 25) - 64);
    particle_class = 42;
    velocity = {0, 400, 0};
  }
  return materialize_particle_spawn_with_birth_context(
      world_point(origin), class_spawn_record(particle_class, velocity, 1, owner_payload), BirthContext::none());
}

void WorldFx::emit_player_surface_effect_raw(const PlayerSurfaceProbe& probe, std::int16_t water_height) {
  const RawPosition contact{probe.x, probe.y, probe.z};
  // Cuts a sum to 16 bits, wrapping, and widens it again with its sign.
  const auto word = [](std::int32_t v) { return std::int32_t{fm::wrap_cast<std::int16_t>(v)}; };
  // Water below the probe gives one ground particle and returns; water level with it or higher
  // goes on to the spray. The ground particle's velocity is relative to the craft, with the
  // craft's velocity brought to raw scale by the shift of 20.
  if (water_height < probe.y) {
    const std::array<std::int32_t, 3> velocity{
        word(std::int32_t{probe.vx} - (probe.craft_velocity[0] >> 20)),
        word(std::int32_t{probe.vy} - (probe.craft_velocity[1] >> 20)),
        word(std::int32_t{probe.vz} - (probe.craft_velocity[2] >> 20)),
    };
    // Filled in by hand and not from the class, so these values hold whatever class 19 has
    // elsewhere.
    const SpawnRecord spawn{.owner_tag = 1,
                            .owner_payload = probe.owner_payload,
                            .velocity = world_velocity(velocity),
                            .life = 170,
                            .radius = 20,
                            .word_a = 0x500,
                            .particle_class = 19,
                            .rate = 64,
                            .byte_c = 32};
    // Just a particle that was really born counts as a probe splash.
    if (materialize_particle_spawn_with_birth_context(world_point(contact), spawn, BirthContext::none())) {
      ++splash_counters[splash_counter::PROBES];
    }
    return;
  }
  // One particle for each 128 of amount, then scaled by density: 1280 gives 10 at full density.
  // The product is taken in 64 bits.
  const std::uint64_t n =
      std::max<std::int64_t>(1, (std::int64_t{probe.amount >> 7} * std::int64_t{density_factor}) >> 16);
  const auto& a = probe.axis_a;
  const auto& b = probe.axis_b;
  const auto& craft = probe.craft_velocity;
  for (std::uint64_t i = 0; i < n; ++i) {
    const auto [s1, s2, s3, s4] = random.next4();
    const auto w = static_cast<std::uint16_t>(s1 >> 16);
    const std::int32_t sin = fm::sin16(w);
    const std::int32_t cos = fm::cos16(w);
    const auto swing = [](std::int32_t axis, std::int32_t trig) {
      return fm::floor_shr(fm::wrap_mul(axis >> 20, trig), 15);
    };
    // Here the craft's velocity is shifted by 21, so half of it is taken off instead of all. Both
    // axes are swung by the sine in x and by the cosine in z, which spreads the spray in a ring,
    // and y gets a random -256 to 255.
    std::array<std::int32_t, 3> velocity{
        word(std::int32_t{probe.vx} - (craft[0] >> 21) + swing(b[0], sin) + swing(a[0], sin)),
        word(std::int32_t{probe.vy} - (craft[1] >> 21) - 256 + static_cast<std::int32_t>(s4 >> 23)),
        word(std::int32_t{probe.vz} - (craft[2] >> 21) + swing(a[2], cos) + swing(b[2], cos)),
    };
    // The spray starts 100 raw below the probe and up to 64 to each side, so it comes up from
    // under the contact point.
    const RawPosition origin{add_u16(probe.x, static_cast<std::int32_t>(s2 >> 25) - 64), add_i16(probe.y, -100),
                             add_u16(probe.z, static_cast<std::int32_t>(s3 >> 25) - 64)};
    const SpawnRecord spawn = class_spawn_record(44, velocity, 1, probe.owner_payload);
    if (!materialize_particle_spawn_with_birth_context(world_point(origin), spawn, BirthContext::none())) break;
  }
}

void WorldFx::emit_common_explosion_bundle_raw(std::uint64_t position, std::uint16_t spread) {
  const RawPosition at = RawPosition::from_packed(position);
  emit_direction_table_scatter_raw(position, {.owner_tag = 1,
                                              .count = BURST_COUNT,
                                              .speed = SCATTER_SPEED,
                                              .tag_present = 1,
                                              .spread = spread,
                                              .even_class = 30,
                                              .odd_class = 30});
  // Two numbers are drawn and just the second is used. Drawing one would shift the random sequence
  // for the four particles below and for later effects.
  const std::uint32_t s2 = random.next2()[1];
  // The rate runs from 0xC000 to 0x13FFF, about three quarters to five quarters of 0x10000, and
  // the sound sits 300 raw above the explosion.
  emitted_sounds.push_back(
      {EXPLOSION_SOUND, world_point(RawPosition{at.x, add_i16(at.y, 300), at.z}), (s2 >> 17) + 0xC000});
  for (std::size_t k = 0; k < BUNDLE_OFFSETS.size(); ++k) {
    const auto [s1, s2b, s3, s4] = random.next4();
    // The first follow-up particle is class 22 or 23, the other three are any of 22 to 29.
    const auto pick = static_cast<std::uint8_t>((s1 >> 16) & (k == 0 ? 1 : 7));
    const auto lane = [](std::uint32_t s) { return static_cast<std::int32_t>((s >> 16) & 63); };
    // The offsets form a square of four corners, 100 raw apart. x and y move 0 to 63 up from the
    // corner, while z is centred and moves -32 to 31.
    const RawPosition origin{add_u16(at.x, lane(s2b) + BUNDLE_OFFSETS[k][0]),
                             add_i16(at.y, lane(s3) + BUNDLE_OFFSETS[k][1]), add_u16(at.z, lane(s4) - 32)};
    std::array<std::int32_t, 3> velocity{0, 100, 0};
    SpawnRecord spawn = class_spawn_record(static_cast<std::uint8_t>(22 + pick), velocity, 1, 0);
    spawn.tag_present = 1;
    // The result is not checked, so one failed birth does not keep the remaining particles from
    // being tried.
    materialize_particle_spawn_with_birth_context(world_point(origin), spawn, BirthContext::none());
  }
}

// Shared by the two terminals below, which differ just in the tag. The scatter and the surface
// tail get the same tag and owner. Unlike the surface burst, this does not call send_scatter.
void WorldFx::emit_intro2_terminal(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                                   bool water_present, std::int16_t water_height, std::uint8_t tag) {
  emit_direction_table_scatter_raw(position, {.owner_tag = 1,
                                              .owner_payload = owner_payload,
                                              .count = BURST_COUNT,
                                              .speed = SCATTER_SPEED,
                                              .tag_present = 1,
                                              .tag = tag,
                                              .spread = spread,
                                              .even_class = 37,
                                              .odd_class = 37});
  emit_scatter_surface_sound_tail_raw(position, water_present, water_height, 1, owner_payload, 1, tag, 0);
}

void WorldFx::emit_intro2_type57_terminal_raw(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                                              bool water_present, std::int16_t water_height) {
  emit_intro2_terminal(position, owner_payload, spread, water_present, water_height, 57);
}

void WorldFx::emit_intro2_type10_terminal_raw(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                                              bool water_present, std::int16_t water_height) {
  emit_intro2_terminal(position, owner_payload, spread, water_present, water_height, 10);
}

// Removes the ring just when exactly one has this id. With two rings of the same id neither goes,
// and an unknown id changes nothing.
void WorldFx::remove_type60_exploding_ring(std::uint32_t ring_id) {
  const auto matches = [ring_id](const ExplodingRing& ring) { return ring.ring_id() == ring_id; };
  if (std::ranges::count_if(exploding_rings, matches) == 1) std::erase_if(exploding_rings, matches);
}

}  // namespace qel_game::world_fx
