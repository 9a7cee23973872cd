/*
 * Runs the dying of one actor, one scheduler tick at a time. The tick first confirms that its
 * owner still describes the actor (allocation, lease token, task visit), then runs a frame:
 * preflight, timing, attitude and mover, the task's clock, the end of dying, sounds, gravity and
 * wind, water surface and finally the motion commit. A `pending` flag passed down the calls
 * records whether the actor was already being written when a frame failed; such an owner is
 * parked, not run again. The successor handed back is what keeps the dying going, and it is
 * withheld once the end is staged.
 */
#include "qel_game/families/intro2_common_dying/world.hpp"

#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "qel_core/built_in_place.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/intro2_common_dying/mover.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_common_dying::world {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Block = Intro2CommonDyingBlock;
using Kind = Intro2CommonDyingOutcome::Kind;
using entity_collision_state::RetailRuntimeValue;

// The union of bits 12, 17 and 25, the master motion bits (18, 19, 23 and 27) and bit 31. The
// preflight demands that all of these are known, which is why the frame later tests FULL_STEP and
// FULL_MOVEMENT by value alone. A bit the frame newly reads that way belongs in here.
constexpr std::uint32_t OUTER_STATE_BITS = 0x8A8E1000;
constexpr std::uint32_t UNDER_WATER = 0x80000000;
constexpr std::uint32_t TRANSITION_HOLD = 0x1000;  // bit 12
constexpr std::uint32_t FULL_STEP = 0x20000;       // bit 17
constexpr std::uint32_t FULL_MOVEMENT = 0x2000000;  // bit 25
constexpr std::uint32_t VISIBLE = 0x800;            // bit 11
constexpr std::uint32_t SURFACE_DISABLED = 0x20000000;  // bit 29
constexpr std::uint32_t MASTER_MOTION_BITS = 0x88C0000;
constexpr std::uint32_t STEPPED = 0x4;  // bit 2
// Bit 31, the dying bit 0x4000 and bit 0. They are handed to the bubble planner together, so they
// must be known together.
constexpr std::uint32_t EMISSION_BITS = 0x80004001;
constexpr std::uint32_t WIND_FLAG = 0x8;
constexpr std::uint32_t FLAGS_OUTSIDE_GRAVITY = 0x1 | 0x4 | 0x10 | 0x2000;
// The gravity set plus 0x400. These bits may take either value without affecting the class-12 flag
// check in the preflight.
constexpr std::uint32_t FLAGS_OUTSIDE_CLASS = 0x1 | 0x4 | 0x10 | 0x400 | 0x2000;
constexpr std::uint32_t CLASS12_FLAGS = 0x28;
constexpr std::uint32_t DYING_SOUND_RATE = 0x10000;
constexpr std::uint16_t DROWNING_SOUND = 106;
constexpr std::uint32_t BUBBLE_BELOW_PERCENT = 75;
constexpr std::string_view WORLD_UNREACHABLE = "internal error: entered unreachable code";

// For callers that already hold an owner: a missing actor is a broken promise here, so the program
// stops instead of returning a block.
entity::Entity& dying_actor(entity::EntityManager& store, std::uint32_t id) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) qel_core::fatal_stop(std::string(WORLD_UNREACHABLE));
  return *e;
}

// A value bit whose mask bit is clear means nothing, so such leftovers are dropped before the new
// bit goes in. With mask 0x1, value 0x9 and bit 0x4, the mask becomes 0x5 and the value 0x5; the
// stray 0x8 is gone.
void set_known_bit(entity_collision_state::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t old_mask = word.known_mask;
  word.known_mask = old_mask | bit;
  word.value = (word.value & old_mask) | bit;
}

void reset_attachment_record(entity::Entity& e) {
  e.attached_particles.update_flag = 0;
  e.attached_particles.attached_mass = 0;
}

// An absent carrier and a carrier id of 0 both count as unattached.
bool local_unattached(const entity::Entity& e) { return e.carrier_id.value_or(0) == 0; }

// The raw position lanes the dying frame works on: x and z unsigned, y signed.
struct DyingRawPosition {
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
};
DyingRawPosition dying_raw_position(const entity::RawPosition& p) { return {p.x, p.y, p.z}; }
DyingRawPosition dying_raw_position(const entity::Entity& e) { return dying_raw_position(entity::raw_position(e)); }
// The cast of y to 16 unsigned bits has to come before the widening. A y of -1 would otherwise
// extend its sign over the z lane; with the cast, x 0x1234, y -1 and z 0x10 pack to
// 0x0010FFFF1234.
std::uint64_t packed_position(const DyingRawPosition& p) {
  return std::uint64_t{p.x} | std::uint64_t{static_cast<std::uint16_t>(p.y)} << 16 | std::uint64_t{p.z} << 32;
}

