/*
 * Turns the player's queued shots into lock requests, weapon bodies and particles.
 * `publish_player_shots` empties the queue, reads the sea level and drops the whole batch if the
 * muzzle origins are not usable. Otherwise ray shots arm the lock, shots with a kind become
 * entities queued for the scheduler, and shots of class 0 become particles, with a trail if asked
 * for. The last two paths share the helpers for speed, age-corrected origin and velocity, which
 * must run in that order because each speed feeds the later steps. A failure drops one shot and
 * the loop goes on.
 */
#include "qel_game/families/player_craft/shot_publication.hpp"

#include <fmt/core.h>

#include <fmt/ranges.h>

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/population/entity_weapon_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shot_publication {

namespace {

namespace fm = qel_formats::fixed_math;
using native_entity_weapons::EntityWeaponKind;
using player_shots::PendingPlayerShot;

constexpr std::uint8_t UNDERWATER_CLASS_BASE = 80;
// With the base of 80, this leaves room for variants 0 to 15.
constexpr std::uint8_t LAST_PARTICLE_CLASS = 95;
constexpr std::uint8_t RAY_SHOT_CLASS = 2;
constexpr std::uint8_t TRAIL_PARTICLE_CLASS = 1;
constexpr std::uint16_t TRAIL_SPRITE = 843;
// Class 3 (the heavy gun's shot) is not fired into the sea at all.
constexpr std::uint8_t SURFACE_ONLY_CLASS = 3;

std::string kind_text(const std::optional<EntityWeaponKind>& kind) {
  return kind ? fmt::format("Some({})", native_entity_weapons::debug_name(*kind)) : std::string("None");
}

// A launch warning: printed while the latch is clear, which it then sets.
void warn_latched(bool& latch, const std::string& line) {
  // All callers pass the same world latch and nothing here clears it, so the first message,
  // whatever its cause, silences the later ones until the latch is reset elsewhere.
  if (latch) return;
  latch = true;
  fmt::print(stderr, "{}\n", line);
}

// The coordinates are signed 16-bit fields at bits 0, 16 and 32; the top 16 bits are ignored.
RawPoint raw_point(std::uint64_t packed) {
  return {fm::wrap_cast<std::int16_t>(packed), fm::wrap_cast<std::int16_t>(packed >> 16),
          fm::wrap_cast<std::int16_t>(packed >> 32)};
}
std::uint64_t packed_point(const RawPoint& p) {
  // The unsigned 16-bit cast comes first, because widening a negative coordinate directly would
  // fill the higher fields with ones: -1 must go in as 0xFFFF.
  return std::uint64_t{static_cast<std::uint16_t>(p[0])} | std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32;
}

std::int32_t shot_q31(std::int32_t q31, std::int64_t v) {
  // The shift rounds down, so the largest positive factor falls just short: 0x7FFFFFFF times 2000
  // gives 1999, while -2^31 times 2000 gives -2000.
  return fm::wrap_cast<std::int32_t>(fm::floor_shr(std::int64_t{q31} * v, 31));
}

// The class a particle shot is launched as; none when it is not launched.
std::optional<std::uint8_t> launched_class(std::uint8_t particle_class, const std::optional<std::int16_t>& sea,
                                           std::int16_t height, bool& latch) {
  // Kind 16's class 50 launches like the other combat projectiles.
  if (!primary_weapon::fireable_particle_class(particle_class)) return std::nullopt;
  // With no sea level there is no under-water case, and the class passes unchanged.
  if (!sea) return particle_class;
  if (particle_class == SURFACE_ONLY_CLASS) {
    // The height must be strictly above the sea; a shot exactly at sea level is dropped.
    if (*sea < height) return particle_class;
    return std::nullopt;
  }
  if (height > *sea) return particle_class;
  const world_fx::CombatProjectileProgram program = world_fx::CombatProjectileProgram::for_class(particle_class);
  // Programs of other kinds have no under-water counterpart and keep their class below the
  // surface.
  if (program.kind != 1) return particle_class;
  const std::optional<std::uint8_t> underwater = underwater_class(program);
  if (!underwater) {
    // No class of the table lies there: the shot is not launched.
    warn_latched(latch, fmt::format("Player shot particle class {} launch suppressed: its under-water class {} "
                                    "is past the particle table",
                                    unsigned{particle_class}, unsigned{program.variant} + UNDERWATER_CLASS_BASE));
  }
  return underwater;
}

}  // namespace

bool SchedulerWeaponOwners::authenticates(const NativeEntityWeaponOwner& owner,
                                          const entity::EntityManager& store) const {
  return specialized_actor_task_production::native_entity_weapon_owner_authenticates(owner, store);
}

std::optional<std::uint8_t> underwater_class(const world_fx::CombatProjectileProgram& program) {
  if (program.kind != 1) return std::nullopt;
  const unsigned underwater = unsigned{program.variant} + UNDERWATER_CLASS_BASE;
  // Checked before the cast to a byte, which would turn a sum of 330 into 74. Variant 15 gives 95
  // and passes; 16 gives 96 and yields none.
  if (underwater > LAST_PARTICLE_CLASS) return std::nullopt;
  return static_cast<std::uint8_t>(underwater);
}

// A shot without a kind carries its own speed, while the kinds listed here ignore that field.
// Rocket and GuidedMissile get 1, so nearly all their launch speed comes from the craft's forward
// motion in `launch_velocity`.
std::int32_t launch_speed(const PendingPlayerShot& shot) {
  if (!shot.kind) return shot.shot.speed_raw;
  switch (*shot.kind) {
    case EntityWeaponKind::Grenade:
      return 2000;
    case EntityWeaponKind::DepthCharge:
      return 1000;
    case EntityWeaponKind::Rocket:
      return 1;
    case EntityWeaponKind::Meteor:
      return 2400;
    case EntityWeaponKind::ProximityMine:
      return 1000;
    case EntityWeaponKind::GuidedMissile:
      return 1;
  }
  // Reached when the stored kind matches none of the cases.
  return shot.shot.speed_raw;
}

RawPoint advanced_origin(const RawPoint& origin, const PendingPlayerShot& shot, std::int32_t speed,
                         const std::array<std::int16_t, 3>& craft_velocity) {
  if (shot.age_us == 0) return origin;
  // 32768 of these units make the time base of the shifts by 15 below. An age under 32 µs gives 0
  // and leaves the origin where it is.
  const std::int64_t a = shot.age_us >> 5;  // 32 µs units
  // The distance flown since the shot was fired: speed 2000 at an age of 16384 µs gives 2000 × 512
  // >> 15 = 31.
  const auto f = fm::wrap_cast<std::int16_t>(fm::floor_shr(std::int64_t{speed} * a, 15));
  RawPoint out = origin;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t along = fm::floor_shr(std::int64_t{shot.launch_direction[i]} * f, 31);
    // The craft's own travel over the same age is subtracted, which takes the origin back along
    // its motion: a velocity of 320 over 512 units takes off 5.
    const std::int64_t drift = fm::floor_shr(a * craft_velocity[i], 15);
    out[i] = fm::wrap_cast<std::int16_t>(std::int64_t{origin[i]} + along - drift);
  }
  return out;
}

