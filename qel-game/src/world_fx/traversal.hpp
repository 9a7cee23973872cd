#pragma once

// The particle traversal: once per gameplay frame, after the destroyed
// entities are gone, every one of the 200 slots is stepped in slot order
// (moved, aged, tested for hits), each step's outcome becomes work for the
// host (entity impacts, flare damage, static burns, attached blobs, bomb
// blasts), the bombs whose release waited for the pass explode, and the
// particles requested during the frame are born at the end, so that they
// first move in the next pass. The host is a compile-time interface: each
// host gets its own copy of the pass, without a virtual call per particle.

#include <fmt/format.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/actors/frame_time.hpp"
#include "qel_game/world_fx/particle_descriptors.hpp"
#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/attached_update.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"
#include "qel_game/world_fx/traversal_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::world_fx {

// --- what the pass hands the host --------------------------------------------------

// The host's damage answers mean "nothing blocked" with this value.
inline constexpr std::uint32_t NO_BLOCK = 17;

// A flare burning an entity it touched.
struct FlareDamageRequest {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t target = 0;
  std::uint8_t damage = 0;     // the particle's damage byte when it carries one, else 0
  std::uint16_t duration = 0;  // the frame's µs / 4
  friend constexpr bool operator==(const FlareDamageRequest&, const FlareDamageRequest&) = default;
};

// A bomb's blast on the world around it.
struct ParticleWorldRadial {
  std::uint64_t origin_raw = 0;  // packed raw position
  radial_damage::RadialDamageTemplate radial{};
  friend constexpr bool operator==(const ParticleWorldRadial&, const ParticleWorldRadial&) = default;
};

// An infecting bomb's spread: class bit 0 for class 77, 1 for class 78.
struct InfectionRadialRequest {
  RawPosition position{};
  std::uint8_t class_bit = 0;
  friend constexpr bool operator==(const InfectionRadialRequest&, const InfectionRadialRequest&) = default;
};

// A bullet trail set down on the ground: raw x | raw y << 16, and raw z.
struct FireballGroundRequest {
  std::uint32_t word = 0;
  std::uint16_t half = 0;
  friend constexpr bool operator==(const FireballGroundRequest&, const FireballGroundRequest&) = default;
};

// The terrain handler's answer to a static tile impact.
struct StaticTileAnswer {
  static constexpr std::uint32_t BURN = 2;
  static constexpr std::uint32_t UNREACHABLE = 5;
  std::uint32_t tag = 9;
  std::uint16_t burn_kind = 0;  // BURN: the cell whose object burns
  friend constexpr bool operator==(const StaticTileAnswer&, const StaticTileAnswer&) = default;
};
// The terrain handler took a fireball ground request.
inline constexpr std::uint32_t FIREBALL_ACCEPTED = 9;

// --- what the pass reports -----------------------------------------------------------

struct FlareDamageBlocked {
  std::uint64_t physical_slot = 0;
  FlareDamageRequest request{};
  std::uint32_t reason = 0;
  friend constexpr bool operator==(const FlareDamageBlocked&, const FlareDamageBlocked&) = default;
};

struct InfectionRadialHeld {
  std::uint8_t particle_class = 0;
  WorldPoint position{};
  friend constexpr bool operator==(const InfectionRadialHeld&, const InfectionRadialHeld&) = default;
};

