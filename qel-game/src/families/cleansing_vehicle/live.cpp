/*
 * Steps one cleansing vehicle through a frame. tick_cleansing_vehicle compares the stored owner
 * with a freshly adopted one, plans the step, then runs the primary task, a new behaviour if that
 * task asks for it, the terrain cleaning and world::finish. The driving task picks its goal with
 * choose_target and hands it to the common mover. All stages write the same entity, so their order
 * matters, and finish receives the flags read before the tasks ran. A refusal before the plan is
 * stored keeps the owner as it was; a later one halts it.
 */
#include "qel_game/families/cleansing_vehicle/live.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cleansing_vehicle/tasks.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/native_type30/type30_family.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::cleansing_vehicle::live {

namespace {

namespace icm = intro2_common_mover;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Block = CleansingVehicleBlock;
using BKind = CleansingVehicleBlock::Kind;

constexpr std::uint32_t CVL_DETAILED_SOUND_RATE = 0x10000;
constexpr std::uint32_t CVL_VIEW_BIT = 0x800;
constexpr std::uint32_t CVL_SURFACE_BIT = 0x20000000;
// These bits must all be known before commit_motion moves the vehicle; one unknown bit is enough
// to refuse.
constexpr std::uint32_t CVL_MOTION_BITS = 0x88c0000;
// Effective flags: snap to the ground, plan the terrain attitude, motion only
// below full rate (with 0x1000 beside it), keep the basis, and the two the
// vehicle has no use for.
constexpr std::uint32_t CVL_SNAP_FLAG = 0x2;
constexpr std::uint32_t CVL_ATTITUDE_FLAG = 0x10;
constexpr std::uint32_t CVL_SNAP_EXTENT_FLAG = 0x40;
constexpr std::uint32_t CVL_HOT_TERRAIN_FLAG = 0x800;
constexpr std::uint32_t CVL_MOTION_ONLY_FLAG = 0x2000;
constexpr std::uint32_t CVL_MOTION_ONLY_PAIR = 0x3000;
constexpr std::uint32_t CVL_KEEP_BASIS_FLAG = 0x4000;

// The search rings about the spawn point: per ring the divisor and the half
// width of the offset draws (ring 8 lands in −4374 … 4988).
struct CvlRing {
  // Divides the upper 16 bits of a draw, and half is then subtracted. For the first ring 65535 /
  // 128 is 511, so the offsets run from -256 to 255.
  std::uint32_t divisor;
  std::int32_t half;
};
// Each half width is one and a half times the one before, so the search starts close to the spawn
// point and widens quickly.
constexpr CvlRing CVL_RINGS[] = {{128, 256}, {85, 384},   {56, 576},   {37, 864},
                                 {25, 1296}, {16, 1944}, {11, 2916}, {7, 4374}};

std::unexpected<Block> cvl_fail(BKind kind) { return std::unexpected(Block::of(kind)); }
std::unexpected<Block> cvl_runtime(std::string_view message) { return std::unexpected(Block::runtime(message)); }

// Makes the bit known and set. Value bits outside the old mask are dropped, so an unknown bit
// cannot pass for a known one later: mask 1, value 5 and bit 2 give mask 3 and value 3.
void cvl_set_bit(entity::RetailStateWord& s, std::uint32_t bit) {
  const std::uint32_t mask = s.known_mask;
  s.known_mask = mask | bit;
  s.value = (s.value & mask) | bit;
}
// Makes the bit known and clear, which is not the same as leaving it unknown: readers that ask for
// the mask first will accept it.
void cvl_clear_bit(entity::RetailStateWord& s, std::uint32_t bit) {
  const std::uint32_t mask = s.known_mask;
  s.known_mask = mask | bit;
  s.value = s.value & mask & ~bit;
}

// A cell spans 256 raw units on each axis, so the high bytes pick it: x 0x1234 and z 0x5678 give
// 18 * 256 + 86 = 4694. An index beyond a short grid counts as not infected.
bool cvl_cell_infected(const qel_formats::terrain::TerrainGrid& terrain, std::uint16_t x, std::uint16_t z) {
  const std::size_t index = std::size_t{static_cast<std::uint8_t>(x >> 8)} * 256 + static_cast<std::uint8_t>(z >> 8);
  return index < terrain.cells.size() && (terrain.cells[index][2] & 0x10) != 0;
}

// Runtime and metadata stops become this family's own kinds, with the runtime message kept. The
// remaining outcomes go to from_mover, which keeps the mover's text.
Block cvl_mover_block(const icm::Intro2CommonMoverOutcome& moved) {
  namespace o = icm::outcome;
  if (const auto* r = std::get_if<o::Runtime>(&moved)) return Block::runtime(r->message);
  if (std::holds_alternative<o::Metadata>(moved)) return Block::of(BKind::Metadata);
  return Block::from_mover(moved);
}

// Relies on the caller having checked that the entity carries vehicle state and that the frame has
// terrain; both are used here without a test. The mover gets the target inside the working copy,
// and one step length serves both of its clocks.
BlockResult<void> cvl_drive(Entity& e, CleansingMovementTaskState& working, const entity::EntityTypeRuntimeMetadata& m,
                            const VehicleFrame& frame, std::uint32_t step_micros) {
  if (!e.body_basis) return cvl_runtime("physical basis");
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return cvl_fail(BKind::Metadata);
  CleansingVehicleRuntime& runtime = *e.cleansing_vehicle;
  const icm::Intro2CommonMoverContext mover{
      .wave_clock = static_cast<std::int32_t>(frame.tick),
      .lookup = {},
      .metadata = m,
      .terrain = *frame.terrain,
      .sub_d_runtime = runtime.sub_d_runtime,
      .sub_d_owner = runtime.sub_d_owner,
      .kl_components = nullptr,
      .target = &working.target,
      .elapsed_micros = step_micros,
      .sub_d_time_micros = step_micros,
      .topology = *topology,
      .restricted_dispatch = false,
      .cues_allowed = false,
  };
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(e, mover, frame.effects->random);
  if (std::holds_alternative<icm::outcome::Completed>(moved)) return {};
  return std::unexpected(cvl_mover_block(moved));
}

// One step of the primary task on its working copy; true asks for a new behaviour.
BlockResult<bool> cvl_primary_body(entity::EntityManager& manager, Entity& e, ActorTaskRuntime& working,
                                   const entity::EntityTypeRuntimeMetadata& m, const VehicleFrame& frame,
                                   std::uint32_t step_micros) {
  if (auto* timer = working.get_if<ActorTaskRuntimeFamily::Class0Timer>()) {
    actor_task_owner::advance_task_clock(timer->elapsed_ms, step_micros);
    // The limit is exclusive: a timer standing exactly at STATIONARY_REPUBLISH_MS does not yet ask
    // for a new behaviour.
    return timer->elapsed_ms > STATIONARY_REPUBLISH_MS;
  }
  if (working.get_if<ActorTaskRuntimeFamily::None>() != nullptr) return false;
  auto* drive = working.get_if<ActorTaskRuntimeFamily::CleansingLandscape>();
  if (drive == nullptr) return cvl_fail(BKind::Graph);
  actor_task_owner::advance_task_clock(drive->elapsed_ms, step_micros);
  if (!e.cleansing_vehicle) return cvl_fail(BKind::Allocation);
  if (frame.terrain == nullptr) return cvl_runtime("cleansing terrain");
  // The target is chosen before the allocation and metadata are checked, so a refusal below still
  // leaves the new clock and target in the working copy, which tick_primary writes back.
  choose_target(*drive, e.cleansing_vehicle->birth, *frame.terrain, frame.effects->random);
  if (!allocation_authenticates(manager, e.id) || !authenticate_metadata(m)) {
    return cvl_runtime("cleansing allocation or metadata");
  }
  if (auto driven = cvl_drive(e, *drive, m, frame, step_micros); !driven) return std::unexpected(driven.error());
  return false;
}

// For refusals made before the scheduler plan is stored in the entity. The owner goes back
// unchanged and not halted, so the next frame tries again from the start.
VehicleTick cvl_keep(const CleansingVehicleOwner& owner, std::uint32_t id, Block block) {
  return {owner, {VehicleFrameOutcome::Kind::Blocked, id, 0, std::move(block)}};
}

// A block after the step has written the entity halts the owner.
VehicleTick cvl_halt(entity::EntityManager& manager, const CleansingVehicleOwner& stored, std::uint32_t id, Block block) {
  // The step may have changed what adoption reads, so the mark is put on a fresh owner: the next
  // tick then finds it current and answers Halted. The stored owner would look stale. It serves
  // only when the vehicle can no longer be adopted.
  VehicleResult<CleansingVehicleOwner> fresh = adopt(manager, id);
  CleansingVehicleOwner halted = fresh ? *fresh : stored;
  halted.halted = true;
  return {halted, {VehicleFrameOutcome::Kind::Blocked, id, 0, std::move(block)}};
}

// Adopts the vehicle again so that the next tick compares against the state this step left. If
// that fails the successor is empty, although the outcome still reports the step that was made.
VehicleTick cvl_stepped(entity::EntityManager& manager, std::uint32_t id, VehicleFrameOutcome::Kind kind,
                        std::uint32_t step) {
  VehicleResult<CleansingVehicleOwner> fresh = adopt(manager, id);
  std::optional<CleansingVehicleOwner> successor;
  if (fresh) successor = *fresh;
  return {successor, {kind, id, step, std::nullopt}};
}

}  // namespace

