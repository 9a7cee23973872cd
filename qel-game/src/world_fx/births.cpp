/*
 * Particle births are built and queued events turned into particles here. Each entry point fills a
 * SpawnRecord, by hand or from the class tables, and passes it to
 * materialize_particle_spawn_with_birth_context, which may refuse it, otherwise places it in the
 * pool and, for networked classes born locally, appends a record for the peer. A peer's record
 * comes back through replay_peer_particle_birth, which marks the particle remote so that it is not
 * sent again. Queued events wait in the shared events queue, which two passes drain: one for cargo
 * transfers, one for everything else. The BirthContext handed along decides whether a new particle
 * gets a water state.
 */
#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/shell_surface.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;
namespace pd = particle_descriptors;

// Beam particles of cargo transfers.
constexpr std::uint8_t CARGO_BEAM_CLASS = 51;

// Stops the game on an unknown class instead of reporting it, so a class number that comes from
// outside must be checked before it gets here.
const pd::ParticleClass& constructor_class(std::uint8_t particle_class) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  if (row == nullptr) qel_core::fatal_stop("static emitter class has a retail particle descriptor");
  return *row;
}

// Needs its own check because a class can have a row and still yield no frame; both must exist
// before a record can be filled.
pd::ParticleFrame constructor_frame(std::uint8_t particle_class) {
  const auto frame = pd::particle_frame(particle_class);
  if (!frame) qel_core::fatal_stop("retail particle class has an authored frame list");
  return *frame;
}

// What a class gives every particle built from it.
void fill_from_class(SpawnRecord& spawn, std::uint8_t particle_class, const pd::ParticleClass& row,
                     const pd::ParticleFrame& first) {
  // Sprite, light and scale come from the class's frame, the rest from its row. Owner, velocity,
  // offset and tag are left alone, so callers may set them before or after this call.
  spawn.sprite = first.sprite;
  spawn.life = row.life;
  spawn.radius = static_cast<std::uint16_t>(row.radius);
  spawn.light = static_cast<std::uint16_t>(first.light);
  spawn.scale = first.scale;
  spawn.word_a = row.word_a;
  spawn.particle_class = particle_class;
  spawn.rate = row.rate;
  spawn.byte_c = row.byte_c;
}

}  // namespace

// A peer's record may name a class this game cannot build (unlike its own
// data, which always can): such a record is dropped, not a reason to stop.
bool WorldFx::peer_class_known(std::uint8_t particle_class, std::string_view what) {
  // Tests the same two lookups that constructor_class and constructor_frame stop on, so a class
  // that passes here can go through class_spawn_record without ending the game.
  if (pd::find_class(particle_class) != nullptr && pd::particle_frame(particle_class)) return true;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Peer {} of particle class {} dropped: no such class here\n", what, particle_class);
  }
  return false;
}

// --- constructors ----------------------------------------------------------------

SpawnRecord class_spawn_record(std::uint8_t particle_class, std::array<std::int32_t, 3>& velocity_raw,
                               std::uint32_t owner_tag, std::uint32_t owner_payload) {
  // Both lookups run before velocity_raw is touched. The array belongs to the caller and is
  // changed in place: building two records from the same array adds the vertical bias twice.
  const pd::ParticleClass& row = constructor_class(particle_class);
  const pd::ParticleFrame first = constructor_frame(particle_class);
  // The bias has to go in before world_velocity converts the array, or the record would start
  // without it. The add wraps on overflow.
  velocity_raw[1] = fm::wrap_add(velocity_raw[1], std::int32_t{row.vy_bias});
  SpawnRecord spawn{.owner_tag = owner_tag, .owner_payload = owner_payload, .velocity = world_velocity(velocity_raw)};
  fill_from_class(spawn, particle_class, row, first);
  return spawn;
}

// The caller's velocity_raw comes back with the class's vertical bias added, as in
// class_spawn_record.
ParticleBurst single_descriptor_particle_burst(const WorldPoint& origin, std::uint8_t particle_class,
                                               std::array<std::int32_t, 3>& velocity_raw, std::uint32_t owner_tag,
                                               std::uint32_t owner_payload) {
  return {{class_spawn_record(particle_class, velocity_raw, owner_tag, owner_payload)}, origin};
}

