/*
 * Plays what peers report into the local world, one function for each kind of event. The frame
 * lends each of them the stores it works on: entities, effects, level cache, damage paths and
 * burns. Sounds, particles and bursts run inside `without_sends`, because the same effect code
 * also fills the list that goes out to the peers. Damage, impacts and removals act on entities
 * found by id. What can't be carried out is mostly passed to `report_held`, while a body that no
 * longer exists is skipped by impacts and removals without a report.
 */
#include "qel_game/network_play/received_effects.hpp"

#include <fmt/format.h>

#include <cstdio>

#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/network/game.hpp"
#include "qel_game/network_play/held_reports.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::network_play {

namespace {

namespace ev = network::events::event;
namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;
using qel_formats::bytes::load_u16;
using qel_formats::bytes::load_u32;

constexpr std::uint32_t UNIT_GAIN = 0x10000;
constexpr std::uint32_t PEER_PARTICLE_OWNED = 1;
constexpr std::uint16_t NETWORK_DAMAGE_CHANNEL = 3;
constexpr std::int32_t LOWEST_SEA = -4095;
constexpr std::uint32_t BURST_SPEED = 8;  // the speed a scatter sends its particles at

// x takes bits 0 to 15, y 16 to 31 and z 32 to 47. The top 16 bits stay zero, and
// `apply_peer_burst` puts its spread there.
std::uint64_t packed(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

// Runs `effect` with the network-send list taken away, so that nothing a
// peer played here is sent back out.
template <class Effect>
decltype(auto) without_sends(world_fx::WorldFx& fx, Effect&& effect) {
  // The destructor puts the list back on every way out, an exception included, and after the
  // effect's result has been formed. While the effect runs `network_sends` is empty as an
  // optional, not an empty list, and whatever was stored there meanwhile is overwritten.
  struct Restore {
    world_fx::WorldFx& fx;
    std::optional<std::vector<world_fx::NetworkSend>> sends;
    ~Restore() { fx.network_sends = std::move(sends); }
  } restore{fx, std::exchange(fx.network_sends, std::nullopt)};
  return effect();
}

// The loaded level's sea: whether it has one, and its level.
std::pair<bool, std::int16_t> level_sea(resource_cache::ResourceCache& cache) {
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  if (terrain == nullptr) return {false, 0};
  // The level sits above the header word's low byte, and the signed shift keeps its sign.
  // 0xFFF00000 gives -4096, which is below the lowest sea and means none; -4095 still counts as a
  // sea.
  const std::int32_t level = static_cast<std::int32_t>(terrain->header_word()) >> 8;
  return {level >= LOWEST_SEA, static_cast<std::int16_t>(level)};
}

// Adds modulo 2^16, so an unsigned word can carry a negative jolt: raw 256 plus 0xFF00 gives 0.
std::int16_t add_raw(float value, std::uint16_t jolt) {
  const auto raw = static_cast<std::uint16_t>(raw_word(value));
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(raw + jolt));
}

}  // namespace

std::string debug_text(const StaticNetworkDestruction& outcome) {
  using K = StaticNetworkDestruction::Kind;
  switch (outcome.kind) {
    case K::Started:
      return "Started";
    case K::Duplicate:
      return "Duplicate";
    case K::NoObject:
      return "NoObject";
    case K::Burned:
      return "Burned";
    case K::UnsupportedKind:
      return fmt::format("UnsupportedKind({})", outcome.static_kind);
    case K::NullProgram:
      return fmt::format("NullProgram({})", outcome.static_kind);
  }
  // Reached for a kind that no case names.
  return "?";
}

void apply_peer_sound(NetworkWorldFrame& frame, const ev::PeerSound& sound) {
  // The gain is not passed on: a word other than the unit is reported, and the cue is still queued
  // at its rate.
  if (sound.gain != UNIT_GAIN) report_held(fmt::format("a sound's gain word ({:#x})", sound.gain));
  const auto& p = sound.position;
  if (qel_core::verbose()) fmt::print(stderr, "Network: a peer's cue {} at [{}, {}, {}]\n", sound.sound, p[0], p[1], p[2]);
  without_sends(frame.effects, [&] {
    return frame.effects.queue_networked_positional_sound_raw_at_rate(sound.sound, packed(p[0], p[1], p[2]),
                                                                      sound.rate);
  });
}

