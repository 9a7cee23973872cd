/*
 * Runs one task of an entity weapon on a working copy of its motion and stores that copy only when
 * the task succeeds. tick_entity_weapon finds the weapon, its type's metadata row and the level's
 * terrain, fills a WeaponMotion, and lets WeaponStep choose the step by the runtime's family
 * inside an exact task visit. The steps change the copy and raise StepRequests; they also advance
 * their own task state and may draw from the shared random generator. Afterwards the motion is
 * written back and particles are born from the stored position, so a failed step leaves the
 * entity's motion and the flags alone. Finishing the visit is left to the caller.
 */
#include "qel_game/families/native_entity_weapons/tick.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/common_mover/propulsion.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/native_entity_weapons/guided.hpp"
#include "qel_game/families/native_entity_weapons/mine.hpp"
#include "qel_game/families/native_entity_weapons/rocket.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_entity_weapons {

namespace {

namespace fm = qel_formats::fixed_math;
namespace guard = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_dispatcher::ProximityMinePhase;
using specialized_actor_task_production::EntityWeaponBlock;

// This is 700 squared, so a speed can be tested without a square root. The comparisons are strict:
// a weapon at exactly 700 raw leaves no trail.
constexpr std::int64_t TRAIL_SPEED_SQUARED = 490'000;  // trails and flames need more than this
constexpr std::uint32_t TRAIL_SPACING_MICROS = 30'000;
constexpr std::int64_t TRAIL_STEP_FACTOR = 61'440'000;  // 30,000 µs as a Q31 fraction of 2^20 µs
constexpr std::uint8_t TRAIL_CLASS_ABOVE_SEA = 31;
constexpr std::uint8_t TRAIL_CLASS_BELOW_SEA = 42;
constexpr std::uint32_t FUSE_LOOK_BITS = 0x30000;  // the fuse looks when both are clear
constexpr std::uint32_t FUSE_RESET = 0xFFFFFFFF;
constexpr std::uint8_t LIFT_OVER_TERRAIN = 2;
constexpr std::uint8_t LIFT_OVER_LEVEL_SURFACE = 0;

std::unexpected<NativeWeaponProductionBlock> failed(std::string_view condition) {
  return std::unexpected(NativeWeaponProductionBlock::owned(EntityWeaponBlock::runtime(condition)));
}
std::unexpected<NativeWeaponProductionBlock> failed(EntityWeaponBlock::Kind kind) {
  return std::unexpected(NativeWeaponProductionBlock::owned(EntityWeaponBlock::of(kind)));
}

// Summed in 64 bits because three lanes at -32768 give 3 * 1,073,741,824 = 3,221,225,472, which a
// signed 32-bit sum cannot hold.
std::int64_t speed_squared(const hover::RawVelocity& v) {
  std::int64_t sum = 0;
  for (const std::int16_t lane : v) sum += std::int64_t{lane} * lane;
  return sum;
}

// The height goes in as its bit pattern, so -1 becomes 0xFFFF; emit_weapon_trail casts that lane
// back to signed before it compares it with the sea.
std::array<std::uint16_t, 3> lanes(const entity::RawPosition& p) { return {p.x, static_cast<std::uint16_t>(p.y), p.z}; }

// The weapon's motion as its step changes it, written back afterwards.
struct WeaponMotion {
  hover::RawVelocity velocity{};
  hover::HoverBasis basis;
  // No step changes the heading: it comes from the low 16 bits of the call's angle words and goes
  // back to the entity as radians.
  std::uint16_t heading = 0;
  std::array<std::uint16_t, 2> attitude{};
  std::array<std::uint16_t, 2> spin{};
  // Set by the rocket's flight and the armed mine alone; while it is empty, write_back leaves the
  // entity's position as it is.
  std::optional<entity::RawPosition> position;  // requested by the step
  std::optional<entity_collision_state::CommonAxisDescriptor> guard_context;
};

// What a step asks of the tick after it.
struct StepRequests {
  bool trail = false;
  bool meteor_burst = false;
  bool death = false;
  bool arm = false;
};

// Holds references to the tick's locals, so it must not outlive the tick that builds it. The
// terrain may be null: the rocket's flight and the mine then fail, and the other steps do not ask
// for it.
class WeaponStep {
 public:
  WeaponStep(EntityWeaponCallback& call, const entity::Entity& weapon, const entity::EntityTypeRuntimeMetadata& row,
             const qel_formats::terrain::TerrainGrid* terrain, WeaponMotion& motion, StepRequests& requests,
             EntityWeaponScratch& scratch)
      : call_(call), weapon_(weapon), row_(row), terrain_(terrain), m_(motion), r_(requests), scratch_(scratch) {}