// Accepts classes 12 and 13, or a class in mode 1 whose motion and collision routines are both the
// mode-one ones; anything else stops the game. Unlike class_spawn_record it does not add vy_bias,
// so the velocity is used exactly as given.
SpawnRecord surface_response_particle(std::uint8_t particle_class, const std::array<std::int32_t, 3>& velocity_raw) {
  const pd::ParticleClass* row = pd::find_class(particle_class);
  const bool splash = row != nullptr && row->mode == 1 && row->motion == pd::routine::MODE_ONE_MOTION &&
                      row->collision == pd::routine::MODE_ONE_COLLISION;
  if (particle_class != 12 && particle_class != 13 && !splash) {
    qel_core::fatal_stop(
        fmt::format("particle class {} is not a retail surface-response class", std::uint32_t{particle_class}));
  }
  SpawnRecord spawn{.velocity = world_velocity(velocity_raw)};
  fill_from_class(spawn, particle_class, *pd::find_class(particle_class), constructor_frame(particle_class));
  return spawn;
}

ParticleBurst directional_surface_response_burst(const WorldPoint& origin, std::uint8_t particle_class,
                                                 std::uint32_t owner_tag, std::uint32_t owner_payload,
                                                 std::uint64_t& cursor, std::uint32_t count) {
  ParticleBurst burst{{}, origin};
  burst.records.reserve(count);
  // The cursor is the caller's and is passed by reference to step_direction for each record, so
  // bursts sharing a cursor depend on the order in which they are built.
  for (std::uint32_t i = 0; i < count; ++i) {
    const Direction& d = step_direction(cursor);
    // Sideways components are halved and the vertical one quartered, then made non-negative so
    // that no particle starts downwards. The shift floors before abs is taken, so the sign still
    // matters: 5 gives 1, but -5 gives -2 and then 2.
    SpawnRecord spawn = surface_response_particle(
        particle_class, {fm::floor_shr(std::int32_t{d[0]}, 1), std::abs(fm::floor_shr(std::int32_t{d[1]}, 2)),
                         fm::floor_shr(std::int32_t{d[2]}, 1)});
    spawn.owner_tag = owner_tag;
    spawn.owner_payload = owner_payload;
    burst.records.push_back(spawn);
  }
  return burst;
}

// --- births ----------------------------------------------------------------------

void initialize_particle_water_state(WorldParticle& particle, const BirthContext& context, std::int32_t wave_clock) {
  // Raw lengths hold 256 steps to a world unit, so a raw radius of 64 is 0.25.
  const float r = static_cast<float>(particle.radius_raw) / 256.0f;
  const float y = particle.position[1];
  std::optional<float> surface;
  switch (context.kind) {
    case BirthContext::Kind::FlatWater:
      surface = context.water_height;
      break;
    case BirthContext::Kind::Terrain: {
      // Leaving the switch without a surface means the particle counts as being in air; the same
      // happens below for a grid without sea and for dry land.
      if (context.terrain == nullptr) break;
      const auto& grid = *context.terrain;
      const auto sea_word = static_cast<std::int32_t>(grid.header_word());
      if (sea_word < NO_SEA_BELOW) break;
      const std::int32_t x_raw = fm::raw_from_world(particle.position[0]);
      const std::int32_t z_raw = fm::raw_from_world(particle.position[2]);
      const std::size_t cell = raw_cell_index(x_raw, z_raw);
      if (cell >= grid.cells.size()) qel_core::fatal_stop(fmt::format("terrain cell index {} outside the grid", cell));
      // The cell's first byte is read as signed and scaled by 32, giving -4096 to 4064, which fits
      // 16 bits. A byte of -4 becomes -128 raw, half a world unit below zero.
      const auto ground = static_cast<std::int16_t>(static_cast<std::int8_t>(grid.cells[cell][0]) * 32);
      const std::int16_t sea = grid.sea_level();
      if (ground >= sea) break;  // dry land
      // The wave height depends on position, clock, sea level and ground height, so a stale
      // wave_clock would judge the particle against the wrong surface. The raw result is divided
      // by 256 to compare with world heights.
      surface = static_cast<float>(qel_formats::terrain::wave_surface_raw(
                    fm::wrap_cast<std::uint16_t>(x_raw), fm::wrap_cast<std::uint16_t>(z_raw),
                    static_cast<std::uint32_t>(wave_clock), sea, ground)) /
                256.0f;
      break;
    }
    case BirthContext::Kind::Dry:
    case BirthContext::Kind::None:
      break;
  }
  std::uint8_t state = water_state::AIR;
  if (surface) {
    // Under means the whole particle is below the surface, air means it is wholly above, and
    // touching counts as crossing. With y 2.0 and radius 0.25, a surface at 2.25 is crossing, at
    // 2.5 under and at 1.5 air.
    if (*surface > y + r) {
      state = water_state::UNDER;
    } else if (!(y - r > *surface)) {
      state = water_state::CROSSING;
    }
  }
  particle.water_state = state;
  // Current and previous state start equal, so a particle born in water does not look as if it had
  // just entered it.
  particle.previous_water_state = state;
  particle.water_ready = 1;
}