// Keeps an infected target 63 times in 64; otherwise searches the rings
// about the spawn point for an infected cell.
void choose_target(CleansingMovementTaskState& task, const CleansingVehicleBirth& birth,
                       const qel_formats::terrain::TerrainGrid& terrain,
                       qel_formats::world_random::WorldRandom& random) {
  auto& target = task.target.target_position_raw;
  const auto tx = static_cast<std::uint16_t>(target[0]);
  const auto tz = static_cast<std::uint16_t>(target[2]);
  // The draw is made only when the current target is infected, so the number of random values used
  // depends on the terrain. Swapping the two tests would shift the random sequence for everything
  // that draws later.
  if (cvl_cell_infected(terrain, tx, tz) && (random.next() & 0x3f0000) != 0) return;
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  for (std::size_t ring = 0; ring < std::size(CVL_RINGS); ++ring) {
    const CvlRing r = CVL_RINGS[ring];
    // Both draws are taken for each ring tried, x before z, so a full search uses sixteen values.
    const std::uint32_t r1 = random.next();
    const std::uint32_t r2 = random.next();
    const std::int32_t dx = static_cast<std::int32_t>((r1 >> 16) / r.divisor) - r.half;
    const std::int32_t dz = static_cast<std::int32_t>((r2 >> 16) / r.divisor) - r.half;
    // Added as unsigned and cut to 16 bits, so the point wraps at the edge of the coordinate
    // range: spawn 100 with offset -256 gives 65380.
    x = static_cast<std::uint16_t>(birth.spawn_raw[0] + static_cast<std::uint32_t>(dx));
    z = static_cast<std::uint16_t>(birth.spawn_raw[2] + static_cast<std::uint32_t>(dz));
    // The last ring is not tested. Its point is taken whether infected or not, so the search
    // always ends with a target.
    if (ring + 1 < std::size(CVL_RINGS) && cvl_cell_infected(terrain, x, z)) break;
  }
  // The height is that of the spawn point, not of the cell that was found.
  target = {static_cast<std::int16_t>(x), static_cast<std::int16_t>(birth.spawn_raw[1]), static_cast<std::int16_t>(z)};
}

