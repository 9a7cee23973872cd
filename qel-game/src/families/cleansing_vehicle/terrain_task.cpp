/*
 * Runs one visit of the terrain cleaning held in a cleansing vehicle's tertiary task slot. `tick`
 * proves the entity, its behaviour and its task, opens an exact visit, lets `cvt_body` do the work
 * and closes the visit again. At full rate the body may throw out a particle burst; below full
 * rate it may cure one cell through the frame's infection writer instead. Both branches use the
 * generator in the frame's effects, so the order and number of draws there affect whatever draws
 * next.
 */
#include "qel_core/fatal.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/cleansing_vehicle/live.hpp"
#include "qel_game/families/common/defecate_morbex.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::cleansing_vehicle::live::terrain_task {

namespace {

namespace dm = defecate_morbex;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Block = CleansingVehicleBlock;

// The burst a cleansing spray leaves the body with.
constexpr std::uint8_t CVT_SPRAY_KIND = 6;
constexpr std::uint32_t CVT_SPRAY_AMOUNT = 0x800;
// These state bits must all be known before a spray may pick its model slot.
constexpr std::uint32_t CVT_SPRAY_STATE_BITS = 0x80006000;

std::unexpected<Block> cvt_runtime(std::string_view message) { return std::unexpected(Block::runtime(message)); }

// Success also covers visits that do nothing, such as a carried vehicle or a missed chance, so the
// result does not tell whether something was sprayed or cured. A block means that needed state
// could not be read or that the infection write failed.
BlockResult<void> cvt_body(Entity& e, const VehicleFrame& frame, bool not_full_rate, std::uint32_t step_micros) {
  const std::uint32_t known = e.state_flags.known_mask;
  const std::uint32_t state = e.state_flags.value;
  if ((known & vehicle_bit::ATTACHED) == 0) return cvt_runtime("cleansing state bits");
  if ((state & vehicle_bit::ATTACHED) != 0) return {};
  const std::uint64_t raw = e.position_raw();
  dm::TerrainContactPlanInput in;
  in.elapsed_micros = step_micros;
  // Only the bits the planner is given here pass through; the rest of the state word is dropped.
  in.flags = state & (dm::TERRAIN_CONTACT_NO_IMPACT_FLAG | vehicle_bit::MODEL_BITS);
  in.owner = e.id;
  in.position = {static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 16),
                 static_cast<std::uint16_t>(raw >> 32)};
  in.coarse = not_full_rate ? 1 : 0;
  if (!not_full_rate) {
    // The spray's chance comes first; only a spray reads the body.
    const std::uint32_t chance = frame.effects->random.next() >> 16;
    // The chance grows with the step, which keeps the rate per second steady: a step of 16000 µs
    // sprays on 4000 of 65536 draws, about 6 %. Below 4 µs the limit is 0 and nothing sprays; from
    // 262144 µs on each visit does.
    if (chance >= step_micros / 4) return {};
    if ((known & CVT_SPRAY_STATE_BITS) != CVT_SPRAY_STATE_BITS) return cvt_runtime("cleansing state bits");
    const std::size_t slot = state_model_slot(state);
    const std::optional<std::uint16_t> model = e.model_slots[slot];
    if (!model) return cvt_runtime("Cleansing model");
    const qel_formats::models::ModelEntry* entry =
        frame.resources != nullptr ? frame.resources->global_model(*model) : nullptr;
    if (entry == nullptr) return cvt_runtime("Cleansing model extent");
    // The forward axis of the basis gives the spray its direction, so both a missing basis and a
    // nonzero `physical_body_matrix` block the spray.
    if (!e.body_basis || e.physical_body_matrix != 0) return cvt_runtime("Cleansing body basis");
    in.model_slots[slot] = {true, static_cast<std::uint16_t>(entry->height_offset())};
    in.body_axis = e.body_basis->forward;
    // The planner receives the number already drawn, not the generator, so this call cannot
    // advance the shared sequence.
    const dm::DefecateMorbexCallbackPlan plan =
        dm::plan_terrain_contact_callback(in, dm::CLEANSING_TERRAIN_CONTACT, static_cast<std::uint16_t>(chance));
    if (const auto* particle = std::get_if<dm::plan::DetailedParticle>(&plan)) {
      const dm::DefecateMorbexParticleEmission& emission = particle->emission;
      const std::uint64_t at = std::uint64_t{emission.position_raw[0]} | std::uint64_t{emission.position_raw[1]} << 16 |
                               std::uint64_t{emission.position_raw[2]} << 32;
      frame.effects->emit_fun_00440dc0_raw(at, CVT_SPRAY_KIND, CVT_SPRAY_AMOUNT, emission.owner_entity_handle,
                                           emission.suppress_impact_damage ? 1 : 0);
      return {};
    }
    if (std::holds_alternative<dm::plan::DetailedModelExtentUnavailable>(plan)) {
      return cvt_runtime("Cleansing model extent");
    }
    return {};
  }
  // Below full rate: one cell near the vehicle is cured.
  const dm::DefecateMorbexCallbackPlan plan =
      dm::plan_terrain_contact_callback(in, dm::CLEANSING_TERRAIN_CONTACT, frame.effects->random);
  // Here the planner was handed the generator itself. A plan other than a coarse mutation means
  // there is no cell to cure in this visit.
  const auto* mutation = std::get_if<dm::plan::CoarseTerrainMutation>(&plan);
  if (mutation == nullptr) return {};
  // A frame that lends no infection writer runs without the level's
  // infection pass: the cure has nowhere to go and the vehicle drives on.
  if (frame.infection_writer == nullptr) return {};
  const dm::InfectionCellWrite& w = mutation->write;
  const infection_listeners::InfectionCellWrite write{
      .cell = w.cell, .infected = 0, .x_raw = w.position_raw[0], .z_raw = w.position_raw[1]};
  if (auto written = frame.infection_writer->write_infection(write); !written) return cvt_runtime(written.error());
  return {};
}

}  // namespace