// v − ((v × elapsed × 2048) >> 31), keeping the low 16 bits.
std::int16_t damp_horizontal(std::int16_t v, std::uint32_t elapsed_micros) {
  // The loss is about v × elapsed / 2^20: at 16384 µs, 256 loses 4 and becomes 252. Rounding is
  // downward, so a velocity of -1 goes to 0 while +1 stays 1 over such a step. The scale is a
  // 32-bit product and wraps from 2097152 µs, about 2.1 seconds, on.
  const std::uint32_t scale = elapsed_micros * 2048u;
  const std::int64_t product = std::int64_t{v} * std::int64_t{scale};
  return fm::wrap_cast<std::int16_t>(std::int64_t{v} - fm::floor_shr(product, 31));
}

// Begins the visit of the dying task as an exact visit does, but leaves its
// state where the owner keeps it (the frame only counts its time there):
// the state, or null when the task is not there to be visited, and then
// nothing changed. The frame ends the visit with `finish_exact_visit`.
ActorTaskRuntime* begin_dying_visit(entity::Entity& e, const actor_task_owner::ActorTaskVisit& visit) {
  auto& tasks = e.actor_tasks;
  if (tasks.task_in_slot(visit.slot) != visit.task_id) return nullptr;
  const auto* wrapper = tasks.wrappers().find(visit.task_id);
  // A task already inside a callback is refused, so visits do not nest. The checks stand before
  // the window is opened because the caller closes the visit only after getting a state back.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return nullptr;
  (void)tasks.open_callback_window(visit.task_id);
  return tasks.state_mut(visit.task_id);
}

// How a dying frame that ran ended: `Deferred` or `Advanced` with its step.
// The tick builds its outcome from it once.
struct FrameEnd {
  // A waiting frame returns a default `FrameEnd`, and this default is what reports it as deferred.
  Kind kind = Kind::Deferred;
  std::uint32_t step = 0;
  bool full_step = false;
  bool terminal_staged = false;
};

Intro2CommonDyingOutcome frame_outcome(std::uint32_t id, const FrameEnd& end) {
  Intro2CommonDyingOutcome o(end.kind, id);
  o.elapsed_micros = end.step;
  o.full_step = end.full_step;
  o.terminal_staged = end.terminal_staged;
  return o;
}

Intro2CommonDyingOutcome blocked_outcome(std::uint32_t id, Block block, bool pending) {
  Intro2CommonDyingOutcome o(Kind::Blocked, id);
  o.block = std::move(block);
  o.pending = pending;
  return o;
}

// The motion commit of an actor at raw position `p` with raw velocity `v`,
// which the caller has just read from it.
std::expected<void, Block> commit_motion_at(entity::Entity& e, const DyingRawPosition& p, const hover::RawVelocity& v,
                                            std::uint32_t step_micros) {
  namespace tail = common_mover::type9_tail;
  // Tested before the attachment record is cleared, so a refusal here changes nothing on the
  // actor.
  if ((e.state_flags.known_mask & MASTER_MOTION_BITS) != MASTER_MOTION_BITS) {
    return std::unexpected(Block::runtime("master motion"));
  }
  // The same 16 bits seen as signed words: an x of 0xFFF0 becomes -16.
  const tail::RawPositionWords position = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  const tail::CommonMasterMotionPlan plan =
      tail::plan_common_master_motion(position, v, e.state_flags.value & MASTER_MOTION_BITS, step_micros);
  // Attached mass counts for one step. The frame has already added it to the actor's mass by now,
  // and clearing it earlier would lose it.
  reset_attachment_record(e);
  entity::commit_common_master_motion(e, {.change_mask = plan.change_mask,
                                          .new_bits = plan.new_bits,
                                          .apply_motion = plan.applies,
                                          .position = plan.position,
                                          .velocity = plan.velocity});
  return {};
}