// The generic case takes every alternative without a lambda of its own, so a new mover outcome is
// reported as Mover until it gets one. The mover's text is stored whatever the kind.
CleansingVehicleBlock CleansingVehicleBlock::from_mover(const icm::Intro2CommonMoverOutcome& outcome) {
  namespace o = icm::outcome;
  const Kind kind = std::visit(qel_core::Overloaded{
                                   [](const o::MoverAction&) { return Kind::MoverAction; },
                                   [](const o::SubDFirstQuery&) { return Kind::SubDFirstQuery; },
                                   [](const o::SubD&) { return Kind::SubD; },
                                   [](const o::SubH&) { return Kind::SubH; },
                                   [](const o::MoverAdvance&) { return Kind::MoverAdvance; },
                                   [](const auto&) { return Kind::Mover; },
                               },
                               outcome);
  return {kind, {}, std::nullopt, native_type30::mover_block_text(outcome)};
}

std::string debug_text(const CleansingVehicleBlock& block) {
  // Only Allocation, Graph and Metadata are looked up here, by the number of their enumerator, so
  // the order must agree with Kind. The mover kinds print the text stored in the block.
  static constexpr std::string_view NAMES[] = {"Allocation", "Graph", "Metadata",       "Runtime", "Task",        "SubD",
                                               "SubDFirstQuery", "SubH", "Mover", "MoverAction", "MoverAdvance"};
  switch (block.kind) {
    case BKind::Runtime: return fmt::format("Runtime(\"{}\")", block.message);
    case BKind::Task: return fmt::format("Task({})", block.task ? debug_text(*block.task) : "");
    case BKind::Allocation:
    case BKind::Graph:
    case BKind::Metadata: return std::string(NAMES[static_cast<std::size_t>(block.kind)]);
    default: return block.mover;
  }
}

