/*
 * Steps the two Defecate Morbex tasks of a ground actor. primary_with advances the wander task's
 * clock and target inside a visit, then lets the mover work on a copy. tertiary_with advances the
 * terrain task and, while its visit is open, plans an emission and carries it out. plan_callback
 * only reads the actor and draws random numbers, while carry_out_plan emits the particle or writes
 * the terrain. The random source in world_fx is shared, so moving or adding a draw changes what
 * later code receives.
 */
#include "qel_game/families/common/native_ground_actor/defecate.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor::defecate {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
namespace dm = defecate_morbex;

constexpr auto WANDER_FAMILY = ActorTaskRuntimeFamily::DefecateMorbexWander;
constexpr auto TERRAIN_FAMILY = ActorTaskRuntimeFamily::DefecateMorbexTerrain;
constexpr std::string_view UNREACHABLE = "internal error: entered unreachable code";

// Bits of the state word the planner reads.
constexpr std::uint32_t SUPPRESSED_BIT = 1u << 12;
constexpr std::uint32_t MODEL_SLOT_BITS = dm::TERRAIN_CONTACT_SLOT_HIGH_FLAG | dm::TERRAIN_CONTACT_SLOT_LOW_FLAG;
constexpr std::uint32_t DETAILED_STATE_BITS = MODEL_SLOT_BITS | dm::TERRAIN_CONTACT_NO_IMPACT_FLAG;

// The task in `slot`, when it can be visited now: the wrapper exists, is
// alive, is not already being visited and holds a state. A state of another
// family than `F` cannot reach here: the frame hands the step only its own.
template <ActorTaskRuntimeFamily F>
std::optional<ActorTaskId> visitable_task(const entity::Entity& actor, ActorTaskSlot slot) {
  const std::optional<ActorTaskId> id = actor.actor_tasks.task_in_slot(slot);
  if (!id) return std::nullopt;
  const auto* wrapper = actor.actor_tasks.wrappers().find(*id);
  // A wrapper already in its callback is turned away, so a step cannot open a second visit on the
  // same task.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
    return std::nullopt;
  }
  // A wrong family is a fatal stop and not a block. The callers rely on this when they dereference
  // get_if without a check.
  if (wrapper->state->template get_if<F>() == nullptr) qel_core::fatal_stop(UNREACHABLE);
  return id;
}

// The behaviour the terrain task runs under: a known context with its
// auxiliary word resolved, in an audited style whose frame is the infection's.
bool runs_infection_style(const entity::Entity& actor) {
  const entity_behavior::BehaviorContextRuntime* context = behavior_context_of(actor);
  // Only whether the auxiliary word is known matters; its value is not used.
  if (context == nullptr || context->auxiliary_word_at_0x0c.known_value() == nullptr) return false;
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  return style != nullptr && style->frame_address == INFECTION_STYLE_FRAME_ADDRESS;
}

std::uint16_t wrapped(std::uint16_t coordinate, std::int32_t offset) {
  // The sum is formed in 32 bits so that a negative offset survives until the wrap: 0x0010 with
  // -256 gives -240, which becomes 0xFF10.
  return qel_formats::fixed_math::wrap_cast<std::uint16_t>(std::int32_t{coordinate} + offset);
}

// A coarse frame's cell: z jittered by the first draw, x by the second, each
// by -256 to +255 raw units, wrapping with the world.
dm::DefecateMorbexCallbackPlan coarse_cell(std::uint16_t x, std::uint16_t z, world_fx::WorldFx& world_fx) {
  const auto [first, second] = world_fx.random.next2();
  // The shift keeps the top nine bits, 0 to 511, so a draw of 0x80000000 gives 256 and no jitter.
  // Swapping the two draws would swap the jitters of x and z.
  const std::uint16_t z_cell = wrapped(z, static_cast<std::int32_t>(first >> 23) - 256);
  const std::uint16_t x_cell = wrapped(x, static_cast<std::int32_t>(second >> 23) - 256);
  // The high bytes of z and x form the cell number: x 0x1234 and z 0x5678 give 0x5612. It is built
  // from the jittered coordinates, so it agrees with the position stored beside it.
  const auto cell = static_cast<std::uint16_t>((z_cell & 0xFF00u) | (x_cell >> 8));
  return dm::plan::CoarseTerrainMutation{{cell, {x_cell, z_cell}, true}};
}

// The emission callback: plan, then carry the plan out.
std::optional<NativeGroundActorBlock> emit(const entity::Entity& actor, const NativeGroundFrameContext& frame,
                                           world_fx::WorldFx& world_fx, std::uint8_t coarse,
                                           std::uint32_t elapsed_micros) {
  const PlanResult planned = plan_callback(actor, frame.resource_cache, world_fx, coarse, elapsed_micros);
  if (!planned) return planned.error();
  return carry_out_plan(*planned, frame, world_fx);
}

}  // namespace