BlockResult<void> tick(entity::EntityManager& manager, std::uint32_t id, const VehicleFrame& frame, bool not_full_rate,
                       std::uint32_t step_micros) {
  // This must come first: the lookup below is dereferenced without a check of its own.
  if (!allocation_authenticates(manager, id)) return std::unexpected(Block::of(Block::Kind::Allocation));
  Entity& e = *manager.find_entity(id);
  std::uint32_t mode = 0;
  const entity_behavior::BehaviorProgram* program = running_program(e, &mode);
  const std::optional<actor_task_owner::ActorTaskId> task = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  const auto* state = e.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary);
  const auto* cleaning = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::TerrainCleansing>() : nullptr;
  // The task must belong to the cleansing program in mode 0 and have a lifetime of 0. A mismatch
  // in one of these is refused before the visit is opened, so nothing has to be closed.
  if (program == nullptr || program->class_id != CLEANSING_PROGRAM || mode != 0 || !task || cleaning == nullptr ||
      cleaning->lifetime_ms != 0) {
    return std::unexpected(Block::of(Block::Kind::Graph));
  }
  if (!e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, *task, [](ActorTaskRuntime&) {})) {
    return std::unexpected(Block::of(Block::Kind::Graph));
  }
  BlockResult<void> result;
  // A fatal stop passes through, but the visit is finished first so that the slot is not left open
  // while the exception travels up.
  try {
    result = cvt_body(e, frame, not_full_rate, step_micros);
  } catch (const qel_core::FatalStop&) {
    (void)e.actor_tasks.finish_exact_visit(*task);
    throw;
  }
  // The visit is finished whatever the body returned, because that call stands first in the
  // condition. If the body failed, its own error is the one reported; a failed finish only matters
  // after a success.
  if (!e.actor_tasks.finish_exact_visit(*task) && result) return cvt_runtime("Cleansing wrapper retired");
  return result;
}

}  // namespace qel_game::cleansing_vehicle::live::terrain_task
