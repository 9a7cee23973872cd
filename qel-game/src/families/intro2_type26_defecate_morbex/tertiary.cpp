/*
 * Runs one frame of the terrain-infecting task in an actor's Tertiary slot and carries out its
 * result. The step first proves that the actor and task are the right ones, then advances the
 * task's clock inside a visit and asks the shared planner for a terrain contact. The answer is
 * flattened into a plan that a separate call turns into a cell write or a particle burst. Model
 * extents are looked up beforehand and passed in, so the step itself needs no resource cache. The
 * planner draws on the world's shared random generator, so the order in which actors are stepped
 * affects the outcome.
 */
#include "qel_game/families/intro2_type26_defecate_morbex/tertiary.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type26_defecate_morbex {

namespace {

namespace dm = defecate_morbex;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr auto TERRAIN_FAMILY = ActorTaskRuntimeFamily::DefecateMorbexTerrain;
// Bits 12, 13, 14, 25 and 31: suppression, the model slot, detail, no impact.
constexpr std::uint32_t PLAN_STATE_BITS = 0x82007000u;
// This bit is part of PLAN_STATE_BITS, so the known-mask test in `plan_contact` already vouches
// for it.
constexpr std::uint32_t DETAILED_BIT = 1u << 25;
constexpr std::uint8_t BURST_KIND = 5;
constexpr std::uint32_t BURST_AMOUNT = 2048;

Intro2Type26TertiaryPlan of_kind(TertiaryPlanKind kind) { return {.kind = kind}; }

// The plans below are written into the frame's own plan, fresh, member by
// member: a plan returned whole through the task visit and copied at each
// layer is read back wider than it was written.

// The planner's answer in the frame's numbers.
void plan_of(const dm::DefecateMorbexCallbackPlan& planned, Intro2Type26TertiaryPlan& plan) {
  // The final branch takes whatever is left to be a CoarseTerrainMutation. A new alternative in
  // the planner's variant needs its own branch here, or std::get throws.
  if (std::holds_alternative<dm::plan::SuppressedByEntityState>(planned)) {
    plan.kind = TertiaryPlanKind::Suppressed;
  } else if (std::holds_alternative<dm::plan::DetailedChanceRejected>(planned)) {
    plan.kind = TertiaryPlanKind::NoEmission;
  } else if (std::holds_alternative<dm::plan::DetailedModelExtentUnavailable>(planned)) {
    plan.kind = TertiaryPlanKind::NoExtent;
  } else if (const auto* particle = std::get_if<dm::plan::DetailedParticle>(&planned)) {
    // Any contact mode other than Infect counts as cleansing, and a cleansing plan stops the
    // program when it is applied.
    const bool cleansing = particle->emission.terrain_contact_mode != dm::TerrainContactMode::Infect;
    plan.kind = cleansing ? TertiaryPlanKind::CleansingBurst : TertiaryPlanKind::EmissionBurst;
    plan.burst = particle->emission;
  } else {
    const dm::InfectionCellWrite& w = std::get<dm::plan::CoarseTerrainMutation>(planned).write;
    plan.kind = w.infected ? TertiaryPlanKind::InfectionWrite : TertiaryPlanKind::CleansingContact;
    plan.write = {.cell = w.cell,
                  .infected = static_cast<std::uint8_t>(w.infected ? 1 : 0),
                  .x_raw = w.position_raw[0],
                  .z_raw = w.position_raw[1]};
  }
}

// Gathers the planner's input from the actor. The two early returns leave before the planner is
// called, so they draw nothing from the random generator.
void plan_contact(const entity::Entity& actor, const ModelExtents& extents, std::uint32_t elapsed_micros,
                  world_fx::WorldFx& world_fx, Intro2Type26TertiaryPlan& plan) {
  const std::uint32_t state = actor.state_flags.value;
  // All five bits must be known, not just the ones that are set. A known mask of 0x80007000 lacks
  // bit 25, so the choice between cell and burst cannot be made and the plan is StateBits.
  if ((actor.state_flags.known_mask & PLAN_STATE_BITS) != PLAN_STATE_BITS) {
    plan.kind = TertiaryPlanKind::StateBits;
    return;
  }
  const bool detailed = (state & DETAILED_BIT) != 0;
  dm::TerrainContactPlanInput input;
  if (detailed) {
    // Only a burst needs the body's forward axis, so a missing basis does not hold up an actor
    // that infects single cells.
    if (actor.physical_body_matrix != 0 || !actor.body_basis) {
      plan.kind = TertiaryPlanKind::PhysicalBasis;
      return;
    }
    input.body_axis = actor.body_basis->forward;
  }
  // A slot without an extent keeps its default input, which lets the planner answer that the
  // extent is unavailable if it selects that slot.
  for (std::size_t slot = 0; slot < extents.size(); ++slot) {
    if (extents[slot]) input.model_slots[slot] = {true, *extents[slot]};
  }
  // The packed position holds x, y and z in 16 bits each from the bottom up: 0x0E000123C200 gives
  // x 0xC200, y 0x0123 and z 0x0E00. The top 16 bits are dropped.
  const std::uint64_t position = actor.position_raw();
  input.elapsed_micros = elapsed_micros;
  input.flags = state & PLAN_STATE_BITS;
  input.owner = actor.id;
  input.position = {static_cast<std::uint16_t>(position), static_cast<std::uint16_t>(position >> 16),
                    static_cast<std::uint16_t>(position >> 32)};
  input.coarse = detailed ? 0 : 1;
  plan_of(dm::plan_terrain_contact_callback(input, dm::INFECTING_TERRAIN_CONTACT, world_fx.random), plan);
}

}  // namespace