  // The family names the alternative the runtime holds, so each get_if is dereferenced without a
  // check; a new case must ask for the same family it matches. A family without a case fails the
  // tick instead of passing as a quiet visit.
  std::expected<void, NativeWeaponProductionBlock> run(ActorTaskRuntime& runtime) {
    switch (runtime.family()) {
      case ActorTaskRuntimeFamily::BoulderRolling:
        return roll(*runtime.get_if<ActorTaskRuntimeFamily::BoulderRolling>());
      case ActorTaskRuntimeFamily::TrailingFire:
        burn(*runtime.get_if<ActorTaskRuntimeFamily::TrailingFire>());
        return {};
      case ActorTaskRuntimeFamily::RocketFlight:
        return fly(*runtime.get_if<ActorTaskRuntimeFamily::RocketFlight>());
      case ActorTaskRuntimeFamily::RocketTrail:
        r_.trail = true;
        return {};
      case ActorTaskRuntimeFamily::ProximityMine:
        return mine(*runtime.get_if<ActorTaskRuntimeFamily::ProximityMine>());
      case ActorTaskRuntimeFamily::GuardLocationAcquisition:
        return fuse(*runtime.get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>());
      case ActorTaskRuntimeFamily::GuidedMissile:
        return guide(*runtime.get_if<ActorTaskRuntimeFamily::GuidedMissile>());
      default:
        return failed("unsupported task runtime");
    }
  }

 private:
  bool timed_death_allowed() const { return (call_.state_bits & weapon_state::NO_TIMED_DEATH) == 0; }
  entity::RawPosition position() const { return entity::RawPosition::from_packed(call_.position_raw); }

  std::expected<void, NativeWeaponProductionBlock> roll(BoulderRollingTaskState& rolling) {
    const bool rolls = (call_.state_bits & weapon_state::TRAILS) != 0;
    const std::array<std::uint16_t, 3> at = lanes(position());
    // Checked before rolling.step, so a refused frame leaves the rolling state, its previous
    // position included, as it was.
    if (rolls && call_.model_extent == 0 && rolling.previous_position_raw != at) return failed("rolling model extent");
    const bool stalled = rolling.step(at, m_.velocity, m_.basis, call_.model_extent, call_.elapsed_micros, rolls);
    const bool meteor = call_.kind == EntityWeaponKind::Meteor;
    const std::uint32_t limit = meteor ? METEOR_ROLLING_LIMIT_MS : ROLLING_LIMIT_MS;
    // Coming to rest ends any weapon but a meteor, while the time limit ends both. The limit must
    // be exceeded, not just reached: with 20 ms frames a grenade stands at 2000 ms on frame 100
    // and dies on frame 101.
    r_.death = timed_death_allowed() && ((stalled && !meteor) || rolling.elapsed_ms > limit);
    return {};
  }

  void burn(TrailingFireTaskState& fire) {
    // Whole milliseconds only: a 16,667 µs frame adds 16 and the remainder is dropped, not carried
    // to the next frame. The rocket's flight counts its time the same way.
    fire.elapsed_ms += call_.elapsed_micros / 1000;
    if ((call_.state_bits & weapon_state::TRAILS) != 0 && speed_squared(m_.velocity) > TRAIL_SPEED_SQUARED) {
      fire.emitted_state_bit_at_0x84 = true;
      r_.meteor_burst = true;
    }
  }