Birth WorldFx::materialize_particle_spawn_with_birth_context(const WorldPoint& origin, const SpawnRecord& spawn,
                                                             const BirthContext& context) {
  const pd::ParticleClass* row = pd::find_class(spawn.particle_class);
  // A record without life is refused before it can take a slot. Refusals return nullopt, and
  // callers must expect that as a normal outcome.
  if (spawn.life == 0) return std::nullopt;
  if (suppress_networked_births != 0 && row != nullptr && row->networked()) return std::nullopt;
  // Usable lists run from 1 to LIST_COUNT - 1. This also guards the row dereferences below,
  // including the one in append_birth_send.
  if (row == nullptr || row->list < 1 || row->list >= LIST_COUNT) return std::nullopt;
  // A full pool turns most of a blast's particles away: the slot is known
  // before the particle is built.
  const auto slot = pool.slot_for(row->list);
  if (!slot) return std::nullopt;

  WorldParticle p;
  p.owner = {spawn.owner_tag, spawn.owner_payload, spawn.attachment_tag, spawn.attachment_owner_id};
  // The horizontal axes wrap around the world after the offset is added; height does not.
  p.position = {wrap_world(origin[0] + spawn.offset[0]), origin[1] + spawn.offset[1],
                wrap_world(origin[2] + spawn.offset[2])};
  // Starting with both positions equal keeps the birth itself from counting as movement.
  p.previous_position = p.position;
  p.velocity = spawn.velocity;
  p.spawn_bytes = {spawn.tag_present, spawn.tag};
  p.sprite = spawn.sprite;
  p.spawn_word = spawn.spawn_word;
  p.spawn_half = spawn.spawn_half;
  p.life = spawn.life;
  p.radius_raw = spawn.radius;
  p.frame_size = spawn.light;
  p.frame_scale = spawn.scale;
  p.class_word = spawn.word_a;
  p.remote = spawn.remote;
  p.particle_class = spawn.particle_class;
  p.frame_rate = spawn.rate;
  p.class_byte = spawn.byte_c;
  // With Kind::None the water fields keep their defaults and water_ready is not set here.
  // Kind::Dry does run the initializer and marks the particle ready, in air.
  if (context.kind != BirthContext::Kind::None) initialize_particle_water_state(p, context, context.wave_clock);

  pool.place(*slot, p, row->list);
  // Only particles with remote 0 are reported. Without that test, a birth replayed from the peer
  // would be sent straight back.
  if (row->networked() && p.remote == 0) append_birth_send(p);
  return slot;
}

void WorldFx::append_birth_send(const WorldParticle& p) {
  // Without a send list the particle still lives locally and nothing is recorded.
  if (!network_sends) return;
  const pd::ParticleClass& row = *pd::find_class(p.particle_class);
  const auto word = [](float v) { return static_cast<std::int16_t>(raw_word(v)); };
  // Both vertical biases are taken off because replay adds them again. With a y_bias of 10, raw
  // height 110 travels as 100 and is restored to 110. Wrapping arithmetic on both sides keeps this
  // exact even past the 16-bit limits. The tag is sent as 0 when the particle has none.
  network_sends->push_back(ParticleBirthSend{
      .owner_tag = p.owner.tag,
      .owner_payload = p.owner.id,
      .x = word(p.position[0]),
      .y = fm::wrap_sub(word(p.position[1]), row.y_bias),
      .z = word(p.position[2]),
      .vx = raw_velocity_word(p.velocity[0]),
      .vy = fm::wrap_sub(raw_velocity_word(p.velocity[1]), row.vy_bias),
      .vz = raw_velocity_word(p.velocity[2]),
      .particle_class = p.particle_class,
      .tag = p.spawn_bytes[0] != 0 ? p.spawn_bytes[1] : std::uint8_t{0},
  });
}