// Keeps the time under water. Above the water line, or for a type without surface effects, the
// timer runs down to 0; below it the timer grows towards the type's lifetime, and bubbles start
// once less than 75 per cent of that lifetime remains. The position is passed in so that the frame
// need not read it back from the actor.
std::expected<void, Block> surface_at(entity::Entity& e, const DyingRawPosition& at,
                                      const entity::EntityTypeRuntimeMetadata& m, std::int32_t sea_level_fine,
                                      std::uint16_t extent_raw, std::uint32_t step_micros, std::uint32_t wave_clock,
                                      const world_fx::BirthContext& birth_context, world_fx::WorldFx& fx) {
  auto& word = e.state_flags;
  if ((word.known_mask & SURFACE_DISABLED) == 0) return std::unexpected(Block::runtime("surface owner bit"));
  if ((word.value & SURFACE_DISABLED) != 0) return {};
  const std::uint32_t* timer = e.surface_timer.known_value();
  if (timer == nullptr) return std::unexpected(Block::runtime("surface timer"));
  const auto* effects = m.surface_effects.known_value();
  if (effects == nullptr) qel_core::fatal_stop(std::string(WORLD_UNREACHABLE));

  std::uint32_t t = *timer;
  // Whole milliseconds only: a step of 16700 µs counts as 16.
  const std::uint32_t elapsed_ms = step_micros / 1000;
  const auto store_timer = [&](std::uint32_t value) { e.surface_timer = RetailRuntimeValue<std::uint32_t>::known(value); };
  if (effects->selector == 0) {
    // Stops at 0 instead of wrapping: a timer of 10 less 16 elapsed gives 0.
    store_timer(t > elapsed_ms ? t - elapsed_ms : 0);
    return {};
  }
  const std::uint32_t lifetime = effects->lifetime_ms;
  // The lifetime divides below, so zero must be turned away first.
  if (lifetime == 0) return std::unexpected(Block::metadata("surface lifetime"));

  // The line lies a quarter of the model's extent below the sea level. A fine level of 131072
  // gives 512, and an extent of 400 takes off 100, so an actor at y 412 or higher is out of the
  // water.
  const std::int32_t water_line = std::int32_t{fm::wrap_cast<std::int16_t>(sea_level_fine >> 8)} - (extent_raw >> 2);
  if (water_line <= at.y) {
    store_timer(t > elapsed_ms ? t - elapsed_ms : 0);
    return {};
  }
  t += elapsed_ms;  // counts milliseconds under water: a wrap would need 49 days below
  const std::int32_t remaining = static_cast<std::int32_t>(lifetime - t);
  // The share of the lifetime left, in per cent. With a lifetime of 4000, a timer of 500 leaves 87
  // and no bubble, while 1500 leaves 62 and goes on to one. Past the lifetime the product is
  // negative and turns into a huge unsigned number: 10 ms over gives 1073741, which the second
  // test below sends back without a bubble. Exactly at the lifetime the share is 0.
  const std::uint32_t share = static_cast<std::uint32_t>(fm::wrap_mul(remaining, 100)) / lifetime;
  if (remaining > 0) {
    store_timer(t);
    if (share >= BUBBLE_BELOW_PERCENT) return {};
  } else {
    const std::uint32_t* flags = e.effective_flags.known_value();
    if (flags == nullptr) qel_core::fatal_stop(std::string(WORLD_UNREACHABLE));
    // `word` refers to the actor's own state word, so this writes the actor and the emission
    // checks below read the released word. The flags must be those of the actor before its carrier
    // is dropped.
    word = entity_relation_release::relation_release_state_word_after(word.value, word.known_mask, *flags);
    e.carrier_id.reset();
    store_timer(t);
    if (share >= BUBBLE_BELOW_PERCENT) return {};
  }

  // The timer has been stored by now, so a block here leaves the time under water counted.
  if ((word.known_mask & EMISSION_BITS) != EMISSION_BITS) return std::unexpected(Block::runtime("surface emission state"));
  if (!e.body_basis) qel_core::fatal_stop(std::string(WORLD_UNREACHABLE));
  const common_mover::type9_surface::ActorSurfaceBubbleSource source{
      .entity_id = e.id,
      .state_flags = word.value & EMISSION_BITS,
      .forward = e.body_basis->forward,
      .x_raw = at.x,
      .y_raw = at.y,
      .z_raw = at.z,
      .offset_distance_raw = extent_raw,
      .entity_type = static_cast<std::uint8_t>(e.entity_type),
  };
  // Planning may find no bubble to make. It works on the shared random stream, so it has to stay
  // ahead of the sound's draw below, or both would get different numbers.
  if (auto bubble = common_mover::type9_surface::plan_actor_surface_bubble(share, source, fx.random)) {
    (void)fx.materialize_actor_surface_bubble_request(*bubble, birth_context, static_cast<std::int32_t>(wave_clock));
  }
  // The dying bit is one of the emission bits, so with it excluded the test comes down to bit 31
  // or bit 0. A dying actor makes no draw here, which keeps the random stream in step. For others
  // the four masked bits are all zero in one draw out of 16.
  if ((word.value & EMISSION_BITS) != 0 && (word.value & DYING_STATE_BIT) == 0) {
    if ((fx.random.next() & 0xF0000) == 0) {
      fx.queue_networked_positional_sound_raw_at_rate(DROWNING_SOUND, packed_position(at), DYING_SOUND_RATE);
    }
  }
  return {};
}