  std::expected<void, NativeWeaponProductionBlock> fly(RocketFlightTaskState& flight) {
    // Counted before the checks below, so even a step that fails ages the flight.
    flight.elapsed_ms += call_.elapsed_micros / 1000;
    const auto* drive = weapon_.propulsion_runtime.known_value();
    // There are two levels to test: a null pointer means the value is not known, an empty optional
    // that it is known to be absent. Either one stops the step, and the descriptors below are
    // tested in the same way.
    if (drive == nullptr || !*drive) return failed("SubA runtime");
    if (!(*drive)->target_speed_raw.is_unresolved()) return failed("SubA target");
    const auto* lift = row_.lift.known_value();
    const auto* lateral = row_.lateral_correction.known_value();
    const auto* throttle = row_.propulsion.known_value();
    if (lift == nullptr || !*lift || lateral == nullptr || !*lateral || throttle == nullptr || !*throttle) {
      return failed("rocket descriptors");
    }
    if (terrain_ == nullptr) return failed(EntityWeaponBlock::Kind::Terrain);
    if (!call_.runtime.rocket) return failed("rocket record");
    const entity::RawPosition at = position();
    const RocketFlightForces forces = apply_rocket_flight_forces_raw({
        .lift = **lift,
        .lateral = **lateral,
        .throttle = **throttle,
        .thrust_raw = call_.runtime.rocket->speed_raw,
        .gain = fm::saturating_f32_to_i32((*drive)->direction_multiplier),
        .rate_percent = (*drive)->drive_scale_percent,
        .y = at.y,
        .velocity = m_.velocity,
        .basis = m_.basis,
        .surface_word = common_mover::sub_c::sample_sub_c_world_surface(*terrain_, at.x, at.z, 0, LIFT_OVER_TERRAIN),
        .elapsed_micros = call_.elapsed_micros,
    });
    m_.velocity = forces.velocity;
    // Only the height comes from the forces; x and z are the ones read at the start of the step.
    m_.position = entity::RawPosition{at.x, forces.y, at.z};
    r_.death = timed_death_allowed() && flight.elapsed_ms >= ROCKET_FLIGHT_LIMIT_MS;
    return {};
  }

  std::expected<void, NativeWeaponProductionBlock> mine(ProximityMinePhase& phase) {
    if (terrain_ == nullptr) return failed(EntityWeaponBlock::Kind::Terrain);
    const entity::RawPosition at = position();
    if (phase == ProximityMinePhase::Falling) {
      // The grid is indexed by the raw coordinate over 256, so x = 0x1000 looks up column 16. A
      // height step is 32 raw: step 2 means ground at 64.
      const auto ground = static_cast<std::int16_t>(terrain_->height_step(at.x >> 8, at.z >> 8) * 32);
      // Nearing the ground only raises a request. The phase stays Falling here, so the next tick
      // falls again unless the caller has armed the mine in between.
      r_.arm = step_falling_mine(m_.attitude, m_.spin, at.y, ground, terrain_->sea_level(), call_.elapsed_micros);
      return {};
    }
    settle_armed_mine(m_.attitude, m_.spin, call_.elapsed_micros);
    const auto* lift = row_.lift.known_value();
    const auto* lateral = row_.lateral_correction.known_value();
    if (lift == nullptr || !*lift || lateral == nullptr || !*lateral) return failed("mine descriptors");
    std::int16_t y = at.y;
    // The order counts: the lateral correction below works on the velocity as the lift leaves it.
    // The lift also changes the local y, which becomes the requested position.
    common_mover::sub_c::apply_sub_c_lift_raw(
        **lift, y, m_.velocity, call_.elapsed_micros,
        common_mover::sub_c::sample_sub_c_world_surface(*terrain_, at.x, at.z, 0, LIFT_OVER_LEVEL_SURFACE),
        m_.basis.up);
    common_mover::apply_sub_b_lateral_raw((*lateral)->projection_threshold_rate_raw, (*lateral)->correction_rate_raw,
                                          m_.basis.lateral, m_.velocity, call_.elapsed_micros);
    m_.position = entity::RawPosition{at.x, y, at.z};
    return {};
  }

  std::expected<void, NativeWeaponProductionBlock> fuse(GuardLocationAcquisitionTaskState& fuse_state) {
    // The fuse looks on average one frame in four.
    if ((call_.world_fx.random.next() & FUSE_LOOK_BITS) != 0) return {};
    // The weapon's own descriptor goes before its type's. The one used here is stored on the
    // entity by write_back, so later looks start from that copy, with its word already replaced.
    std::optional<entity_collision_state::CommonAxisDescriptor> context;
    if (const auto* own = weapon_.actor_common_axis.known_value()) {
      context = *own;
    } else if (const auto* payloads = row_.gkl_payloads.known_value(); payloads != nullptr && payloads->sub_l) {
      context = *payloads->sub_l;
    }
    if (!context) return failed("acquisition candidate state");
    // Zero keeps the descriptor's own word, FUSE_RESET clears it, and any other value replaces it
    // by its low 16 bits: 0x00012345 gives 0x2345.
    const std::uint32_t stored = fuse_state.constructor_filter_override_raw;
    if (stored == FUSE_RESET) {
      context->raw_word_at_0x04 = 0;
    } else if (stored != 0) {
      context->raw_word_at_0x04 = static_cast<std::uint16_t>(stored);
    }
    m_.guard_context = context;

    guard::guard_location_candidates(call_.store.entities(), scratch_.guard_candidates);
    const guard::GuardLocationEntityRef owner = guard::guard_location_entity_ref(weapon_);
    // A negative limit is raised to 0 before the cast, since -1 would turn into a reach of
    // 4,294,967,295.
    const auto found = guard::select_guard_location_candidate(
        {&owner, scratch_.guard_candidates,
         {static_cast<std::uint32_t>(std::max(context->strict_axis_limit_raw, 0)), context->raw_word_at_0x04}});
    // An error means the search could not decide and fails the tick, which also keeps the
    // descriptor above from being stored. A search that merely finds nobody is a success without a
    // death.
    if (!found) return failed("acquisition candidate state");
    if (*found) r_.death = timed_death_allowed();
    return {};
  }