std::array<std::int16_t, 3> launch_velocity(const PendingPlayerShot& shot, std::int32_t speed,
                                            const std::array<std::int16_t, 3>& v) {
  const bool forward_only = shot.kind ? (*shot.kind == EntityWeaponKind::Rocket ||
                                         *shot.kind == EntityWeaponKind::GuidedMissile)
                                      : shot.shot.forward_only;
  const auto& d = shot.launch_direction;
  std::array<std::int16_t, 3> u{};
  if (forward_only) {
    // `p` is the craft's velocity along the launch direction, summed from products rounded down on
    // each axis.
    std::int32_t p = 0;
    for (std::size_t i = 0; i < 3; ++i) p = fm::wrap_add(p, shot_q31(d[i], v[i]));
    // Forward motion adds to the speed, but backward motion does not reduce it: speed 1 with p =
    // 300 gives 301, and with p = -300 stays 1. Sideways motion is lost, as the result lies along
    // the direction.
    const std::int64_t w = p < 1 ? std::int64_t{speed} : std::int64_t{speed} + p;
    for (std::size_t i = 0; i < 3; ++i) u[i] = fm::wrap_cast<std::int16_t>(shot_q31(d[i], w));
  } else {
    for (std::size_t i = 0; i < 3; ++i) {
      // Here the craft's whole velocity carries over, sideways part included.
      u[i] = fm::wrap_cast<std::int16_t>(std::int32_t{v[i]} + shot_q31(d[i], speed));
    }
  }
  return u;
}