void apply_peer_particle(const network::game::NetworkGame& game, NetworkWorldFrame& frame,
                         const ev::PeerParticle& particle) {
  // The offsets mirror the ones `send_local_events` writes: six signed words of position and
  // velocity, the owner's handle at 12, the class at 16 and the tag at 18. Both sides have to
  // change together.
  const std::uint8_t* b = particle.bytes.data();
  const auto word = [b](std::size_t at) { return static_cast<std::int16_t>(load_u16(b + at)); };
  // The peer's handle becomes a local entity id. An unknown handle does not stop the particle; it
  // is born with owner tag 0.
  const std::optional<std::uint32_t> owner = game.handles.look_up(load_u32(b + 12));
  const world_fx::ParticleBirthSend record{
      .owner_tag = owner ? PEER_PARTICLE_OWNED : 0,
      .owner_payload = owner.value_or(0),
      .x = word(0),
      .y = word(2),
      .z = word(4),
      .vx = word(6),
      .vy = word(8),
      .vz = word(10),
      .particle_class = b[16],
      .tag = b[18],
  };
  // The whole word is checked, since the record above holds just its low byte: class 0x0103 would
  // otherwise be replayed as class 3.
  const auto particle_class = load_u16(b + 16);
  world_fx::Birth birth;
  if (particle_class < particle_descriptors::CLASS_COUNT) {
    const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
    const auto clock = static_cast<std::int32_t>(frame.run_clock);
    const world_fx::BirthContext context =
        terrain != nullptr ? world_fx::BirthContext::over_terrain(*terrain, clock) : world_fx::BirthContext::none();
    birth = without_sends(frame.effects, [&] { return frame.effects.replay_peer_particle_birth(record, context); });
  }
  // One report covers both failures: a class out of range, which is never replayed, and a replay
  // that gave no birth.
  if (!birth) report_held(fmt::format("a peer's class-{} particle", particle_class));
}

void apply_peer_burst(NetworkWorldFrame& frame, const ev::PeerBurst& burst) {
  std::array<std::uint16_t, 6> w{};
  // Word 0 holds the two classes, 1 to 3 the position, 4 the count and 5 the spread, in the order
  // `send_local_events` fills them.
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = load_u16(burst.bytes.data() + 2 * i);
  if (qel_core::verbose()) fmt::print(stderr, "Network: a peer's burst [{}]\n", fmt::join(w, ", "));
  const std::uint64_t at = packed(w[1], w[2], w[3]);
  const auto even_class = static_cast<std::uint8_t>(w[0]);
  const auto odd_class = static_cast<std::uint8_t>(w[0] >> 8);
  // Both classes must be known before anything is emitted, so a burst is played whole or not at
  // all.
  if (!world_fx::WorldFx::peer_class_known(even_class, "burst") ||
      !world_fx::WorldFx::peer_class_known(odd_class, "burst")) {
    report_held(fmt::format("a peer's burst of classes {} and {}", even_class, odd_class));
    return;
  }
  const auto [sea, sea_level] = level_sea(frame.cache);
  // The scatter takes the spread twice, in the position's top 16 bits and as a field; the sound
  // tail gets the bare position. Both calls share one guard, so neither reaches the send list.
  without_sends(frame.effects, [&] {
    (void)frame.effects.emit_direction_table_scatter_raw(at | std::uint64_t{w[5]} << 48,
                                                         {.count = w[4],
                                                          .speed = BURST_SPEED,
                                                          .spread = w[5],
                                                          .even_class = even_class,
                                                          .odd_class = odd_class});
    frame.effects.emit_scatter_surface_sound_tail_raw(at, sea, sea_level, 0, 0, 0, 0, 0);
    return 0;
  });
}

void apply_peer_damage(NetworkWorldFrame& frame, const ev::PeerDamage& damage) {
  // One of the packet's two channels carries the peer's amount; the other stays at zero.
  const live_actor_checked_damage::LiveActorDamageRequest request{
      .packet = {.channels = {NETWORK_DAMAGE_CHANNEL, 0}, .amounts_raw = {damage.amount, 0}},
      .source_type = damage.attacker_type,
      .target_id = damage.entity_id,
  };
  entity::EntityManager& store = frame.entities;
  // The player has a damage path of its own and must be sorted out first, as the code below goes
  // through `apply_actor_damage`. Without damage paths in the frame the hit is reported and lost.
  if (store.player_id == damage.entity_id) {
    if (frame.damage == nullptr) {
      report_held("a peer's damage to the player (PlayerHullUnavailable)");
      return;
    }
    const attached_particle_damage::AttachedDamageResult result =
        frame.damage->paths.player_checked_damage(store, frame.effects, request);
    if (!result) report_held(fmt::format("a peer's damage to the player ({})", world_fx::debug_text(result.error())));
    return;
  }
  const entity::Entity* target = store.find_entity(damage.entity_id);
  // Copied before the damage is applied, so the messages below need no pointer into a store that
  // the damage may change. 0 stands for an entity that was not found.
  const std::uint32_t type = target != nullptr ? target->entity_type.value() : 0;
  // Stays as the outcome when the frame has no damage paths; otherwise the result or its error
  // replaces it.
  std::string outcome = "MutableOwnerUnavailable";
  bool taken = false;
  if (frame.damage != nullptr) {
    const attached_particle_damage::AttachedDamageResult result =
        attached_particle_damage::apply_actor_damage(*frame.damage, request);
    taken = result.has_value();
    outcome = result ? fmt::format("Ok({})", result->value_raw) : world_fx::debug_text(result.error());
  }
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: a peer's {} damage to owned Type{} {}: {}\n", damage.amount, type, damage.entity_id,
               outcome);
  }
  if (!taken) report_held(fmt::format("a peer's damage to an owned Type{}", type));
}