  std::expected<void, NativeWeaponProductionBlock> guide(GuidedMissileTaskState& state) {
    if (!call_.guided) return failed("missing inputs");
    const auto* drive = row_.propulsion.known_value();
    if (drive == nullptr || !*drive) return failed("guided missile descriptor");
    const GuidedMissileFrame frame =
        guided_missile_step(state, m_.basis, call_.entity_id, position(), *call_.guided, (*drive)->acceleration_raw,
                            (*drive)->target_speed_base_raw, m_.velocity, call_.elapsed_micros);
    // An expired missile dies even with NO_TIMED_DEATH set, unlike the other deaths in this class,
    // and it keeps the velocity it came with.
    if (frame.expired) {
      r_.death = true;
      return {};
    }
    m_.velocity = frame.velocity;
    return {};
  }

  EntityWeaponCallback& call_;
  const entity::Entity& weapon_;
  const entity::EntityTypeRuntimeMetadata& row_;
  const qel_formats::terrain::TerrainGrid* terrain_;
  WeaponMotion& m_;
  StepRequests& r_;
  EntityWeaponScratch& scratch_;
};

void write_back(entity::Entity& e, const WeaponMotion& m, EntityWeaponKind kind) {
  entity::set_velocity_raw(e, m.velocity);
  e.heading = hover::radians_from_heading_word(m.heading);
  // The first word is the low half and the second the high half, as the tick unpacked them:
  // {0x1234, 0x5678} is stored as 0x56781234.
  e.attitude = std::uint32_t{m.attitude[0]} | std::uint32_t{m.attitude[1]} << 16;
  // The tick reads these words from the record of any kind of weapon, but only a mine's are
  // written back, so the records of other kinds stay untouched.
  if (kind == EntityWeaponKind::ProximityMine && e.entity_weapon) set_mine_spin_words(*e.entity_weapon, m.spin);
  e.body_basis = m.basis;
  e.physical_body_matrix = 0;
  if (m.guard_context) {
    e.actor_common_axis =
        entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(*m.guard_context);
  }
  if (m.position) e.set_position_raw(m.position->packed());
}

}  // namespace

std::uint32_t emit_weapon_trail(world_fx::WorldFx& fx, std::uint32_t entity_id, std::uint32_t entity_type,
                                const entity::RawPosition& position, const hover::RawVelocity& velocity,
                                std::int16_t sea_level, std::uint32_t elapsed_micros) {
  // Turns a velocity per 2^20 µs into the way covered in 30,000 µs, less 16 to centre the jitter
  // of 0 to 31 added below. At 800 raw that is 22 - 16 = 6, so the point moves on by 6 to 37; an
  // axis at rest moves by -16 to 15.
  const auto step = [](std::int16_t v) {
    return fm::wrap_cast<std::int32_t>(fm::floor_shr(std::int64_t{v} * TRAIL_STEP_FACTOR, 31) - 16);
  };
  std::array<std::uint16_t, 3> point = lanes(position);
  std::uint32_t count = 0;
  // The body runs before the test, so a frame of no length still bears one particle. The test
  // needs its signed 64 bits: 20,000 - 30,000 must come out negative to end the loop. For 65,000
  // µs it sees 35,000, 5,000 and -25,000, which makes three particles.
  do {
    const entity::RawPosition at{point[0], static_cast<std::int16_t>(point[1]), point[2]};
    // A particle exactly at sea level counts as below it.
    const std::uint8_t particle_class = at.y > sea_level ? TRAIL_CLASS_ABOVE_SEA : TRAIL_CLASS_BELOW_SEA;
    fx.materialize_descriptor_particle_raw(at.packed(), particle_class, {0, 0, 0}, 1, entity_id, 1,
                                           static_cast<std::uint8_t>(entity_type), 0);
    ++count;
    // The point moves on after the last particle too, so this loop takes three draws from the
    // shared generator for each particle. A changed number of draws would shift what later users
    // of the generator get.
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const auto jitter = static_cast<std::int32_t>(fx.random.next() >> 27);
      point[axis] = fm::wrap_cast<std::uint16_t>(point[axis] + step(velocity[axis]) + jitter);
    }
  } while (std::int64_t{elapsed_micros} - std::int64_t{TRAIL_SPACING_MICROS} * count > 0);
  return count;
}