// Runs the primary task on a copy of its state inside an exact visit, then writes the copy back
// and closes the visit. A value of true asks the caller for a new behaviour; an error halts the
// owner.
BlockResult<bool> tick_primary(entity::EntityManager& manager, std::uint32_t id,
                               const entity::EntityTypeRuntimeMetadata& metadata, const VehicleFrame& frame, bool,
                               std::uint32_t step_micros) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return cvl_fail(BKind::Allocation);
  const std::optional<ActorTaskId> task = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task) return cvl_fail(BKind::Graph);
  const auto opened =
      e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task, [](ActorTaskRuntime& state) { return state; });
  if (!opened) return cvl_fail(BKind::Graph);
  ActorTaskRuntime working = *opened;
  BlockResult<bool> result = false;
  const auto close = [&] {
    // The state is looked up again, because the body may have changed the task table while it
    // worked on the copy. If the task is gone the copy is dropped.
    if (ActorTaskRuntime* held = e->actor_tasks.exact_callback_state_mut(*task, ActorTaskSlot::Primary)) *held = working;
    return e->actor_tasks.finish_exact_visit(*task);
  };
  try {
    result = cvl_primary_body(manager, *e, working, metadata, frame, step_micros);
  } catch (const qel_core::FatalStop&) {
    (void)close();
    throw;
  }
  // The close runs first, whatever the body returned. The second test asks whether the result
  // holds a value, not whether that value is true, so an error from the body wins over a failed
  // close.
  if (!close() && result) return cvl_runtime("cleansing wrapper retired");
  return result;
}