// Everything a pass did or the host declined, for the main loop to log and consume.
struct ParticleTraversalReport {
  std::vector<FlareDamageBlocked> flare_damage_blocked{};
  std::vector<ParticleWorldRadial> world_radials_held{};      // hosts that keep blasts for later
  std::vector<InfectionRadialHeld> infection_radials_held{};  // likewise
  std::vector<AttachedDamageDelivery> attached_damage_deliveries{};
  std::vector<AttachedParticleUpdateDiagnostic> attached_diagnostics{};
  std::vector<ParticleEntityImpact> entity_impacts{};
  std::vector<PrimaryImpact> primary_impacts{};
  std::vector<PrimaryImpact> sweep_static_impacts{};
  std::vector<Class87StaticTileImpact> class87_static_impacts;
  // Every terrain write of the frame, published or not (during the pass:
  // those not yet published).
  std::vector<PendingCellChange> terrain_writes{};
  std::vector<FireballGroundRequest> fireball_requests_held{};
  // Every list emptied; their room stays.
  void clear();
  friend bool operator==(const ParticleTraversalReport&, const ParticleTraversalReport&) = default;
};

// One line per item, for logs and for comparing runs.
std::string dump(const ParticleTraversalReport& report);

// --- what one slot step gives ------------------------------------------------------

struct ContinueOutcome {
  friend constexpr bool operator==(const ContinueOutcome&, const ContinueOutcome&) = default;
};
struct RemoveOutcome {
  friend constexpr bool operator==(const RemoveOutcome&, const RemoveOutcome&) = default;
};
// An attached blob waiting for its owner.
struct AttachedOwnerOutcome {
  friend constexpr bool operator==(const AttachedOwnerOutcome&, const AttachedOwnerOutcome&) = default;
};
struct EntityImpactOutcome {
  ParticleEntityImpact impact{};
  std::uint8_t hit_sound = 0;
  friend constexpr bool operator==(const EntityImpactOutcome&, const EntityImpactOutcome&) = default;
};
struct StaticBombHitOutcome {
  WorldPoint position{};
  friend constexpr bool operator==(const StaticBombHitOutcome&, const StaticBombHitOutcome&) = default;
};

struct ParticleUpdateOutcome {
  std::variant<ContinueOutcome, RemoveOutcome, AttachedOwnerOutcome, StaticTileImpact, EntityImpactOutcome,
               FireballGroundRequest, FlareDamageRequest, StaticBombHitOutcome>
      value;
  friend constexpr bool operator==(const ParticleUpdateOutcome&, const ParticleUpdateOutcome&) = default;
};

// --- the host ---------------------------------------------------------------------------

// What the pass needs of the world outside the world effects. Answers of the
// wrong kind are the host's to stop on; the entity requests refresh the
// host's snapshot of the entities.
template <class Host>
concept ParticleTraversalHost = requires(Host& host, WorldFx& fx, const ParticleEntityImpact& impact,
                                         const FlareDamageRequest& flare, const ParticleWorldRadial& radial,
                                         const InfectionRadialRequest& infection,
                                         const AttachedParticleDamageRequest& damage,
                                         const CachedAttachedOwnerRequest& cascade, const StaticTileImpact& tile,
                                         const FireballGroundRequest& fireball,
                                         std::span<const PendingCellChange> writes, std::uint32_t owner_id,
                                         std::uint8_t age_byte) {
  { host.context() } -> std::same_as<ParticleTraversalContext>;
  { host.resource_cache() } -> std::same_as<resource_cache::ResourceCache&>;
  // The first usable anchor of the entity `owner_id` in the host's list, if any.
  { host.usable_anchor(owner_id) } -> std::same_as<const AttachmentAnchor*>;
  host.impact(fx, impact);
  // The block reason, NO_BLOCK when the damage went through.
  { host.flare_damage(fx, flare) } -> std::same_as<std::uint32_t>;
  // False: the host keeps no world to blast, and the pass reports the blast.
  { host.world_radial(fx, radial) } -> std::same_as<bool>;
  { host.infection_radial(fx, infection) } -> std::same_as<bool>;
  { host.attached_follow(fx, owner_id, age_byte) } -> std::same_as<AttachedFollowState>;
  { host.attached_damage(fx, damage) } -> std::same_as<AttachedDamageResult>;
  { host.attached_cascade_owner(fx, cascade) } -> std::same_as<CascadeOwnerResult>;
  { host.static_tile_impact(fx, tile) } -> std::same_as<StaticTileAnswer>;
  { host.fireball_ground(fx, fireball) } -> std::same_as<std::uint32_t>;
  // True when the infection pass consumed the writes.
  { host.publish_terrain_writes(fx, writes) } -> std::same_as<bool>;
};