std::expected<void, NativeWeaponProductionBlock> tick_entity_weapon(EntityWeaponCallback& call,
                                                                    EntityWeaponCallbackFlags& flags,
                                                                    std::uint32_t& trail_attempts,
                                                                    EntityWeaponScratch& scratch) {
  entity::Entity* weapon = call.store.find_entity(call.entity_id);
  // A weapon already gone is no error: the flags and the particle count stay as the caller passed
  // them.
  if (weapon == nullptr) return {};
  // The row follows the kind given in the call, not the type stored on the entity.
  const std::uint32_t type = entity_weapon_type(call.kind);
  if (type >= call.store.type_metadata.size()) return failed(EntityWeaponBlock::Kind::Metadata);
  const entity::EntityTypeRuntimeMetadata& row = std::as_const(call.store.type_metadata)[type];
  // A missing level or terrain is no error yet: the step gets a null pointer and decides, and the
  // trail then takes the sea to be at 0.
  const resource_cache::CacheLayer* level = call.resource_cache.level_layer();
  const qel_formats::terrain::TerrainGrid* terrain =
      level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;

  WeaponMotion motion{
      .velocity = entity::raw_velocity(*weapon),
      .basis = call.body_basis,
      .heading = static_cast<std::uint16_t>(call.angle_words),
      .attitude = {static_cast<std::uint16_t>(weapon->attitude), static_cast<std::uint16_t>(weapon->attitude >> 16)},
      .spin = weapon->entity_weapon ? mine_spin_words(*weapon->entity_weapon) : std::array<std::uint16_t, 2>{},
      .position = std::nullopt,
      .guard_context = std::nullopt,
  };
  StepRequests requests;
  // Starts out as a success and is overwritten inside the visit, so it says something only once
  // `visited` is known to be true.
  std::expected<void, NativeWeaponProductionBlock> stepped;
  WeaponStep step(call, *weapon, row, terrain, motion, requests, scratch);
  const bool visited = weapon->actor_tasks.begin_exact_visit_with(
      call.slot, call.task_id, [&](ActorTaskRuntime& runtime) { stepped = step.run(runtime); });
  if (!visited) return {};
  if (!stepped) return stepped;

  // Looked up again after the visit instead of relying on the earlier pointer; if the weapon is
  // gone, its motion and requests are dropped.
  weapon = call.store.find_entity(call.entity_id);
  if (weapon == nullptr) return {};
  write_back(*weapon, motion, call.kind);
  // The sum is taken in 64 bits and held at 0xFFFFFFFF, so a very old missile cannot wrap round to
  // a young age.
  if (call.kind == EntityWeaponKind::GuidedMissile) {
    // The missile's relation ages with its flight: its lifetime counts from it.
    if (std::uint32_t* age = weapon->attachment_age_micros.known_value()) {
      *age = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{*age} + call.elapsed_micros, 0xFFFFFFFF));
    }
  }

  // Read after the write-back, so the particles start at the height this step has just set.
  const entity::RawPosition at = entity::raw_position(*weapon);
  const std::int16_t sea = terrain != nullptr ? terrain->sea_level() : std::int16_t{0};
  const bool fast = speed_squared(motion.velocity) > TRAIL_SPEED_SQUARED;
  if (requests.trail && (call.state_bits & weapon_state::TRAILS) != 0 && fast) {
    trail_attempts += emit_weapon_trail(call.world_fx, call.entity_id, type, at, motion.velocity, sea,
                                        call.elapsed_micros);
    flags.effect_flags |= TRAIL_EFFECT;
  }
  if (requests.meteor_burst) {
    trail_attempts += intro2_meteors::emit_meteor_trail(call.world_fx, call.entity_id, at, motion.velocity,
                                                        call.elapsed_micros);
    flags.effect_flags |= METEOR_BURST_EFFECT;
  }
  // Assigned, where the effect bits are merged: this visit's answer replaces whatever the caller
  // had in both flags.
  flags.death_requested = requests.death;
  flags.arm_mine_requested = requests.arm;
  return {};
}

}  // namespace qel_game::native_entity_weapons