// On success the result is true when the mover reports false or the clock has reached
// WANDER_RESELECT_MS, and false otherwise. A task that cannot be visited, a visit that does not
// open and a mover error each return a block.
StepResult primary_with(const mover::GroundMoverProfile& profile, entity::Entity& actor,
                        const NativeGroundStepInput& input, world_fx::WorldFx& world_fx) {
  const std::optional<ActorTaskId> task_id = visitable_task<WANDER_FAMILY>(actor, ActorTaskSlot::Primary);
  if (!task_id) return std::unexpected(NativeGroundActorBlock::graph());
  // Where the frame found the actor, before the mover moves it.
  const std::uint64_t actor_position_raw = actor.position_raw();
  // The clock and the target go into the task at once; the mover works on a copy.
  const auto prefix =
      begin_visit_of_own_state(actor.actor_tasks, ActorTaskSlot::Primary, *task_id, [&](ActorTaskRuntime& runtime) {
        DefecateMorbexWanderTaskState& task = *runtime.get_if<WANDER_FAMILY>();
        actor_task_owner::advance_task_clock(task.elapsed_ms, input.step_micros);
        // Staging comes before the pair is built, so the copy handed to the mover holds the
        // private state as staging left it.
        const auto staged = shared_retarget_mover::stage_shared_retarget_callback(task.private_state,
                                                                                  actor_position_raw, world_fx.random);
        return std::pair{dm::DefecateMorbexWanderCallbackPrefix{staged.first, task.elapsed_ms}, task.private_state};
      });
  if (!prefix) return std::unexpected(NativeGroundActorBlock::graph());
  wander_near_location::WanderNearPrivateState working = prefix->second;
  const mover::GroundMoverResult moved = live::detail::move_within_visit<WANDER_FAMILY>(
      profile, actor, *task_id, working, live::opened_task_mover_input(input), world_fx);
  if (!moved) return std::unexpected(moved.error());
  // elapsed_ms already includes this step, and reaching the limit exactly counts.
  return !*moved || prefix->first.elapsed_ms >= WANDER_RESELECT_MS;
}

// The order fixes how many draws a frame spends: a suppressed actor spends none, a coarse frame
// takes a pair without a chance test, and a detailed frame takes one here before its model is
// looked at.
PlanResult plan_callback(const entity::Entity& actor, const resource_cache::ResourceCache& cache,
                         world_fx::WorldFx& world_fx, std::uint8_t coarse, std::uint32_t elapsed_micros) {
  const std::uint32_t state = actor.state_flags.value;
  const std::uint32_t known = actor.state_flags.known_mask;
  // An unknown suppression bit blocks the step, because a clear value would not prove that the
  // actor is unsuppressed.
  if ((known & SUPPRESSED_BIT) == 0) return std::unexpected(NativeGroundActorBlock::runtime("state bits"));
  if ((state & SUPPRESSED_BIT) != 0) return dm::plan::SuppressedByEntityState{};
  const wander_near_location::RawPositionWords p = wander_near_location::unpack_position_words(actor.position_raw());
  const auto x = static_cast<std::uint16_t>(p[0]);
  const auto y = static_cast<std::uint16_t>(p[1]);
  const auto z = static_cast<std::uint16_t>(p[2]);
  if (coarse != 0) return coarse_cell(x, z, world_fx);

  const std::uint32_t chance = world_fx.random.next() >> 16;
  // chance is a 16-bit number, so a step of 16000 microseconds passes for values below 4000 out of
  // 65536, about 6 percent. Under 4 microseconds nothing passes; from 262144 on everything does.
  // The checks below run only after a pass, so a missing model blocks only those frames.
  if (chance >= elapsed_micros / 4) return dm::plan::DetailedChanceRejected{};
  if ((known & DETAILED_STATE_BITS) != DETAILED_STATE_BITS) {
    return std::unexpected(NativeGroundActorBlock::runtime("state bits"));
  }
  // The low flag adds 1 and the high flag adds 2, giving an index from 0 to 3.
  const std::size_t slot = ((state & dm::TERRAIN_CONTACT_SLOT_LOW_FLAG) != 0 ? 1 : 0) +
                           ((state & dm::TERRAIN_CONTACT_SLOT_HIGH_FLAG) != 0 ? 2 : 0);
  const std::optional<std::uint16_t> model = actor.model_slots[slot];
  if (!model) return std::unexpected(NativeGroundActorBlock::runtime("class4 selected model"));
  const qel_formats::models::ModelEntry* entry = cache.global_model(*model);
  if (entry == nullptr) return std::unexpected(NativeGroundActorBlock::runtime("class4 model extent"));
  if (!actor.body_basis) return std::unexpected(NativeGroundActorBlock::runtime("class4 body basis"));

  dm::TerrainContactPlanInput in;
  in.model_slots[slot] = {true, static_cast<std::uint16_t>(entry->height_offset())};
  in.elapsed_micros = elapsed_micros;
  // Other state bits are masked off before the planner sees them.
  in.flags = state & (dm::TERRAIN_CONTACT_NO_IMPACT_FLAG | MODEL_SLOT_BITS);
  in.body_axis = actor.body_basis->forward;
  in.owner = actor.id;
  in.position = {x, y, z};
  in.coarse = 0;
  // Passes on the draw made above and takes no new one here; after the shift by 16 the cast loses
  // nothing.
  return dm::plan_terrain_contact_callback(in, dm::INFECTING_TERRAIN_CONTACT, static_cast<std::uint16_t>(chance));
}