// One dying frame (`run_frame`) of the owner's actor `e`, worked in `scratch`.
// Nothing in the frame adds or removes entities: the actor stays where it is found.
std::expected<FrameEnd, Block> dying_frame(entity::EntityManager& store, entity::Entity& e,
                                           const Intro2CommonDyingOwner& owner, const LentWorld& world,
                                           DyingFrameScratch& scratch, bool& pending,
                                           const CommonDyingFamilyChecks& checks) {
  const std::uint32_t id = owner.entity_id;
  // The actor's model and the level's terrain, found by the preflight:
  // nothing in the frame changes them.
  const qel_formats::models::ModelEntry* model = nullptr;
  const qel_formats::terrain::TerrainGrid* level_terrain = nullptr;
  // Preflight: nothing changes before the timing step.
  {
    // The type indexes the metadata table directly on the next line, so the bound has to be tested
    // first.
    if (e.entity_type >= store.type_metadata.size()) return std::unexpected(Block::metadata("type"));
    const entity::EntityTypeRuntimeMetadata& m = std::as_const(store.type_metadata)[e.entity_type];
    if (auto fits = authenticate_components(e, m, checks); !fits) return std::unexpected(std::move(fits.error()));
    const resource_cache::CacheLayer* level = world.cache.level_layer();
    if (level == nullptr || !level->level.terrain) return std::unexpected(Block::metadata("terrain"));
    level_terrain = &*level->level.terrain;
    if (!e.active_model) return std::unexpected(Block::runtime("active model"));
    model = world.cache.global_model(*e.active_model);
    if (model == nullptr) return std::unexpected(Block::metadata("active model"));
    const auto& record = m.common_dying;
    if (!record.world_effects_profile) return std::unexpected(Block::metadata("world effects"));
    // Two forms pass: profile 0 with any parameter, and profile 1 with a parameter other than 0.
    if (*record.world_effects_profile != 0 && !(*record.world_effects_profile == 1 && record.world_effects_parameter != 0)) {
      return std::unexpected(Block::metadata("world effects profile"));
    }
    const std::uint32_t* flags = e.effective_flags.known_value();
    if (flags == nullptr) return std::unexpected(Block::runtime("default flags"));
    if (!m.initializer) return std::unexpected(Block::metadata("initializer"));
    // The wind flag is forced on before the comparison, so it may be either way, and the bits
    // outside the class are masked off. Flags of 0x2020 become 0x2028, then 0x28, and pass; 0x68
    // keeps its 0x40 and is blocked. The flags must also equal those the type's record expects.
    if (record.expected_effective_flags != *flags || ((*flags | WIND_FLAG) & ~FLAGS_OUTSIDE_CLASS) != CLASS12_FLAGS) {
      return std::unexpected(Block::runtime("class12 effective flags"));
    }
    const auto& word = e.state_flags;
    if ((word.known_mask & OUTER_STATE_BITS) != OUTER_STATE_BITS) return std::unexpected(Block::runtime("outer state"));
    if ((word.value & (UNDER_WATER | TRANSITION_HOLD)) != 0 || !local_unattached(e)) {
      return std::unexpected(Block::runtime("local unattached owner"));
    }
    // Refuses 2 and any odd value; 0 and 4, for instance, pass.
    if (e.looping_sound_attachment == 2 || (e.looping_sound_attachment & 1) != 0) {
      return std::unexpected(Block::runtime("looping sound attachment"));
    }
    const auto* attachments = e.sub_j_runtime.known_value();
    // A Sub-J known to be absent passes, and so does one with no ids. One whose presence is
    // unknown does not.
    if (m.sub_j.is_unresolved() || attachments == nullptr || (*attachments && !(*attachments)->ids.empty())) {
      return std::unexpected(Block::runtime("empty Sub-J"));
    }
  }
  // Planned apart from being stored: a blocked plan returns while `pending` is still false, so the
  // owner stays free to try again at the next tick.
  const entity_scheduler::SchedulerPrefixPlan prefix =
      entity_scheduler::plan_common_scheduler_prefix(e, world.elapsed_micros, world.world_fx.random);
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return std::unexpected(Block::runtime("scheduler"));

  // From here on a failure parks the owner.
  pending = true;
  entity_scheduler::store_scheduler_prefix_plan(e, prefix);
  // No step is due yet. The attachment record is cleared all the same, and neither the motion nor
  // the task's clock moves.
  if (prefix.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    reset_attachment_record(e);
    return FrameEnd{};
  }
  const std::uint32_t step = prefix.step;
  // Without a full step the actor just coasts on its present velocity. The dying task is not
  // visited, so this time does not count towards its lifetime.
  if ((e.state_flags.value & FULL_STEP) == 0) {
    if (auto committed = commit_motion(e, step); !committed) return std::unexpected(std::move(committed.error()));
    return FrameEnd{.kind = Kind::Advanced, .step = step};
  }

  const entity::EntityTypeRuntimeMetadata& m = std::as_const(store.type_metadata)[e.entity_type];
  const qel_formats::terrain::TerrainGrid& terrain = *level_terrain;
  const terrain_queries::GridTerrain queries(terrain);
  const bool world_wave = store.environment.wave_flag != 0;
  const bool full_movement = (e.state_flags.value & FULL_MOVEMENT) != 0;

  if (e.attached_particles.update_flag != 0) return std::unexpected(Block::runtime("callback B2"));
  // The sum is cut to 16 bits and then raised to at least 1, so a sum of 0 or of 65536 both give
  // 1. Gravity and wind below take this mass from the actor.
  const std::uint32_t mass = static_cast<std::uint16_t>(m.mass + e.attached_particles.attached_mass);
  e.mass = static_cast<std::uint16_t>(mass < 2 ? 1 : mass);
  std::uint16_t heading = hover::saturating_heading_word_from_radians(e.heading);
  if (!e.body_basis) return std::unexpected(Block::runtime("physical body basis"));
  // Read in place: nothing below rewrites the basis before the mover has planned.
  const hover::HoverBasis& basis = *e.body_basis;

  // `None` is a full step without full movement, `Retained` an actor with the type-30 runtime,
  // whose mover works on the actor directly, and `Planned` the rest, whose mover fills the scratch
  // first and is applied later.
  enum class Chosen : std::uint8_t { None, Retained, Planned };
  Chosen chosen = Chosen::None;
  mover::PlannedMoverStorage& plan = scratch.mover;
  common_mover::type9_attitude::DyingAttitudePlan attitude{};
  if (full_movement) {
    // Two levels: the value must be known, and the part must be present. The attitude plan reads
    // its surface mode.
    const auto* lift = m.lift.known_value();
    if (lift == nullptr || !*lift) return std::unexpected(Block::metadata("Sub-C"));
    // Read once for the attitude and the mover: neither moves the actor.
    const entity::RawPosition at = entity::raw_position(e);
    attitude = common_mover::type9_attitude::plan_common_dying_terrain_attitude_raw({
        .terrain = queries,
        .lateral = basis.lateral,
        .forward = basis.forward,
        .up_y = basis.up[1],
        .probe_flags = e.state_flags.value & OUTER_STATE_BITS,
        .wave_parameter = static_cast<std::int32_t>(world.wave_clock),
        .elapsed_micros = step,
        .x_raw = at.x,
        .y_raw = at.y,
        .z_raw = at.z,
        .pitch_raw = static_cast<std::uint16_t>(e.attitude),
        .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16),
        .water = (*lift)->surface_mode_raw != 0,
        .wave = world_wave,
    });
    if (e.type30_runtime) {
      chosen = Chosen::Retained;
    } else {
      // The preflight checked the components, and the prefix and the mass
      // written since touch none of what that check reads.
      auto planned = mover::plan_fitted_mover_in_place(e, m, basis, at, heading, terrain, step, world.wave_clock,
                                                       world_wave, plan);
      if (!planned) return std::unexpected(std::move(planned.error()));
      chosen = Chosen::Planned;
    }
  }

  // Opened only after the attitude and the planned mover have succeeded, so their failures have no
  // visit to close. From here until the visit is finished, a path that returns must finish it
  // first.
  ActorTaskRuntime* runtime = begin_dying_visit(e, owner.visit);
  if (runtime == nullptr) return std::unexpected(Block{dying_block::TaskUnavailable{}});
  auto* task = runtime->get_if<ActorTaskRuntimeFamily::CommonDying>();
  if (task == nullptr) qel_core::fatal_stop(std::string(WORLD_UNREACHABLE));
  task->elapsed_ms += step / 1000;
  // Strictly more than the lifetime: 9000 ms is not yet due. With steps of 16 ms the 562nd leaves
  // 8992 and the 563rd, at 9008, is the first that is due.
  const bool due = task->elapsed_ms > COMMON_DYING_LIFETIME_MS;
  const auto finish_visit = [&] {
    if (!e.actor_tasks.finish_exact_visit(owner.visit.task_id)) {
      qel_core::fatal_stop("assertion failed: entity.actor_tasks.finish_exact_visit(owner.visit)");
    }
  };

  // The motion the mover left, as the actor reads it back from here on: its
  // floats hold these raw words exactly.
  std::optional<entity::RawPosition> moved_position;
  hover::RawVelocity moved_velocity{};
  if (chosen != Chosen::None) {
    // Written before the retained mover runs, because that one starts from the actor's own heading
    // and attitude.
    e.heading = hover::radians_from_heading_word(heading);
    // Pitch in the low half, roll in the high half: pitch 0x0100 and roll 0xFF00 give 0xFF000100.
    // The same split is undone further down.
    e.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;
    hover::RawVelocity velocity{};
    std::uint64_t position = 0;
    if (chosen == Chosen::Retained) {
      if (auto moved = mover::run_retained_kl_mover(e, m, terrain, step, world.elapsed_micros, world.wave_clock, checks);
          !moved) {
        // The visit is open here, so it has to be closed before the failure goes up; otherwise the
        // task would stay in its callback.
        finish_visit();
        return std::unexpected(std::move(moved.error()));
      }
      position = e.position_raw();
      velocity = entity::raw_velocity(e);
    } else {
      // The plan's motion and drive; the attitude stays the one just planned.
      // Of the snapshot's commit only the drive's runtime is left to write:
      // the heading and attitude are the ones just set (the plan changes
      // neither), and the motion is set below.
      const auto& s = plan.request.snapshot;
      intro2_common_mover::commit_sub_a_runtime(e, s.sub_a_runtime());
      // What the actor now reads back: its floats hold raw words exactly.
      position = entity::RawPosition{static_cast<std::uint16_t>(s.position_raw[0]), s.position_raw[1],
                                     static_cast<std::uint16_t>(s.position_raw[2])}
                     .packed();
      velocity = s.velocity_raw;
      // The limbs as the plan left them, swapped into the runtime the actor
      // holds: the plan keeps the old ones' room for the next frame.
      auto* limbs = e.sub_h_runtime.known_value();
      if (limbs != nullptr && *limbs) {
        std::swap(**limbs, plan.sub_h);
      } else {
        e.sub_h_runtime =
            entity_collision_state::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(plan.sub_h);
      }
    }
    // Only the horizontal lanes are damped. The vertical one is left to the gravity step further
    // down.
    velocity[0] = damp_horizontal(velocity[0], step);
    velocity[2] = damp_horizontal(velocity[2], step);
    e.set_motion_raw(position, entity::pack_raw_velocity(velocity));
    moved_position = entity::RawPosition::from_packed(position);
    moved_velocity = velocity;
  }
  finish_visit();

  bool terminal = false;
  // A full step ends the dying in two cases: the clock has run out, or the actor no longer has
  // full movement, whatever the clock says.
  if (!full_movement || due) {
    if ((e.state_flags.known_mask & TRANSITION_HOLD) == 0) return std::unexpected(Block::runtime("transition state"));
    // With the hold bit already set the transition is under way, so it is neither staged nor
    // queued for destruction a second time.
    if ((e.state_flags.value & TRANSITION_HOLD) == 0) {
      common_dying_live::stage_common_dying_terminal_transition(e);
      // Destruction is deferred, so the actor stays in the store and `e` remains valid for the
      // rest of the frame, which still moves it.
      store.queue_actor_deferred_destroy(id);
      terminal = true;
    }
  }

  entity::Entity& actor = e;
  if (full_movement) {
    if (world.cache.global_entity_type(actor.entity_type) == nullptr) {
      return std::unexpected(Block::metadata("detailed sound type"));
    }
    const std::uint32_t* health = actor.health_state.known_value();
    if (health == nullptr) return std::unexpected(Block::runtime("detailed sound health"));
    if ((actor.state_flags.known_mask & VISIBLE) == 0) return std::unexpected(Block::runtime("detailed sound visibility"));
    const actor_detailed_sound::DetailedSoundTypeFields fields = actor_detailed_sound::detailed_sound_fields(m.common_dying);
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step,
         .visible = (actor.state_flags.value & VISIBLE) != 0},
        world.world_fx.random.state);
    if (sound.play) {
      // The sound comes from where the mover has just put the actor, not from where the frame
      // began.
      const std::uint64_t at = moved_position ? moved_position->packed() : actor.position_raw();
      world.world_fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, at, DYING_SOUND_RATE);
    }
  }

  // A planned frame set the heading from this very word, which its radians
  // give back unchanged; the retained mover turns the actor itself.
  if (chosen != Chosen::Planned) heading = hover::saturating_heading_word_from_radians(actor.heading);
  // Read back from the actor because the retained mover may have changed them after they were set
  // above.
  const std::uint16_t pitch = static_cast<std::uint16_t>(actor.attitude);
  const std::uint16_t roll = static_cast<std::uint16_t>(actor.attitude >> 16);
  // Built where the actor keeps it.
  actor.body_basis.emplace(
      qel_core::BuiltInPlace{[&] { return hover::HoverBasis::from_angle_words(heading, pitch, roll); }});
  set_known_bit(actor.state_flags, STEPPED);

  // Dereferenced without a test: the preflight has already blocked an actor whose flags are
  // unknown.
  const std::uint32_t flags = *actor.effective_flags.known_value();
  const DyingRawPosition at = moved_position ? dying_raw_position(*moved_position) : dying_raw_position(actor);
  hover::RawVelocity velocity = moved_position ? moved_velocity : entity::raw_velocity(actor);
  // The high byte of a coordinate picks the terrain cell: x 0x1234 lies in column 18. A height
  // step of 10 there is a ground of 320 raw units. `in_water` compares this ground with the sea
  // level; the actor's own height goes in separately as `y`.
  const std::int16_t ground = static_cast<std::int16_t>(terrain.height_step(at.x >> 8, at.z >> 8) * 32);
  // Changes the local velocity only. Wind is then added to the same words, and the actor gets the
  // sum of both in one write.
  entity::apply_common_gravity_and_underwater_raw(velocity, step,
                                                  {.environment_flags = flags & ~FLAGS_OUTSIDE_GRAVITY,
                                                   .mass_adjustment = 0,
                                                   .y = at.y,
                                                   .surface = entity::common_environment_surface_raw(terrain, at.x, at.z),
                                                   .mass = actor.mass,
                                                   .in_water = ground < terrain.sea_level()});
  common_mover::environment::AngleWords angles{heading, pitch, roll};
  if ((flags & WIND_FLAG) != 0) {
    // The basis of these same angle words, just stored.
    const hover::HoverBasis& wind_basis = *actor.body_basis;
    common_mover::environment::apply_common_wind_drag_raw(
        velocity, angles, entity::level_wind_drag(store.environment),
        {terrain, wind_basis, step, actor.mass, at.x, at.y, at.z});
  }
  entity::set_velocity_raw(actor, velocity);
  // Wind is given the angle words as well, so they are written back from there. The basis stored
  // above belongs to the words as they were before the wind.
  actor.heading = hover::radians_from_heading_word(angles[0]);
  actor.attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;

  // The upper half of the word: 0x01900020 gives an extent of 400.
  const std::uint16_t extent = static_cast<std::uint16_t>(model->plane_info >> 16);
  // Nothing since `at` was read has moved the actor, nor changed its velocity since it was set.
  if (auto surfaced = surface_at(actor, at, m, static_cast<std::int32_t>(terrain.header_word()), extent, step,
                                 world.wave_clock,
                                 world_fx::BirthContext::over_terrain(terrain, static_cast<std::int32_t>(world.wave_clock)),
                                 world.world_fx);
      !surfaced) {
    return std::unexpected(std::move(surfaced.error()));
  }
  // Comes last so that the velocity it applies includes gravity and wind. The surface step before
  // it still worked at the position the mover left.
  if (auto committed = commit_motion_at(actor, at, velocity, step); !committed) {
    return std::unexpected(std::move(committed.error()));
  }
  return FrameEnd{.kind = Kind::Advanced, .step = step, .full_step = full_movement, .terminal_staged = terminal};
}