// Takes the velocity by value, so the class bias added on the way does not reach the caller's
// array. No water state is set up, and y_bias is not applied to the position.
Birth WorldFx::materialize_descriptor_particle_raw(std::uint64_t position, std::uint8_t particle_class,
                                                   std::array<std::int32_t, 3> velocity_raw, std::uint32_t owner_tag,
                                                   std::uint32_t owner_payload, std::uint8_t tag_present,
                                                   std::uint8_t tag, std::uint8_t remote) {
  SpawnRecord spawn = class_spawn_record(particle_class, velocity_raw, owner_tag, owner_payload);
  spawn.tag_present = tag_present;
  spawn.tag = tag;
  spawn.remote = remote;
  return materialize_particle_spawn_with_birth_context(world_point(position), spawn, BirthContext::none());
}

void WorldFx::materialize_particle_burst(const ParticleBurst& burst) {
  // Each record is tried on its own, so one refused birth does not stop those after it.
  for (const SpawnRecord& spawn : burst.records) {
    materialize_particle_spawn_with_birth_context(burst.origin, spawn, BirthContext::none());
  }
}

Birth WorldFx::materialize_descriptor_particle_request(const DescriptorRequest& request, const BirthContext& context,
                                                       std::int32_t wave_clock) {
  const pd::ParticleClass* row = pd::find_class(request.particle_class);
  // This check must come before class_spawn_record, which would stop the game on an unknown class.
  if (row == nullptr) return std::nullopt;
  // A networked class reaches this game from its peer as a birth record.
  if (request.remote == 1 && row->networked()) return std::nullopt;
  // Only the lowest bit counts: an owner word of 3 gives tag 1, and 2 gives 0. The request's tag
  // byte is kept only for owner tag 1, although tag_present is set either way.
  const std::uint32_t owner_tag = request.owner_word & 1;
  std::array<std::int32_t, 3> velocity{request.vx, request.vy, request.vz};
  SpawnRecord spawn = class_spawn_record(request.particle_class, velocity, owner_tag, request.owner_payload);
  spawn.tag_present = 1;
  spawn.tag = owner_tag == 1 ? static_cast<std::uint8_t>(request.tag_word) : std::uint8_t{0};
  spawn.remote = request.remote;
  // The height bias is added here and the velocity bias inside class_spawn_record, so a caller
  // must pass both values without bias.
  const RawPosition origin{request.x, fm::wrap_add(request.y, row->y_bias), request.z};
  return materialize_particle_spawn_with_birth_context(world_point(origin), spawn, context.with_wave_clock(wave_clock));
}

Birth WorldFx::materialize_common_hit_burst(const WorldPoint& hit, std::uint8_t remote, const BirthContext& context) {
  // Compares against the still sea level, without waves, unlike the water state set later. The
  // header word has 65536 steps to a unit, so 0x18000 reads as 1.5. A hit exactly at the surface
  // counts as under water, and one with no known surface does not.
  std::optional<float> surface;
  if (context.kind == BirthContext::Kind::FlatWater) {
    surface = context.water_height;
  } else if (context.kind == BirthContext::Kind::Terrain && context.terrain != nullptr) {
    surface = static_cast<float>(static_cast<std::int32_t>(context.terrain->header_word())) / 65536.0f;
  }
  const bool under_water = surface && *surface >= hit[1];
  // The two variants share these fields and set the rest by hand, so no frame list is needed; the
  // class must still have a row or the birth is refused.
  SpawnRecord spawn{.scale = 256, .remote = remote, .byte_c = 32};
  if (under_water) {
    spawn.sprite = 787;
    spawn.particle_class = 42;
    spawn.life = 64;
    spawn.radius = 80;
    spawn.velocity = {0.0f, world_velocity(400), 0.0f};
    spawn.word_a = 256;
    spawn.rate = 16;
  } else {
    spawn.sprite = 895;
    spawn.particle_class = 34;
    spawn.life = 80;
    spawn.radius = 20;
    spawn.velocity = {0.0f, world_velocity(80), 0.0f};
    spawn.word_a = 1024;
    spawn.rate = 32;
  }
  return materialize_particle_spawn_with_birth_context(hit, spawn, context);
}