// --- the pass ------------------------------------------------------------------------

namespace traversal_detail {

inline constexpr std::uint16_t BOMB_SOUND = 90;
inline constexpr std::uint16_t BOMB_HIT_SOUND = 62;

// A sound of the pass, pitched up by one draw.
inline void emit_pass_sound(WorldFx& fx, std::uint16_t sound_id, const WorldPoint& position) {
  fx.emitted_sounds.push_back({sound_id, position, NORMAL_RATE + (fx.random.next() >> 19)});
}

// The blast of a bomb of class 4 or 54 around `p`.
radial_damage::RadialDamageTemplate bomb_radial(const WorldParticle& p);

// Sticks a blob (83, 84 or 86 for a hit of class 52, 68 or 85) onto the
// entity `target` where `p` hit it, relative to its anchor.
void stick_attached_blob(WorldFx& fx, const WorldParticle& p, std::uint32_t target, const AttachmentAnchor& anchor);

// The drip of blob class `particle_class` (53, 69 or 39).
std::uint8_t drip_class(std::uint8_t particle_class);

template <class Host>
void publish_terrain_writes(WorldFx& fx, Host& host, ParticleTraversalReport& report,
                            std::vector<PendingCellChange>& published) {
  if (report.terrain_writes.empty() || !host.publish_terrain_writes(fx, report.terrain_writes)) return;
  published.insert(published.end(), report.terrain_writes.begin(), report.terrain_writes.end());
  report.terrain_writes.clear();
}

// The bombs released while the pass ran explode now and leave their slots,
// first asked first.
template <class Host>
void drain_deferred_frees(WorldFx& fx, Host& host, std::uint32_t now, ParticleTraversalReport& report) {
  while (!fx.pool.deferred_frees.empty()) {
    const std::uint64_t slot = fx.pool.deferred_frees.front();
    fx.pool.deferred_frees.erase(fx.pool.deferred_frees.begin());
    if (const WorldParticle* live = fx.pool.live(slot)) {
      const WorldParticle bomb = *live;
      fx.run_fun_00441850(bomb, host, now, report);
    }
    fx.pool.release(slot);
  }
}

template <class Host>
void impact_entity(WorldFx& fx, SlotIndex slot, const EntityImpactOutcome& hit, std::uint32_t now, Host& host) {
  host.impact(fx, hit.impact);
  if (particle_uses_static_route_entity_hit(hit.impact.source_class) && fx.pool.live(slot) != nullptr) {
    const WorldParticle p = *fx.pool.live(slot);
    fx.materialize_common_hit_burst(p.position, p.remote, host.context().birth_context(now));
    const WorldParticle* still = fx.pool.live(slot);
    if (still != nullptr && still->remote == 0) {
      if (const AttachmentAnchor* anchor = host.usable_anchor(hit.impact.target)) {
        stick_attached_blob(fx, *still, hit.impact.target, *anchor);
      }
    }
  }
  if (hit.hit_sound != 0) emit_pass_sound(fx, BOMB_SOUND, hit.impact.position);
  free_combat_particle(fx, slot, host.context().birth_context(now));
}

template <class Host>
void update_attached_particle(WorldFx& fx, SlotIndex slot, std::uint32_t dt_us, std::uint32_t now, std::uint32_t delta,
                              Host& host, ParticleTraversalReport& report) {
  using Block = AttachedParticleUpdateBlock;
  const WorldParticle* live = fx.pool.live(slot);
  if (live == nullptr) return;
  WorldParticle p = *live;
  const particle_descriptors::ParticleClass* row = particle_descriptors::find_class(p.particle_class);
  if (row == nullptr) qel_core::fatal_stop("attached descriptor");
  bool committed = false;
  const auto block = [&](const Block& reason) {
    fx.block_attached_update({.physical_slot = slot,
                              .particle_class = p.particle_class,
                              .owner_handle = {p.owner.attachment_tag, p.owner.attachment_owner_id},
                              .reason = reason,
                              .committed_prefix = committed},
                             now, host.resource_cache(), report);
  };
  const auto retire = [&] {
    if (fx.pool.live(slot) != nullptr) fx.pool.particles[slot]->state_a = 1;
  };

  if (p.owner.attachment_tag == 0) return block({Block::Kind::OwnerHandleUnavailable});
  const std::uint8_t age_byte = particle_age_byte(p);
  const AttachedFollowState state = host.attached_follow(fx, p.owner.attachment_owner_id, age_byte);
  if (state.tag == AttachedFollowState::OWNER_GONE) return retire();
  if (state.tag == AttachedFollowState::BLOCKED) return block(Block::from_tag(state.owner_handle));

  committed = true;
  if (state.follow == 1) {
    if (state.basis_kind == 2 && state.basis_flags != 0) return block({Block::Kind::BodyBasisUnavailable});
    apply_attached_owner_follow(p, state);
    store_particle(fx, slot, p);
    // A blob carried through its owner's body smokes now and then.
    if (state.basis_flags != 0 && ((fx.random.next() >> 16) * 2) < dt_us) {
      const ParticleTraversalContext context = host.context();
      if (context.terrain.terrain == nullptr) return block({Block::Kind::StaticSeaPlaneUnavailable});
      const RawPosition at = raw_point(p.position);
      const CurrentEmitter emitter = context.current_emitter.value_or(CurrentEmitter{});
      const DescriptorRequest smoke{
          .owner_word = emitter.tag,
          .owner_payload = emitter.payload,
          .tag_word = emitter.tag_word,
          .x = at.x,
          .y = at.y,
          .z = at.z,
          .remote = p.remote,
          .particle_class = at.y > context.terrain.terrain->sea_level() ? std::uint8_t{31} : std::uint8_t{42}};
      fx.materialize_descriptor_particle_request(smoke, context.birth_context(now), static_cast<std::int32_t>(now));
    }
  }

  if (fx.pool.live(slot) == nullptr) return;
  if (p.water_state == water_state::UNDER) retire();
  if ((state.damage_flags & 1) != 0) return block({Block::Kind::PreHealthBufferUnavailable});
  const bool whole_life = (state.damage_flags >> 32) >= 1;
  const std::uint16_t denominator = row->life;
  const auto numerator = static_cast<std::uint16_t>(whole_life ? denominator - age_byte : delta);
  if (state.admission == 2) return block({Block::Kind::CheckedDamageAdmissionUnavailable});
  const bool delivers = (state.admission & 1) != 0;
  const AttachedParticleDamageRequest request{
      .current_emitter = host.context().current_emitter,
      .target_handle = p.owner.attachment_tag == 1 ? p.owner.attachment_owner_id : state.owner_id,
      .packet_va = row->impact_data,
      .ratio_numerator = numerator,
      .ratio_denominator = denominator};
  AttachedDamageResult result{};
  if (delivers) {
    result = host.attached_damage(fx, request);
    if (result.block) return block({Block::Kind::Damage, result.block});
    if (fx.pool.live(slot) == nullptr) return block({Block::Kind::PhysicalSlotFreedDuringDamage});
  }
  if (whole_life) fx.pool.particles[slot]->age = static_cast<float>(fx.pool.particles[slot]->life);
  const std::uint8_t aged = particle_age_byte(*fx.pool.live(slot));
  report.attached_damage_deliveries.push_back(
      {slot, request, result.word, static_cast<std::uint16_t>((256 - age_byte) / 4), p.particle_class, aged});

  // Every 16 ticks of age, one time in two, the blob drips.
  if (p.remote != 0) return;
  const auto before = static_cast<std::uint8_t>(aged - delta);
  if ((aged ^ before) < 16 || ((fx.random.next() >> 16) & 1) == 0) return;
  std::uint32_t owner_tag = p.owner.tag;
  std::uint32_t owner_id = p.owner.id;
  std::array<std::int32_t, 3> velocity{static_cast<std::int16_t>(state.velocity_xy),
                                       static_cast<std::int16_t>(state.velocity_xy >> 16),
                                       static_cast<std::int16_t>(state.velocity_z)};
  if (delivers) {
    if ((state.tag & 1) == 0) return block({Block::Kind::CachedOwnerAllocationUnavailable});
    const CascadeOwnerResult cascade = host.attached_cascade_owner(fx, {p.owner.tag, p.owner.id, state.owner_handle});
    if (const auto* refused = std::get_if<Block>(&cascade)) return block(*refused);
    const auto& owner = std::get<CachedAttachedOwner>(cascade);
    owner_tag = owner.owner_tag;
    owner_id = owner.owner_id;
    velocity = {owner.velocity_raw[0], owner.velocity_raw[1], owner.velocity_raw[2]};
  }
  const RawPosition at = raw_point(p.position);
  const DescriptorRequest drip{.owner_word = owner_tag,
                               .owner_payload = owner_id,
                               .x = at.x,
                               .y = at.y,
                               .z = at.z,
                               .vx = static_cast<std::int16_t>(velocity[0] / 2),
                               .vy = static_cast<std::int16_t>(velocity[1] < 0 ? velocity[1] : 0),
                               .vz = static_cast<std::int16_t>(velocity[2] / 2),
                               .remote = p.remote,
                               .particle_class = drip_class(p.particle_class)};
  fx.materialize_descriptor_particle_request(drip, host.context().birth_context(now), static_cast<std::int32_t>(now));
}

template <class Host>
void handle_outcome(WorldFx& fx, SlotIndex slot, const ParticleUpdateOutcome& outcome, std::uint32_t dt_us,
                    std::uint32_t now, std::uint32_t delta, Host& host, ParticleTraversalReport& report) {
  std::visit(
      qel_core::Overloaded{
          [](const ContinueOutcome&) {},
          [&](const RemoveOutcome&) { fx.pool.free(slot); },
          [&](const AttachedOwnerOutcome&) { update_attached_particle(fx, slot, dt_us, now, delta, host, report); },
          [&](const EntityImpactOutcome& hit) { impact_entity(fx, slot, hit, now, host); },
          [&](const FlareDamageRequest& flare) {
            const std::uint32_t reason = host.flare_damage(fx, flare);
            if (reason != NO_BLOCK) report.flare_damage_blocked.push_back({slot, flare, reason});
          },
          [&](const FireballGroundRequest& fireball) {
            if (host.fireball_ground(fx, fireball) != FIREBALL_ACCEPTED) {
              report.fireball_requests_held.push_back(fireball);
            }
          },
          [&](const StaticBombHitOutcome& bomb) {
            // The bomb explodes here and, since its release waits for the
            // pass, once more when the deferred releases are carried out.
            WorldPoint where = bomb.position;
            if (const WorldParticle* live = fx.pool.live(slot)) {
              const WorldParticle copy = *live;
              where = copy.position;
              fx.run_fun_00441850(copy, host, now, report);
            }
            emit_pass_sound(fx, BOMB_HIT_SOUND, where);
            fx.pool.free(slot);
          },
          [&](const StaticTileImpact& tile) {
            const StaticTileAnswer answer = host.static_tile_impact(fx, tile);
            if (answer.tag == StaticTileAnswer::BURN) {
              const auto burn =
                  static_terrain_burn::apply_immediate_static_burn(answer.burn_kind, host.resource_cache(), fx);
              if (!burn) {
                fmt::print(stderr, "Playing static burn callback blocked: {}\n",
                           static_terrain_burn::debug_text(burn.error()));
              }
            }
            // A burned kind-10 object hit again (UNREACHABLE) needs nothing
            // more than a burned one: the host has logged it, and stopping the
            // level over a second hit would be far worse than ignoring it.
            free_combat_particle(fx, slot, host.context().birth_context(now));
          },
      },
      outcome.value);
}

}  // namespace traversal_detail

