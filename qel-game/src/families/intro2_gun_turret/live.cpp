/*
 * Ties a gun turret's scheduler owner to its entity and runs the turret's frame. Adoption checks
 * the turret and copies its task slots, behaviour context and lease handle; a tick compares that
 * copy with the entity and stops on a mismatch. It then stores the scheduler's plan, runs the idle
 * or ordinary task, reselects a program if the task asks, settles the turret on the terrain and
 * commits its motion. As a frame can replace the tasks, it ends with a new adoption. Failures
 * after the plan is stored park the owner; earlier ones do not.
 */
#include "qel_game/families/intro2_gun_turret/live.hpp"

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_core/one_of.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace fm = qel_formats::fixed_math;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using BlockKind = Intro2GunTurretBlock::Kind;
using OutcomeKind = Intro2GunTurretTickOutcome::Kind;

// The value the tick demands of the effective flags when they are known. The per-program words
// differ from it by one bit: 0x27025 adds bit 13 and 0x25027 adds bit 1.
constexpr std::uint32_t TURRET_FLAGS = 0x25025;
// The idle timer has to pass this value: a count of 9000 still waits, 9001 does not.
constexpr std::uint32_t IDLE_RESELECT_MS = 9000;

// True only if each bit asked for is known; it says nothing of their values, which callers test
// separately.
bool all_known(const Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }

Intro2GunTurretBlock block(BlockKind k, std::string_view m = {}) { return {k, m, {}, {}}; }

// Folds two cases into one: a context that is unresolved and one known to be absent both come back
// as nullopt.
std::optional<entity_behavior::BehaviorContextRuntime> context_of(const Entity& e) {
  const auto* v = e.behavior_context.known_value();
  if (v == nullptr) return std::nullopt;
  return *v;
}

// Copies without checking, so the callers authenticate the turret first. The tick later compares
// these slots, the context and the handle with the entity.
Intro2GunTurretOwner owner_of(const entity::EntityManager& manager, const Entity& e, bool parked) {
  Intro2GunTurretOwner o{};
  o.entity_id = e.id;
  for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS)
    o.slots[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  o.behavior_context = context_of(e);
  o.handle = manager.actor_lease(e.id);
  o.parked = parked;
  return o;
}

// A missing entity, a wrong allocation and a wrong binding all give the same Allocation block. The
// returned pointer belongs to the manager.
std::expected<const Entity*, Intro2GunTurretBlock> allocated(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  if (e == nullptr || !intro2_gun_turret_allocation_authenticates(*e) || !binding_matches(manager, *e))
    return std::unexpected(block(BlockKind::Allocation));
  return e;
}

// The program flags a turret's program runs its frame with.
std::uint32_t program_flags(std::uint32_t program) { return program == IDLE_PROGRAM ? 0x27025u : 0x25027u; }

}  // namespace

// Each kind prints just the member that goes with it, such as Runtime("state bits"). The return
// after the switch covers a value outside the enumeration.
std::string debug_text(const Intro2GunTurretBlock& b) {
  switch (b.kind) {
    case BlockKind::Task:
      return fmt::format("Task({})", debug_text(b.task));
    case BlockKind::Allocation:
      return "Allocation";
    case BlockKind::Graph:
      return "Graph";
    case BlockKind::Metadata:
      return "Metadata";
    case BlockKind::Runtime:
      return fmt::format("Runtime(\"{}\")", b.message);
    case BlockKind::Constructor:
      return fmt::format("Constructor({})", debug_name(b.error));
  }
  return "Allocation";
}

// The idle graph is a lone Class0Timer in the primary slot, on one of three entity types and in
// the idle style. A task in either other slot makes it something else.
bool idle_graph_authenticates(const Entity& e) {
  if (!qel_core::one_of(e.entity_type, {112u, 113u, 115u}) || context_style(e) != IDLE_PROGRAM_STYLE) return false;
  const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
  return primary != nullptr && primary->family() == ActorTaskRuntimeFamily::Class0Timer &&
         e.actor_task_state(ActorTaskSlot::Secondary) == nullptr && e.actor_task_state(ActorTaskSlot::Tertiary) == nullptr;
}

// Needs a behaviour context and one of the two accepted graphs, ordinary or idle. The owner it
// returns is not parked, so this is also the way back from a park.
std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  const auto e = allocated(manager, id);
  if (!e) return std::unexpected(e.error());
  if (!context_of(**e) || (!graph_authenticates(**e) && !idle_graph_authenticates(**e)))
    return std::unexpected(block(BlockKind::Graph));
  return owner_of(manager, **e, false);
}