// The frame in the scratch the world lends, or in one of its own.
std::expected<FrameEnd, Block> dying_frame(entity::EntityManager& store, entity::Entity& e,
                                           const Intro2CommonDyingOwner& owner, const LentWorld& world, bool& pending,
                                           const CommonDyingFamilyChecks& checks) {
  // A lent scratch keeps its storage between frames. The fallback may die on return because a
  // `FrameEnd` holds plain values and nothing that points into it.
  if (world.scratch != nullptr) return dying_frame(store, e, owner, world, *world.scratch, pending, checks);
  DyingFrameScratch own;
  return dying_frame(store, e, owner, world, own, pending, checks);
}

}  // namespace

// Reads position and velocity from the actor itself, so both must be written back before the call.
// The frame uses the inner form with the words it already has.
std::expected<void, Block> commit_motion(entity::Entity& e, std::uint32_t step_micros) {
  return commit_motion_at(e, dying_raw_position(e), entity::raw_velocity(e), step_micros);
}

std::expected<void, Block> run_surface(entity::Entity& e, const entity::EntityTypeRuntimeMetadata& m,
                                       std::int32_t sea_level_fine, std::uint16_t extent_raw,
                                       std::uint32_t step_micros, std::uint32_t wave_clock,
                                       const world_fx::BirthContext& birth_context, world_fx::WorldFx& fx) {
  return surface_at(e, dying_raw_position(e), m, sea_level_fine, extent_raw, step_micros, wave_clock, birth_context,
                    fx);
}