namespace world {

// The flags follow from the running program and its mode, not from the entity's own word, which
// must hold the default or the step is refused. The stationary program has its own set; for
// others, mode 0 gives the default and any other mode the carried set.
BlockResult<std::uint32_t> effective_flags(const Entity& e) {
  if (e.effective_flags != entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(DEFAULT_ENVIRONMENT_FLAGS)) {
    return cvl_runtime("cleansing default environment");
  }
  std::uint32_t mode = 0;
  const entity_behavior::BehaviorProgram* program = running_program(e, &mode);
  if (program == nullptr) return cvl_fail(BKind::Graph);
  if (program->class_id == STATIONARY_PROGRAM) return STATIONARY_ENVIRONMENT_FLAGS;
  return mode == 0 ? DEFAULT_ENVIRONMENT_FLAGS : CARRIED_ENVIRONMENT_FLAGS;
}

// Turns the result of the tasks into attitude, velocity and position. Many checks come after the
// first writes, so a refusal can leave the entity partly updated; the caller answers it by halting
// the owner. f1 holds the flags read before the tasks ran.
BlockResult<void> finish(entity::EntityManager& manager, std::uint32_t id, const entity::EntityTypeRuntimeMetadata& m,
                         const VehicleFrame& frame, std::uint32_t step, bool full_rate, std::uint32_t f1) {
  // 1. No wind moves a vehicle.
  if (manager.environment.mode != entity::LevelEnvironment::None) return cvl_runtime("cleansing nonzero wind mode");
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return cvl_fail(BKind::Allocation);
  Entity& e = *found;
  world_fx::WorldFx& fx = *frame.effects;

  // 2. The detailed sound.
  if (full_rate) {
    if (frame.resources == nullptr || frame.resources->global_entity_type(VEHICLE_TYPE) == nullptr) {
      return cvl_fail(BKind::Metadata);
    }
    const std::uint32_t* health = e.health_state.known_value();
    if (health == nullptr) return cvl_runtime("cleansing health");
    if ((e.state_flags.known_mask & CVL_VIEW_BIT) == 0) return cvl_runtime("cleansing state bits");
    const actor_detailed_sound::DetailedSoundTypeFields fields = actor_detailed_sound::detailed_sound_fields(m.common_dying);
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = step,
         .visible = (e.state_flags.value & CVL_VIEW_BIT) != 0},
        fx.random.state);
    // Queued at the position the vehicle has before the ground snap and the motion of this step.
    if (sound.play) fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), CVL_DETAILED_SOUND_RATE);
  }

  // 3. The terrain and the model.
  if (frame.terrain == nullptr) return cvl_runtime("cleansing terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *frame.terrain;
  const qel_formats::models::ModelEntry* model =
      e.active_model && frame.resources != nullptr ? frame.resources->global_model(*e.active_model) : nullptr;
  if (model == nullptr) return cvl_runtime("cleansing model");

  // 4. The attitude the terrain gives.
  std::uint16_t heading = icm::wrapping_heading_word(e.heading);
  if ((f1 & CVL_ATTITUDE_FLAG) != 0) {
    // A basis that is still marked as a physical matrix cannot be planned from. The rebuild in
    // step 5 clears that mark for the following frame.
    if (!e.body_basis || e.physical_body_matrix != 0) return cvl_runtime("cleansing basis");
    if ((e.state_flags.known_mask & vehicle_bit::FULL_RATE) == 0) return cvl_runtime("cleansing state bits");
    const terrain_queries::GridTerrain queries(terrain);
    const entity::RawPosition at = entity::raw_position(e);
    const auto planned = common_mover::type9_attitude::plan_type9_terrain_attitude_raw({
        .terrain = queries,
        .lateral = e.body_basis->lateral,
        .forward = e.body_basis->forward,
        .probe_flags = e.state_flags.value & vehicle_bit::FULL_RATE,
        .clamp_flags = f1,
        .wave_parameter = static_cast<std::int32_t>(frame.tick),
        .elapsed_micros = std::min<std::uint32_t>(step, 125000),
        .x_raw = at.x,
        .y_raw = at.y,
        .z_raw = at.z,
        .pitch_raw = static_cast<std::uint16_t>(e.attitude),
        .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16),
        .half_height_raw = static_cast<std::uint16_t>(model->height_offset()),
        .water = false,
        .wave = manager.environment.wave_flag != 0,
    });
    // Pitch and roll are packed into one word, pitch in the low half: pitch 0x0010 and roll 0x0020
    // make 0x00200010. The planner gives no heading, so the old one is written back through its
    // 16-bit word and agrees with the basis built from that word.
    e.heading = hover::radians_from_heading_word(heading);
    e.attitude = std::uint32_t{planned.pitch_raw} | std::uint32_t{planned.roll_raw} << 16;
  }

  // 5. The basis, rebuilt from the words unless it is kept.
  if ((f1 & CVL_KEEP_BASIS_FLAG) == 0) {
    e.body_basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(e.attitude),
                                                       static_cast<std::uint16_t>(e.attitude >> 16));
    e.physical_body_matrix = 0;
    cvl_set_bit(e.state_flags, vehicle_bit::BASIS);
  }

  // 6. and 7. Gravity and the drag without wind, by the flags as they stand now.
  const BlockResult<std::uint32_t> f2 = effective_flags(e);
  if (!f2) return std::unexpected(f2.error());
  // A local copy: gravity, drag and the snap work on it, and the entity keeps its old velocity if
  // the step is refused before the copy is stored.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  const entity::RawPosition p = entity::raw_position(e);
  entity::apply_common_gravity_and_underwater_raw(velocity, step,
                                                  {.environment_flags = *f2,
                                                   .mass_adjustment = 0,
                                                   .y = p.y,
                                                   .surface = entity::common_environment_surface_raw(terrain, p.x, p.z),
                                                   .mass = e.mass,
                                                   .in_water = false});
  entity::apply_common_no_wind_drag_raw(velocity, step, *f2, false, manager.environment.air_drag, e.mass);

  // 8. The ground snap.
  if ((f1 & CVL_SNAP_FLAG) != 0) {
    if ((*f2 & CVL_SNAP_EXTENT_FLAG) != 0) return cvl_runtime("cleansing snap extent");
    // Drops the fall that gravity has just added, since the height comes from the terrain.
    velocity[1] = 0;
    const std::int16_t ground = terrain.bilinear_height_raw(p.x, p.z);
    // Replaces bits 16 to 31, the height, and keeps x and z. The cast to 16 bits matters for
    // ground below zero: -2 becomes 0xFFFE, where a sign-extended value would overwrite z.
    e.set_position_raw((e.position_raw() & 0xFFFF'FFFF'0000'FFFFull) |
                       std::uint64_t{static_cast<std::uint16_t>(ground)} << 16);
    cvl_set_bit(e.state_flags, vehicle_bit::GROUND_SNAP);
  }

  // 9. The velocity back; hot terrain and the two words the type leaves clear.
  entity::set_velocity_raw(e, velocity);
  if ((f1 & CVL_HOT_TERRAIN_FLAG) != 0) return cvl_runtime("cleansing hot-terrain damage");
  const auto* flag_word = m.raw_dword_at_0x110.known_value();
  const auto* word = m.raw_dword_at_0xac.known_value();
  // Both words must be known. The low byte of the first and the whole of the second have to be 0.
  if (flag_word == nullptr || (*flag_word & 0xFFu) != 0 || word == nullptr || *word != 0) return cvl_fail(BKind::Metadata);

  // 10. The surface timer counts down while the vehicle is out of the water.
  if ((e.state_flags.known_mask & CVL_SURFACE_BIT) == 0) return cvl_runtime("cleansing state bits");
  if ((e.state_flags.value & CVL_SURFACE_BIT) == 0) {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return cvl_runtime("cleansing surface timer");
    // Whole milliseconds, rounded down: a step of 16667 microseconds takes 16 off, so a timer of
    // 40 becomes 24. A timer of 10 stops at 0 instead of wrapping round.
    const std::uint32_t elapsed_ms = step / 1000;
    e.surface_timer =
        entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(*timer > elapsed_ms ? *timer - elapsed_ms : 0);
  }

  // 11. The motion.
  return commit_motion(e, step);
}

}  // namespace world