// Suppressed and chance-rejected plans match none of the branches and return nullopt, so a frame
// that emits nothing counts as success.
std::optional<NativeGroundActorBlock> carry_out_plan(const dm::DefecateMorbexCallbackPlan& plan,
                                                     const NativeGroundFrameContext& frame,
                                                     world_fx::WorldFx& world_fx) {
  if (std::holds_alternative<dm::plan::DetailedModelExtentUnavailable>(plan)) {
    return NativeGroundActorBlock::runtime("class4 model extent");
  }
  if (const auto* particle = std::get_if<dm::plan::DetailedParticle>(&plan)) {
    const dm::DefecateMorbexParticleEmission& e = particle->emission;
    if (e.terrain_contact_mode != dm::TerrainContactMode::Infect) {
      qel_core::fatal_stop("class-4 Defecate Morbex emission cannot carry cleansing mode");
    }
    // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47: 0x1111, 0x2222 and 0x3333
    // become 0x333322221111. Each word is widened first, because a shift by 32 needs the 64-bit
    // type.
    const std::uint64_t position = std::uint64_t{e.position_raw[0]} | std::uint64_t{e.position_raw[1]} << 16 |
                                   std::uint64_t{e.position_raw[2]} << 32;
    world_fx.emit_fun_00440dc0_raw(position, INFECTION_BURST_KIND, INFECTION_BURST_AMOUNT, e.owner_entity_handle,
                                   e.suppress_impact_damage ? 1 : 0);
    return std::nullopt;
  }
  if (const auto* mutation = std::get_if<dm::plan::CoarseTerrainMutation>(&plan)) {
    // Needed only for a coarse write, so a frame without a writer can still emit particles.
    if (frame.terrain_writer == nullptr) return NativeGroundActorBlock::runtime("live class4 terrain writer");
    const dm::InfectionCellWrite& w = mutation->write;
    const infection_listeners::InfectionCellWrite write{.cell = w.cell,
                                                        .infected = static_cast<std::uint8_t>(w.infected ? 1 : 0),
                                                        .x_raw = w.position_raw[0],
                                                        .z_raw = w.position_raw[1]};
    if (auto written = frame.terrain_writer->write_infection(write); !written) {
      return NativeGroundActorBlock::runtime(written.error());
    }
  }
  return std::nullopt;
}

// The manager check, lookup, style and task checks all come before the clock moves, so a refusal
// among them does not advance the task. A missing manager check counts as a refusal.
StepResult tertiary_with(ManagerCheck manager_authenticates, entity::EntityManager& manager, std::uint32_t entity_id,
                         const NativeGroundFrameContext& frame, world_fx::WorldFx& world_fx, std::uint8_t coarse,
                         std::uint32_t elapsed_micros) {
  if (manager_authenticates == nullptr || !manager_authenticates(manager, entity_id)) {
    return std::unexpected(NativeGroundActorBlock::allocation());
  }
  entity::Entity* actor = manager.find_entity(entity_id);
  if (actor == nullptr) return std::unexpected(NativeGroundActorBlock::allocation());
  if (!runs_infection_style(*actor)) return std::unexpected(NativeGroundActorBlock::graph());
  const std::optional<ActorTaskId> task_id = visitable_task<TERRAIN_FAMILY>(*actor, ActorTaskSlot::Tertiary);
  if (!task_id) return std::unexpected(NativeGroundActorBlock::graph());

  const auto due =
      begin_visit_of_own_state(actor->actor_tasks, ActorTaskSlot::Tertiary, *task_id, [&](ActorTaskRuntime& runtime) {
        DefecateMorbexTerrainTaskState& task = *runtime.get_if<TERRAIN_FAMILY>();
        actor_task_owner::advance_task_clock(task.elapsed_ms, elapsed_micros);
        // A lifetime of 0 never expires. The test is strict: with a lifetime of 1000, an elapsed
        // time of 1000 is not due and 1001 is.
        return task.lifetime_ms != 0 && task.lifetime_ms < task.elapsed_ms;
      });
  if (!due) return std::unexpected(NativeGroundActorBlock::graph());

  // The visit ends whatever the emission does; a stop inside it goes on
  // once the task is out of its visit.
  std::optional<NativeGroundActorBlock> failed;
  try {
    failed = emit(*actor, frame, world_fx, coarse, elapsed_micros);
  } catch (const qel_core::FatalStop&) {
    (void)actor->actor_tasks.finish_exact_visit(*task_id);
    throw;
  }
  // Finished even when emit returned a block; a wrapper left in its callback would be refused by
  // visitable_task in later steps.
  const bool published = actor->actor_tasks.finish_exact_visit(*task_id);
  if (failed) return std::unexpected(std::move(*failed));
  if (!published) return std::unexpected(NativeGroundActorBlock::graph());
  // Decided before the emission, so the step in which the task expires still runs its emission.
  return *due;
}

}  // namespace qel_game::native_ground_actor::defecate