// Asks for less than adopt: a context style is enough and the task graph is not checked, so a
// turret stopped halfway can still be given an owner. That owner is parked, so the tick will not
// run it.
std::expected<Intro2GunTurretOwner, Intro2GunTurretBlock> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                               std::uint32_t id) {
  const auto e = allocated(manager, id);
  if (!e) return std::unexpected(e.error());
  if (!context_style(**e)) return std::unexpected(block(BlockKind::Graph));
  return owner_of(manager, **e, true);
}

// Advances the idle timer and answers whether the turret should choose a new program. True asks
// the caller to reselect; nothing is reselected here.
TurretStep tick_flower_idle_task(Entity& e, std::uint32_t elapsed) {
  if (!idle_graph_authenticates(e)) return std::unexpected(TurretTaskBlock::of(TurretTaskBlock::Kind::Graph));
  const auto task = *e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  std::uint32_t counter = 0;
  const bool visited = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [&](auto& state) {
    auto* timer = state.template get_if<ActorTaskRuntimeFamily::Class0Timer>();
    if (timer == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: idle turret task state");
    actor_task_owner::advance_task_clock(timer->elapsed_ms, elapsed);
    // Copied out because the timer's state is at hand only inside the visit, while the limit is
    // tested after the visit has been finished.
    counter = timer->elapsed_ms;
  });
  if (!visited) return std::unexpected(TurretTaskBlock::of(TurretTaskBlock::Kind::Graph));
  const bool alive = e.actor_tasks.finish_exact_visit(task);
  if (counter <= IDLE_RESELECT_MS || !alive) return false;
  // Bit 12 is consulted only once the time is up. Unknown is a refusal, and a set bit answers
  // false, so the turret keeps its idle program.
  if (!word_bit(e.state_flags.known_mask, 12)) return std::unexpected(TurretTaskBlock::runtime("turret state"));
  return !word_bit(e.state_flags.value, 12);
}

// Bit 1 of the program flags decides whether the turret is put on the ground. The idle program's
// 0x27025 lacks it, so idling needs no terrain, while 0x25027 has it and refuses a null grid.
std::expected<void, Intro2GunTurretBlock> finish_world(entity::EntityManager& manager, std::uint32_t id,
                                                       const qel_formats::terrain::TerrainGrid* terrain,
                                                       std::uint32_t elapsed, std::uint32_t program_flags) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(block(BlockKind::Allocation));
  if (word_bit(program_flags, 1)) {
    if (terrain == nullptr) return std::unexpected(block(BlockKind::Runtime, "terrain"));
    // The raw position packs three 16-bit fields: the two ground coordinates in bits 0-15 and
    // 32-47, the height in bits 16-31.
    const std::uint64_t raw = e->position_raw();
    const std::int16_t height = terrain->bilinear_height_raw(static_cast<std::uint16_t>(raw), static_cast<std::uint16_t>(raw >> 32));
    // The mask drops the old height and keeps the two ground coordinates. The height is cast to
    // unsigned 16 bits before widening: -1 becomes 0xFFFF in its own field, where sign extension
    // would overwrite the coordinate above it.
    e->set_position_raw((raw & 0xFFFF'0000'FFFFull) | std::uint64_t{static_cast<std::uint16_t>(height)} << 16);
    // Rounds a speed to steps of 1/256, so a raw value of 200 gives 0.78125. The vertical speed is
    // set to 0, as the height was just taken from the terrain.
    const auto quantised = [](float v) { return static_cast<float>(fm::raw_from_world(v)) / 256.0f; };
    e->velocity = {quantised(e->velocity[0]), 0.0f, quantised(e->velocity[2])};
    e->state_flags.commit(1u << 23, 1u << 23);
  }
  if (!word_bit(e->state_flags.known_mask, 29)) return std::unexpected(block(BlockKind::Runtime, "state bits"));
  // The surface timer runs only while bit 29 is clear, so a turret with the bit set may have an
  // unresolved timer.
  if (!word_bit(e->state_flags.value, 29)) {
    auto* timer = e->surface_timer.known_value();
    if (timer == nullptr) return std::unexpected(block(BlockKind::Runtime, "surface timer"));
    // Whole thousands are counted: an elapsed value of 20,000 takes off 20. A timer at 15 then
    // stops at 0 instead of wrapping round.
    const std::uint32_t ms = elapsed / 1000;
    *timer = *timer > ms ? *timer - ms : 0;
  }
  return {};
}