ModelExtents intro2_type26_model_extent_raw_by_state(const entity::Entity& actor,
                                                     const resource_cache::ResourceCache& cache) {
  // Each entry starts out empty and is filled only when the slot names a model and the cache has
  // it, so an absent extent stays distinct from an extent of 0.
  ModelExtents extents{};
  for (std::size_t slot = 0; slot < extents.size(); ++slot) {
    if (!actor.model_slots[slot]) continue;
    if (const qel_formats::models::ModelEntry* model = cache.global_model(*actor.model_slots[slot])) {
      extents[slot] = static_cast<std::uint16_t>(model->height_offset());
    }
  }
  return extents;
}

// Checks run from the actor down to its task, and a failure returns NotTertiaryGraph before the
// clock or the random generator is touched.
Intro2Type26TertiaryPlan tick_intro2_type26_defecate_morbex_tertiary(entity::Entity& actor, const ModelExtents& extents,
                                                                    std::uint32_t elapsed_micros,
                                                                    world_fx::WorldFx& world_fx) {
  const auto not_graph = of_kind(TertiaryPlanKind::NotTertiaryGraph);
  if (!intro2_type26_allocation_authenticates(actor)) return not_graph;
  const std::optional<actor_task_owner::ActorTaskId> task = actor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!task) return not_graph;
  const auto* wrapper = actor.actor_tasks.wrappers().find(*task);
  // A task already in its callback is turned away, so the step cannot re-enter a visit that is
  // still open.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return not_graph;
  // Establishes the family here, because the callback below dereferences the same lookup without
  // testing it.
  if (wrapper->state->get_if<TERRAIN_FAMILY>() == nullptr) return not_graph;

  // The plan is written where it is returned (the visit runs it or not).
  Intro2Type26TertiaryPlan plan;
  const bool visited = native_ground_actor::begin_visit_of_own_state(
      actor.actor_tasks, ActorTaskSlot::Tertiary, *task, [&](ActorTaskRuntime& runtime) {
        DefecateMorbexTerrainTaskState& terrain = *runtime.get_if<TERRAIN_FAMILY>();
        // The clock moves before planning and whatever the plan turns out to be, so a suppressed
        // actor's task still ages.
        actor_task_owner::advance_task_clock(terrain.elapsed_ms, elapsed_micros);
        plan_contact(actor, extents, elapsed_micros, world_fx, plan);
        // The comparison is strict: with a lifetime of 1000 ms, 1000 elapsed is not yet expired
        // and 1001 is. A lifetime of 0 never expires.
        plan.expired = terrain.lifetime_ms != 0 && terrain.lifetime_ms < terrain.elapsed_ms;
      });
  // Without a visit the plan was never filled in, and there is nothing to finish; the finish below
  // belongs only to a visit that began.
  if (!visited) return not_graph;
  (void)actor.actor_tasks.finish_exact_visit(*task);
  return plan;
}

void apply_intro2_type26_tertiary_plan(world_fx::WorldFx& world_fx,
                                       std::vector<infection_listeners::InfectionCellWrite>& writes,
                                       const Intro2Type26TertiaryPlan& plan) {
  switch (plan.kind) {
    case TertiaryPlanKind::InfectionWrite:
      // The cell is only queued here; the terrain itself is not changed by this call.
      writes.push_back(plan.write);
      return;
    case TertiaryPlanKind::EmissionBurst: {
      const dm::DefecateMorbexParticleEmission& e = plan.burst;
      // Packs the position back in the layout `plan_contact` took apart. Each word is widened to
      // 64 bits first, since shifting a plain int by 32 would be undefined.
      const std::uint64_t position = std::uint64_t{e.position_raw[0]} | std::uint64_t{e.position_raw[1]} << 16 |
                                     std::uint64_t{e.position_raw[2]} << 32;
      world_fx.emit_fun_00440dc0_raw(position, BURST_KIND, BURST_AMOUNT, e.owner_entity_handle,
                                     e.suppress_impact_damage ? 1 : 0);
      return;
    }
    case TertiaryPlanKind::CleansingContact:
    // The step above plans with INFECTING_TERRAIN_CONTACT alone, so a cleansing plan means a
    // broken invariant and stops the program instead of being skipped.
    case TertiaryPlanKind::CleansingBurst:
      qel_core::fatal_stop("class-4 Defecate Morbex emission cannot carry cleansing mode");
    // The remaining kinds, such as StateBits or PhysicalBasis, pass without effect: the actor
    // leaves no infection this frame, and the next step plans afresh.
    default:
      return;
  }
}

}  // namespace qel_game::intro2_type26_defecate_morbex