void apply_peer_impact(NetworkWorldFrame& frame, const ev::PeerImpact& impact) {
  const auto& j = impact.deltas;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Network: a peer's kind 10 on owned body {}: [{}]\n", impact.entity_id, fmt::join(j, ", "));
  }
  entity::Entity* body = frame.entities.find_entity(impact.entity_id);
  // The body may be gone by the time the record arrives; the jolt is then dropped without a
  // report.
  if (body == nullptr) return;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // Jolts are in 1/256 of a velocity unit, so velocity 1.0 (raw 256) with a jolt of 128 becomes
    // 1.5. The sum wraps at 16 bits and is not clamped.
    body->velocity[axis] = static_cast<float>(add_raw(body->velocity[axis], j[axis])) * (1.0f / 256.0f);
  }
  // Added as a 16-bit word so that the angle wraps round: 0xFFF0 plus 0x20 gives 0x0010.
  const auto heading = static_cast<std::uint16_t>(hover::heading_word_from_radians(body->heading) + j[3]);
  body->heading = hover::radians_from_heading_word(heading);
  // Pitch is the low half of `attitude` and roll the high half. Each is summed and cut on its own,
  // so no carry crosses over: 0x0001FFFF with a pitch jolt of 1 gives 0x00010000, the roll
  // unchanged.
  const auto pitch = static_cast<std::uint16_t>(body->attitude + j[4]);
  const auto roll = static_cast<std::uint16_t>((body->attitude >> 16) + j[5]);
  body->attitude = std::uint32_t{pitch} | std::uint32_t{roll} << 16;
}

std::optional<StaticNetworkDestruction> apply_peer_static_destroyed(NetworkWorldFrame& frame,
                                                                    const ev::PeerStaticDestroyed& destroyed) {
  using K = StaticNetworkDestruction::Kind;
  const qel_formats::terrain::TerrainGrid* terrain = frame.cache.level_terrain();
  // An empty result means no terrain is loaded; with one, each path gives an outcome.
  if (terrain == nullptr) return std::nullopt;
  const qel_formats::terrain::TerrainCell& cell = stb::grid_cell(*terrain, destroyed.cell);
  const std::uint8_t object = cell[1];
  const std::vector<qel_formats::anim_frames::AnimFrameRecord>* objects = stb::newest_object_records(frame.cache);
  StaticNetworkDestruction outcome;
  // Object 0 means the cell has none. The size check has to precede the table lookup below, as the
  // index comes from the terrain cell and the table from the cache.
  if (object == 0 || objects == nullptr || object >= objects->size()) {
    outcome = {K::NoObject};
  } else if ((cell[2] & stb::attribute_bit::BURNED) != 0) {
    outcome = {K::Burned};
  } else {
    const std::uint32_t kind = (*objects)[object].value;
    const std::optional<static_damage::AdmittedStaticRow> row = static_damage::admitted_static_catalog(kind);
    if (!row) {
      outcome = {K::UnsupportedKind, kind};
    } else if (row->program == 0) {
      outcome = {K::NullProgram, kind};
    } else {
      // `start_program` returning false is taken as a duplicate, which is an ordinary outcome and
      // not reported.
      outcome = {frame.burns.start_program(destroyed.cell, row->program) ? K::Started : K::Duplicate};
    }
  }
  if (qel_core::verbose()) {
    // The cell word holds the first coordinate in its low byte and the second above it: 0x0A05
    // prints as [5, 10].
    fmt::print(stderr, "Network: a peer's static program at [{}, {}]: {}\n", destroyed.cell & 0xFF,
               destroyed.cell >> 8, debug_text(outcome));
  }
  // Two outcomes are reported, a kind outside the catalog and a kind with a null program; the
  // others are left to the verbose line and the caller.
  if (outcome.kind == K::UnsupportedKind) {
    report_held(fmt::format("a peer's kind 6 for a static of kind {}, outside the admitted kinds", outcome.static_kind));
  } else if (outcome.kind == K::NullProgram) {
    report_held(fmt::format("a peer's kind 6 for a static of kind {}, whose program is null", outcome.static_kind));
  }
  return outcome;
}

void apply_power_up_removed(NetworkWorldFrame& frame, const ev::PowerUpRemoved& removed) {
  const entity::Entity* body = frame.entities.find_entity(removed.entity_id);
  if (body == nullptr) return;
  if (body->entity_type == entity::entity_type::POWER_UP) {
    // The destruction is queued, not carried out here. A body of another type is left as it is and
    // reported.
    frame.entities.queue_power_up_destroy(removed.entity_id);
  } else {
    report_held(fmt::format("a peer's removal of an owned Type{}", body->entity_type));
  }
}

}  // namespace qel_game::network_play