Birth WorldFx::materialize_actor_surface_bubble_request(const BubbleRequest& request, const BirthContext& context,
                                                        std::int32_t wave_clock) {
  // The requested vertical velocity is widened to 32 bits before 400 is added, so the sum cannot
  // wrap in a narrower type.
  const SpawnRecord spawn{
      .owner_tag = 1,
      .owner_payload = request.owner_payload,
      .velocity = world_velocity({request.vx, std::int32_t{request.vy} + 400, request.vz}),
      .tag_present = 1,
      .tag = request.tag,
      .sprite = 787,
      .life = 64,
      .radius = 80,
      .scale = 256,
      .word_a = 256,
      .remote = request.remote,
      .particle_class = 16,
      .rate = 16,
      .byte_c = 32,
  };
  return materialize_particle_spawn_with_birth_context(world_point(RawPosition{request.x, request.y, request.z}), spawn,
                                                       context.with_wave_clock(wave_clock));
}

Birth WorldFx::replay_peer_particle_birth(const ParticleBirthSend& record, const BirthContext& context) {
  // Has to come first, since class_spawn_record would let a bad peer record stop the game.
  if (!peer_class_known(record.particle_class, "birth")) return std::nullopt;
  std::array<std::int32_t, 3> velocity{record.vx, record.vy, record.vz};
  SpawnRecord spawn = class_spawn_record(record.particle_class, velocity, record.owner_tag, record.owner_payload);
  spawn.tag_present = 1;
  spawn.tag = record.tag;
  // Marking it remote keeps the materializer from appending another send for this birth.
  spawn.remote = 1;
  const std::int16_t y_bias = pd::find_class(record.particle_class)->y_bias;
  // Horizontal words travel as signed 16-bit values, and the unsigned cast restores them: raw
  // 40000 arrives as -25536 and becomes 40000 again. Height stays signed and gets back the bias
  // that append_birth_send removed.
  const RawPosition origin{static_cast<std::uint16_t>(record.x), fm::wrap_add(record.y, y_bias),
                           static_cast<std::uint16_t>(record.z)};
  return materialize_particle_spawn_with_birth_context(world_point(origin), spawn, context);
}

// --- pending events ----------------------------------------------------------------

void WorldFx::process_pending_with_birth_context(const BirthContext& context) { take_pending_events(context, false); }

// The other kinds of event go back into the queue and wait for process_pending_with_birth_context.
void WorldFx::process_deferred_cargo_transfers(const BirthContext& context) { take_pending_events(context, true); }

void WorldFx::take_pending_events(const BirthContext& context, bool cargo_transfers) {
  // The count is fixed at the start because skipped events are pushed to the back, and a loop
  // until empty would never finish. With burst A, cargo B and burst C queued, the ordinary pass
  // handles A and C and leaves B; skipped events keep their relative order.
  const std::size_t n = events.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (events.empty()) qel_core::fatal_stop("pending event count");
    // The event is moved out before pop_front destroys its slot, and can then be pushed back whole
    // if this pass does not handle it.
    WorldEvent event = std::move(events.front());
    events.pop_front();
    if (const auto* transfer = std::get_if<CargoTransferEvent>(&event)) {
      if (cargo_transfers) {
        materialize_cargo_transfer(*transfer, context);
      } else {
        events.push_back(std::move(event));
      }
      continue;
    }
    if (cargo_transfers) {
      events.push_back(std::move(event));
      continue;
    }
    // Cargo transfers have already been dealt with above, so their handler is empty and is there
    // only because the visitor must cover each alternative.
    std::visit(qel_core::Overloaded{
                   [&](const ParticleBurst& burst) {
                     // Passes on the context of this pass, so queued bursts can get a water state;
                     // materialize_particle_burst always uses none.
                     for (const SpawnRecord& spawn : burst.records) {
                       materialize_particle_spawn_with_birth_context(burst.origin, spawn, context);
                     }
                   },
                   [&](const PositionalSoundEvent& sound) {
                     emitted_sounds.push_back({sound.sound_id, sound.position, sound.rate});
                   },
                   [&](const MeteorImpactEvent& impact) { materialize_meteor_impact(impact, context); },
                   [](const CargoTransferEvent&) {},
               },
               event);
  }
}