// Chooses a program and publishes its task graph. Publishing is the last step, so a refusal leaves
// the old graph in place; one that comes after select may already have used up random draws.
std::expected<TurretSelection, Intro2GunTurretError> reselect_intro2_gun_turret(
    Entity& e, const entity::EntityTypeRuntimeMetadata& metadata, qel_formats::world_random::WorldRandom& random) {
  const auto profile = profile_for_entity(e);
  if (!intro2_gun_turret_allocation_authenticates(e) || !profile) return std::unexpected(Intro2GunTurretError::Identity);
  if (auto ok = authenticate_metadata(*profile, metadata); !ok) return std::unexpected(ok.error());
  // Bit 14 has to be known and clear. The particle hit tests set it to provoke the "infected
  // reselection" refusal.
  if (!word_bit(e.state_flags.known_mask, 14) || word_bit(e.state_flags.value, 14))
    return std::unexpected(Intro2GunTurretError::AlternateBehavior);
  const auto current = context_of(e);
  if (!current) return std::unexpected(Intro2GunTurretError::Selection);
  // Either value of bit 13 will do, but it must be known, because the selection is made from the
  // state flags.
  if (!word_bit(e.state_flags.known_mask, 13)) return std::unexpected(Intro2GunTurretError::ComponentStorage);
  auto chosen = select(e.state_flags, *profile, random);
  if (!chosen) return chosen;
  const auto* program = entity_behavior::behavior_program(chosen->program);
  if (program == nullptr) return std::unexpected(Intro2GunTurretError::Selection);
  // The new context is derived from the current one, which is why a turret without a context was
  // turned away above.
  const auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      *current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context) return std::unexpected(Intro2GunTurretError::Selection);
  publish_graph(e, chosen->program, *context);
  return chosen;
}