// The last act of every step that moves the vehicle. It also clears the pending mass adjustment,
// so one adjustment serves one step; a refusal for unknown bits leaves both position and
// adjustment alone.
BlockResult<void> commit_motion(Entity& e, std::uint32_t step_micros) {
  if ((e.state_flags.known_mask & CVL_MOTION_BITS) != CVL_MOTION_BITS) return cvl_runtime("cleansing state bits");
  entity::commit_known_common_master_motion(e, step_micros);
  e.pending_callback_mass = {};
  return {};
}

VehicleTick tick_cleansing_vehicle(entity::EntityManager& manager, const CleansingVehicleOwner& owner,
                                   const VehicleFrame& frame) {
  const std::uint32_t id = owner.entity_id;
  // 1. and 2. The stored owner against a fresh one.
  const VehicleResult<CleansingVehicleOwner> fresh = adopt(manager, id);
  CleansingVehicleOwner unhalted = owner;
  unhalted.halted = false;
  // The halted mark is left out of the comparison, so a stopped vehicle that still matches is
  // answered as Halted with its owner kept. Any other difference gives up the owner as stale.
  if (!fresh || *fresh != unhalted) return {std::nullopt, {VehicleFrameOutcome::Kind::Stale, id, 0, std::nullopt}};
  if (owner.halted) return {owner, {VehicleFrameOutcome::Kind::Halted, id, 0, std::nullopt}};

  // 3. and 4. A local living vehicle of a sound type, ready to be stepped.
  Entity* found = manager.find_entity(id);
  if (found == nullptr) return cvl_keep(owner, id, Block::of(BKind::Allocation));
  Entity& e = *found;
  if ((e.state_flags.known_mask & vehicle_bit::TICK_MASK) != vehicle_bit::TICK_MASK) {
    return cvl_keep(owner, id, Block::runtime("cleansing state bits"));
  }
  if ((e.state_flags.value & vehicle_bit::LOCAL_LIVING) != 0) {
    return cvl_keep(owner, id, Block::runtime("local living cleansing owner"));
  }
  const entity::EntityTypeRuntimeMetadata* metadata = vehicle_metadata(manager);
  if (metadata == nullptr) return cvl_keep(owner, id, Block::of(BKind::Metadata));
  if (auto checked = authenticate_metadata(*metadata); !checked) return cvl_keep(owner, id, Block::from_task(checked.error()));
  if (frame.effects == nullptr) return cvl_keep(owner, id, Block::runtime("cleansing scheduler state"));

  // 5. The step throttle.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(e, frame.frame_micros, frame.effects->random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return cvl_keep(owner, id, Block::runtime("cleansing scheduler state"));
  }
  // Stored before the waiting case returns, so the throttle's progress is kept between frames.
  // From here on refusals halt the owner, because the entity has been written.
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // A frame that only waits uses up the mass adjustment too; it is not saved for the next step.
    e.pending_callback_mass = {};
    return cvl_stepped(manager, id, VehicleFrameOutcome::Kind::NotStepped, 0);
  }
  const std::uint32_t step = plan.step;
  const bool full_rate = (e.state_flags.value & vehicle_bit::FULL_RATE) != 0;

  // 6. A vehicle that runs no tasks only moves.
  if ((e.state_flags.value & vehicle_bit::RUNS_TASKS) == 0) {
    if (auto moved = commit_motion(e, step); !moved) return cvl_halt(manager, owner, id, moved.error());
    return cvl_stepped(manager, id, VehicleFrameOutcome::Kind::Stepped, step);
  }

  // 7. The mass of the frame.
  if (e.pending_callback_mass.flag != 0) return cvl_halt(manager, owner, id, Block::runtime("cleansing callback mass"));
  const std::uint32_t mass = VEHICLE_MASS + e.pending_callback_mass.adjustment;
  // The sum is cut to 16 bits and kept at 1 or more: 0x10000 is cut to 0 and stored as 1. A mass
  // of 0 would make the hit code refuse the knock-back.
  e.mass = static_cast<std::uint16_t>(static_cast<std::uint16_t>(mass) < 2 ? 1 : mass);

  // 8. The effective flags; a throttled motion-only frame ends here.
  const BlockResult<std::uint32_t> f1 = world::effective_flags(e);
  if (!f1) return cvl_halt(manager, owner, id, f1.error());
  // Below full rate this flag skips tasks, terrain cleaning, gravity and snap, and the vehicle
  // coasts on its present velocity. Bit 0x1000 plays no part here, but it does in the full-rate
  // test further down, where 0x2000 must stand alone.
  if (!full_rate && (*f1 & CVL_MOTION_ONLY_FLAG) != 0) {
    cvl_clear_bit(e.state_flags, vehicle_bit::MOTION_ONLY);
    if (auto moved = commit_motion(e, step); !moved) return cvl_halt(manager, owner, id, moved.error());
    return cvl_stepped(manager, id, VehicleFrameOutcome::Kind::Stepped, step);
  }
  if (full_rate && (*f1 & CVL_MOTION_ONLY_PAIR) == CVL_MOTION_ONLY_FLAG) cvl_set_bit(e.state_flags, vehicle_bit::MOTION_ONLY);

  // 9. The primary task, and a new behaviour when it asks for one.
  const BlockResult<bool> primary = tick_primary(manager, id, *metadata, frame, !full_rate, step);
  if (!primary) return cvl_halt(manager, owner, id, primary.error());
  if (*primary) {
    // Done after tick_primary has closed its visit, so the task table is not changed under an open
    // one.
    if (auto reselected = tasks::reselect(manager, id, frame.effects->random); !reselected) {
      return cvl_halt(manager, owner, id, Block::from_task(reselected.error()));
    }
  }

  // 10. The terrain cleaning.
  Entity& after = *manager.find_entity(id);
  // A task in the secondary slot does not belong to this family's graph and halts the owner. The
  // tertiary one is optional, and without it the terrain is not cleaned in this step.
  if (after.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return cvl_halt(manager, owner, id, Block::of(BKind::Graph));
  if (after.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    if (auto cleaned = terrain_task::tick(manager, id, frame, !full_rate, step); !cleaned) {
      return cvl_halt(manager, owner, id, cleaned.error());
    }
  }

  // 11. The world step.
  if (auto finished = world::finish(manager, id, *metadata, frame, step, full_rate, *f1); !finished) {
    return cvl_halt(manager, owner, id, finished.error());
  }
  return cvl_stepped(manager, id, VehicleFrameOutcome::Kind::Stepped, step);
}

}  // namespace qel_game::cleansing_vehicle::live