void publish_player_shots(ShotPublicationWorld& world, std::vector<PendingPlayerShot>& queue,
                          const MuzzleOrigins& origins) {
  std::vector<PendingPlayerShot> shots;
  // The queue is empty from here on, even on the early return, so dropped shots are not tried
  // again.
  shots.swap(queue);
  std::optional<std::int16_t> sea;
  if (const auto* terrain = world.cache.level_terrain(); terrain != nullptr) sea = terrain->sea_level();

  // This comes before the ray test, so ray shots in the batch are dropped too.
  if (!origins.owned || origins.boundary) {
    for (const auto& shot : shots) {
      warn_latched(world.warning_latch, fmt::format("Player shot {} launch suppressed: unowned player draw/emitter "
                                                    "origin",
                                                    kind_text(shot.kind)));
    }
    return;
  }
  for (const PendingPlayerShot& shot : shots) {
    // Needs neither a muzzle nor a live shooter, so it comes before the lookup.
    if (shot.shot.shot_class == RAY_SHOT_CLASS) {
      world.lock.arm(shot.shot.shooter);
      continue;
    }
    // Looked up for each shot, and not read again once a weapon body has been constructed in the
    // same store.
    const entity::Entity* shooter = world.store.find_entity(shot.shot.shooter);
    if (shooter == nullptr) {
      warn_latched(world.warning_latch, fmt::format("Player shot {} launch suppressed: no source", kind_text(shot.kind)));
      continue;
    }
    const RawPoint position = raw_point(shooter->position_raw());
    const std::uint16_t heading = static_cast<std::uint16_t>(player_shots::player_emitter_angle_words(0, 0, shooter->heading));
    const hover::RawVelocity v = entity::raw_velocity(*shooter);
    // The mask keeps the index to 0 or 1. A muzzle without a point falls back to the shooter's
    // position.
    const RawPoint origin = origins.muzzles[shot.muzzle & 1].value_or(position);
    const std::int32_t speed = launch_speed(shot);
    const RawPoint advanced = advanced_origin(origin, shot, speed, v);
    if (world.verbose) {
      fmt::print(stderr,
                 "Player shot class {} emitter {}: origin ({}) stamp {} source ({}) rotation {:#x} direction ({})\n",
                 shot.shot.shot_class, shot.muzzle, fmt::join(advanced, ", "),
                 origins.muzzles[shot.muzzle & 1] ? "muzzle" : "none", fmt::join(position, ", "), heading,
                 fmt::join(shot.launch_direction, ", "));
    }
    const std::array<std::int16_t, 3> u = launch_velocity(shot, speed, v);

    if (shot.kind) {
      namespace ewc = entity::entity_weapon_construction;
      // `attitude` packs the pitch word in its low 16 bits and the roll word in the next 16.
      const ewc::EntityWeaponLaunch launch{
          .source_id = shooter->id,
          .position_raw = advanced,
          .velocity_raw = u,
          .heading_word = heading,
          .pitch_word = static_cast<std::uint16_t>(shooter->attitude),
          .roll_word = static_cast<std::uint16_t>(shooter->attitude >> 16),
          .kind = *shot.kind,
      };
      auto born = world.families != nullptr
                      ? ewc::construct_entity_weapon(world.store, launch, world.cache, world.fx, world.tick,
                                                     *world.families)
                      : ewc::construct_entity_weapon(world.store, launch, world.cache, world.fx, world.tick);
      if (!born) {
        warn_latched(world.warning_latch, fmt::format("Native {} birth suppressed: {}",
                                                      native_entity_weapons::debug_name(*shot.kind),
                                                      entity::debug_text(born.error())));
        continue;
      }
      // The body already exists at this point; a refused owner is just not queued for the
      // scheduler. This message bypasses the latch, so it prints each time.
      if (!world.owners.authenticates(*born, world.store)) {
        fmt::print(stderr, "Native {} body {} task publication blocked: OwnerUnavailable\n",
                   native_entity_weapons::debug_name(*shot.kind), born->entity_id);
        continue;
      }
      // The scheduler registers the new owner at its next tick.
      world.store.pending_entity_weapon_births.push_back(*born);
      continue;
    }

    if (shot.shot.shot_class != 0) continue;
    // The class is chosen by the age-corrected height, the point where the particle is born. No
    // class means no particle, but the trail below is still considered.
    if (const auto cls = launched_class(shot.shot.particle_class, sea, advanced[1], world.warning_latch)) {
      world.fx.materialize_descriptor_particle_raw(packed_point(advanced), *cls, {u[0], u[1], u[2]}, 1, shooter->id,
                                                   1, 0, 0);
    }
    // Judged and placed at the uncorrected origin, unlike the shot itself, and strictly above the
    // sea. The trail takes the craft's velocity, not the shot's.
    if (shot.shot.trail && (!sea || *sea < origin[1])) {
      std::array<std::int32_t, 3> trail_velocity{v[0], v[1], v[2]};
      world_fx::SpawnRecord trail =
          world_fx::class_spawn_record(TRAIL_PARTICLE_CLASS, trail_velocity, 1, shooter->id);
      trail.sprite = TRAIL_SPRITE;
      world.fx.materialize_particle_spawn_with_birth_context(world_fx::world_point(packed_point(origin)), trail,
                                                             world_fx::BirthContext::none());
    }
  }
}

}  // namespace qel_game::shot_publication