void WorldFx::materialize_cargo_transfer(const CargoTransferEvent& transfer, const BirthContext& context) {
  std::array<std::int32_t, 3> still{};
  SpawnRecord spawn = class_spawn_record(CARGO_BEAM_CLASS, still, 1, static_cast<std::uint32_t>(transfer.packed));
  spawn.tag_present = 1;
  spawn.tag = transfer.tag;
  // The packed word holds the owner payload in bits 0 to 31, x in 32 to 47 and a signed height in
  // 48 to 63. For example, 0xFFF0012000000007 gives payload 7, x 288 and height -16. The z
  // coordinate travels separately.
  const RawPosition origin{static_cast<std::uint16_t>(transfer.packed >> 32),
                           static_cast<std::int16_t>(static_cast<std::uint16_t>(transfer.packed >> 48)),
                           transfer.z_raw};
  materialize_particle_spawn_with_birth_context(world_point(origin), spawn, context);
}

void WorldFx::materialize_meteor_impact(const MeteorImpactEvent& impact, const BirthContext& context) {
  // The owner tag is the low half of the packed owner and the payload the high half.
  const auto owner_tag = static_cast<std::uint32_t>(impact.owner);
  const auto owner_payload = static_cast<std::uint32_t>(impact.owner >> 32);
  // The density factor is a fraction of 65536: 65536 gives 10 particles, 32768 gives 5, and values
  // too small for one still give 1. Widening to 64 bits keeps the product from overflowing.
  const std::uint64_t count = std::max<std::uint64_t>(1, (std::uint64_t{density_factor} * 10) >> 16);
  for (std::uint64_t k = 0; k < count; ++k) {
    // The modulo lets a burst run past the end of the direction table and continue from its start.
    const Direction& d = DIRECTIONS[(impact.direction_start + k) % DIRECTION_COUNT];
    // Offsets are divided by the sum of the absolute components, so a component of 64 with a sum
    // of 128 gives raw 128, or 0.5 units. A direction of all zeros would divide by zero, hence the
    // test in the lambda.
    const std::int32_t t = std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]);
    // Raw offsets (integer division) converted to world units.
    const auto offset = [t](std::int16_t v) {
      return t == 0 ? 0.0f : static_cast<float>(std::int32_t{v} * 256 / t) / 256.0f;
    };
    const SpawnRecord spawn{
        .owner_tag = owner_tag,
        .owner_payload = owner_payload,
        .offset = {offset(d[0]), offset(d[1]), offset(d[1])},  // the z offset repeats the y component
        .velocity = world_velocity({fm::floor_shr(std::int32_t{d[0]}, 1), fm::floor_shr(std::int32_t{d[1]}, 1),
                                    fm::floor_shr(std::int32_t{d[2]}, 1)}),
        .sprite = 699,
        .life = 60,
        .radius = 20,
        .scale = 256,
        .word_a = 0x500,
        .particle_class = 16,
        .rate = 32,
        .byte_c = 32,
    };
    // The records differ only in direction, so whatever refused one, such as a full pool, would
    // refuse the rest as well. The particle after the loop is still tried.
    if (!materialize_particle_spawn_with_birth_context(impact.origin, spawn, context)) break;
  }
  const SpawnRecord surface{
      .owner_tag = owner_tag,
      .owner_payload = owner_payload,
      .velocity = {0.0f, world_velocity(500), 0.0f},
      .sprite = 873,
      .life = 54,
      .radius = 200,
      .light = 600,
      .scale = 256,
      .word_a = 0xF00,
      .particle_class = 18,
      .rate = 16,
  };
  materialize_particle_spawn_with_birth_context(impact.origin, surface, context);
}

// --- cargo transfers ---------------------------------------------------------------

std::size_t WorldFx::queue_cargo_transfer_particle(float x, float y, float z, std::uint32_t owner_payload) {
  // The beam is queued as a plain burst, not as a CargoTransferEvent, so
  // process_pending_with_birth_context gives birth to it and the cargo pass skips it.
  const SpawnRecord beam{
      .owner_tag = 1,
      .owner_payload = owner_payload,
      .sprite = 794,
      .life = 31,
      .radius = 20,
      .scale = 256,
      .word_a = 0x800,
      .particle_class = CARGO_BEAM_CLASS,
      .rate = 16,
  };
  events.emplace_back(ParticleBurst{{beam}, {x, y, z}});
  // Returns the queue length including the new event, not a particle slot; the birth can still be
  // refused later.
  return events.size();
}

}  // namespace qel_game::world_fx