// Runs the frame without the tick's checks of allocation, lease and visit, so the caller vouches
// for the owner. On failure `pending` tells whether the actor had already been written.
std::expected<Intro2CommonDyingOutcome, Block> run_frame(entity::EntityManager& store, const Intro2CommonDyingOwner& owner,
                                                         const LentWorld& world, bool& pending,
                                                         const CommonDyingFamilyChecks& checks) {
  auto framed = dying_frame(store, dying_actor(store, owner.entity_id), owner, world, pending, checks);
  if (!framed) return std::unexpected(std::move(framed.error()));
  return frame_outcome(owner.entity_id, *framed);
}

Intro2CommonDyingTick tick_intro2_common_dying(entity::EntityManager& store, const Intro2CommonDyingOwner& owner,
                                               const LentWorld& world, const CommonDyingFamilyChecks& checks) {
  const std::uint32_t id = owner.entity_id;
  entity::Entity* e = store.find_entity(id);
  // The store's allocation check of the actor just found.
  const bool authentic = e != nullptr && checks.manager_allocation(store, *e);
  // A live actor that carries a type-17 allocation or a type-47 construction but fails the store
  // check is reported as blocked, not quietly detached. Other failures of that check fall through
  // to the detach below. Both give up the owner.
  if (e != nullptr && e->live != 0 && (e->intro2_type17_allocation || e->native_type47_construction) && !authentic) {
    return {blocked_outcome(id, Block::unauthenticated_allocation(), false), std::nullopt};
  }
  const auto detached = [&] { return Intro2CommonDyingTick{{Kind::Detached, id}, std::nullopt}; };
  // The token is compared as well as the id, so an owner from an earlier lease does not run on
  // whatever now holds that id.
  if (!authentic || store.actor_lease(id) != owner.frame_token) return detached();
  // What a fresh adoption would add to the checks just made: the dying task's visit.
  auto visit = current_visit(*e);
  // An alternate publication puts a new task in Primary; the old owner then names a task that is
  // gone and detaches here.
  if (!visit || *visit != owner.visit) return detached();
  // A parked owner is handed back unchanged, and no frame is run for it. Retrying would repeat
  // steps the failed frame had already applied.
  if (owner.pending) return {{Kind::Pending, id}, owner};

  bool pending = false;
  auto framed = dying_frame(store, *e, owner, world, pending, checks);
  if (!framed) {
    Intro2CommonDyingOwner parked = owner;
    // A failure in the preflight leaves this false, so the same owner runs a new frame at the next
    // tick. After the timing step it is true and the owner stays parked.
    parked.pending = pending;
    return {blocked_outcome(id, std::move(framed.error()), pending), parked};
  }
  // Built where it is returned: a successor made apart and copied in would be
  // read back whole right after its parts were written.
  Intro2CommonDyingTick tick{frame_outcome(id, *framed), std::nullopt};
  // A deferred frame and an advanced one without an end both keep the owner. Once the end is
  // staged the actor is queued for destruction, and no owner is left to tick.
  if (framed->kind != Kind::Advanced || !framed->terminal_staged) tick.successor.emplace(owner);
  return tick;
}

}  // namespace qel_game::intro2_common_dying::world