// The pass of `WorldFx::update_with_traversal_host` into `report`, whose
// lists it empties first and fills in the room they have; `published` is room
// for the pass's published terrain writes (its content is of no account
// before or after).
template <class Host>
void update_with_traversal_host_into(WorldFx& fx, std::uint32_t dt_us, std::uint32_t now, Host& host,
                                     ParticleTraversalReport& report, std::vector<PendingCellChange>& published) {
  static_assert(ParticleTraversalHost<Host>);
  namespace detail = traversal_detail;
  dt_us = frame_time::clamp_frame_micros(dt_us);
  const std::uint32_t delta = fx.traversal_clock.started != 0 ? now - fx.traversal_clock.previous_now : 0;
  fx.traversal_clock = {1, now};
  fx.weather_fall_count = 0;
  report.clear();
  published.clear();
  fx.pool.defer_frees = true;
  for (SlotIndex slot = 0; slot < POOL_SIZE; ++slot) {
    const ParticleUpdateOutcome outcome = fx.advance_particle_slot(slot, dt_us, now, delta, host.context(), report);
    detail::publish_terrain_writes(fx, host, report, published);
    detail::handle_outcome(fx, slot, outcome, dt_us, now, delta, host, report);
    detail::drain_deferred_frees(fx, host, now, report);
    detail::publish_terrain_writes(fx, host, report, published);
  }
  fx.pool.defer_frees = false;
  fx.process_pending_with_birth_context(host.context().birth_context(now));
  published.insert(published.end(), report.terrain_writes.begin(), report.terrain_writes.end());
  report.terrain_writes.swap(published);
}