Intro2GunTurretTickOutcome tick_intro2_gun_turret(entity::EntityManager& manager, const Intro2GunTurretOwner& owner,
                                                  const Intro2GunTurretTickContext& context) {
  const std::uint32_t id = owner.entity_id;
  Intro2GunTurretTickOutcome out{};
  out.entity_id = id;
  {
    // The outcome starts as Missing, so returning early without an owner reports that the owner no
    // longer fits the turret.
    const Entity* e = manager.find_entity(id);
    bool matches = e != nullptr && intro2_gun_turret_allocation_authenticates(*e) && binding_matches(manager, *e) &&
                   owner.handle == manager.actor_lease(id) && context_of(*e) == owner.behavior_context &&
                   owner.behavior_context.has_value();
    // Reached with a found entity only, since a null one has already made `matches` false.
    if (matches) {
      for (ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS)
        matches = matches && e->actor_tasks.task_in_slot(slot) == owner.slots[static_cast<std::size_t>(slot)];
    }
    if (!matches) return out;  // Missing
  }
  // Tested after the comparison, so a parked owner whose turret has changed is reported as
  // Missing, not Parked.
  if (owner.parked) {
    out.kind = OutcomeKind::Parked;
    out.owner = owner;
    return out;
  }
  // Without parking, the caller gets its owner back unchanged and the next tick can try again.
  // With parking, the owner is taken afresh from the turret if possible, because the frame may
  // have changed its tasks; otherwise the old one is marked.
  const auto fail = [&](Intro2GunTurretBlock b, bool parks) {
    out.kind = OutcomeKind::Failed;
    out.block = b;
    out.owner = owner;
    if (parks) {
      // A parked owner keeps its actor out of the frame until a new adoption.
      if (auto parked = adopt_blocked_prefix(manager, id)) out.owner = *parked;
      out.owner->parked = true;
      out.parked = true;
    }
    return out;
  };
  Entity* e = manager.find_entity(id);
  // Bits 12, 14 and 31 must also be clear, as the next test demands, while 17 and 25 may have
  // either value and steer the frame further down.
  if (!all_known(*e, (1u << 12) | (1u << 14) | (1u << 17) | (1u << 25) | (1u << 31)))
    return fail(block(BlockKind::Runtime, "state bits"), false);
  if ((e->state_flags.value & ((1u << 12) | (1u << 14) | (1u << 31))) != 0 || e->carrier_id)
    return fail(block(BlockKind::Runtime, "local living unattached owner"), false);
  // The type is used as an index in the next step, so it is checked against the table first.
  if (e->entity_type >= manager.type_metadata.size()) return fail(block(BlockKind::Metadata), false);
  const entity::EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[e->entity_type];
  const auto profile = profile_for_entity(*e);
  if (!profile || !authenticate_metadata(*profile, metadata)) return fail(block(BlockKind::Metadata), false);
  if (word_bit(e->state_flags.value, 17)) {
    // A null pointer means the relation is unresolved and a value means something is attached;
    // only a relation known to be absent passes.
    const auto* relation = e->attached_entity_handle.known_value();
    if (relation == nullptr || relation->has_value())
      return fail(block(BlockKind::Runtime, "absent relation and sound components"), false);
  }
  if (context.fx == nullptr) return fail(block(BlockKind::Runtime, "scheduler state"), false);
  // The plan is made first and stored afterwards, so a Blocked plan is never written to the
  // turret.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(*e, context.frame_step, context.fx->random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked)
    return fail(block(BlockKind::Runtime, "scheduler state"), false);
  // From here on the turret has been changed, so the failures that follow pass true and park it.
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  const auto readopt = [&] {
    auto again = adopt(manager, id);
    return again ? std::optional<Intro2GunTurretOwner>(*again) : std::nullopt;
  };
  // A waiting turret runs no task and commits no motion, but its pending mass adjustment is
  // dropped all the same.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e->pending_callback_mass = {};
    out.kind = OutcomeKind::Idle;
    out.owner = readopt();
    return out;
  }

  // The time used from here is the plan's step, which need not equal the frame step; the ordinary
  // turret task is given both.
  const std::uint32_t elapsed = plan.step;
  if (word_bit(e->state_flags.value, 17)) {
    if (e->pending_callback_mass.flag != 0) return fail(block(BlockKind::Runtime, "callback B2"), true);
    // The mass is rebuilt from 100 each frame: an adjustment of 5 gives 105. The sum is cut to 16
    // bits, and a result of 0 is raised to 1.
    e->mass = static_cast<std::uint16_t>(std::max<std::uint32_t>((100u + e->pending_callback_mass.adjustment) & 0xFFFF, 1));
    // Unknown effective flags pass; known ones must match exactly.
    if (const auto* flags = e->effective_flags.known_value(); flags != nullptr && *flags != TURRET_FLAGS)
      return fail(block(BlockKind::Runtime, "default flags"), true);
    const auto style = context_style(*e);
    const auto current = context_of(*e);
    const auto* program = current ? current->descriptor.program() : nullptr;
    if (!style || program == nullptr) return fail(block(BlockKind::Graph), true);
    const std::uint32_t p = program_flags(program->class_id);
    bool run_task = true;
    // Bit 13 is in the idle program's flags alone. An idle turret with state bit 25 clear
    // therefore skips its task and the terrain step, and has bit 18 cleared.
    if (!word_bit(e->state_flags.value, 25) && word_bit(p, 13)) {
      e->state_flags.commit(1u << 18, 0);
      run_task = false;
    } else if (word_bit(e->state_flags.value, 25) && word_bit(p, 13) && !word_bit(p, 12)) {
      e->state_flags.commit(1u << 18, 1u << 18);
    }
    if (run_task) {
      TurretStep step = false;
      if (program->class_id == IDLE_PROGRAM) {
        step = tick_flower_idle_task(*e, elapsed);
      } else {
        step = tick_intro2_gun_turret_task(
            manager, id, {context.feedback, elapsed, context.frame_step, context.tick, context.network_session},
            *context.fx);
      }
      if (!step) return fail({BlockKind::Task, {}, step.error(), {}}, true);
      // Looked up again because the task works through the manager, so the earlier pointer may no
      // longer hold.
      e = manager.find_entity(id);
      if (e == nullptr) return fail(block(BlockKind::Allocation), true);
      if (*step) {
        auto reselected = reselect_intro2_gun_turret(*e, metadata, context.fx->random);
        if (!reselected) return fail({BlockKind::Constructor, {}, {}, reselected.error()}, true);
      }
      // Uses the flags of the program that ran this frame, even if the turret has just chosen
      // another.
      if (auto finished = finish_world(manager, id, context.terrain, elapsed, p); !finished)
        return fail(finished.error(), true);
      e = manager.find_entity(id);
    }
  }
  if (e == nullptr) return fail(block(BlockKind::Allocation), true);
  // Cleared once the mass has been worked out, so an adjustment counts for one frame.
  e->pending_callback_mass = {};
  if (!all_known(*e, (1u << 18) | (1u << 19) | (1u << 23) | (1u << 27)))
    return fail(block(BlockKind::Runtime, "state bits"), true);
  entity::commit_known_common_master_motion(*e, elapsed);
  out.kind = OutcomeKind::Advanced;
  // A reselection has replaced the task slots by now; handing back the old owner would make the
  // next tick report Missing. The owner is empty if the turret can no longer be adopted.
  out.owner = readopt();
  out.elapsed = elapsed;
  out.bit17 = word_bit(e->state_flags.value, 17);
  return out;
}

}  // namespace qel_game::intro2_gun_turret