template <class Host>
ParticleTraversalReport WorldFx::update_with_traversal_host(std::uint32_t dt_us, std::uint32_t now, Host& host) {
  ParticleTraversalReport report{};
  std::vector<PendingCellChange> published{};
  update_with_traversal_host_into(*this, dt_us, now, host, report, published);
  return report;
}

template <class Host>
void WorldFx::run_fun_00441850(const WorldParticle& p, Host& host, std::uint32_t now, ParticleTraversalReport& report) {
  namespace detail = traversal_detail;
  detail::emit_pass_sound(*this, detail::BOMB_SOUND, p.position);
  const std::uint8_t bomb = p.particle_class;
  if (bomb == 4 || bomb == 54) {
    const ParticleWorldRadial blast{raw_point(p.position).packed(), detail::bomb_radial(p)};
    if (!host.world_radial(*this, blast)) report.world_radials_held.push_back(blast);
    const BirthContext birth = host.context().birth_context(now);
    if (bomb == 54) {
      emit_fun_00441850_class_54_410b0(*this, p.position, p.owner.tag, p.owner.id, p.spawn_bytes[0], p.spawn_bytes[1],
                                       p.remote, birth);
    } else {
      emit_fun_00441a50(*this, p.position, 1, 78, 77, p.remote, birth);
    }
  } else if (bomb == 77 || bomb == 78) {
    const InfectionRadialRequest spread{raw_point(p.position), static_cast<std::uint8_t>(bomb == 78 ? 1 : 0)};
    if (!host.infection_radial(*this, spread)) report.infection_radials_held.push_back({bomb, p.position});
    emit_fun_00441a50(*this, p.position, bomb == 77 ? 5 : 6, 39, 0, p.remote, host.context().birth_context(now));
  }
}

}  // namespace qel_game::world_fx
