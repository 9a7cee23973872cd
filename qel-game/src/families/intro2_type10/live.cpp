/*
 * Runs one frame of an airborne actor and makes the owner views that carry it from frame to frame.
 * Adopting records the actor's behaviour context, three task slots and lease stamp, and the tick
 * drops a view once one of these differs. A frame then passes its state checks, commits the
 * scheduler prefix, runs the primary step, the secondary acquisition and the tertiary aim,
 * finishes in the world and adopts the actor anew. The primary and the aim can each ask for a
 * reselection, which draws a new behaviour and publishes its task graph. The frame itself is
 * generic: a table of functions supplies what is special to a kind, and the type-10 tables stand
 * here. Random numbers come from one shared stream, so the order of draws is part of the
 * behaviour.
 */
#include "qel_game/families/intro2_type10/live.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type10/aim.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type10/flee.hpp"
#include "qel_game/families/intro2_type10/frame.hpp"
#include "qel_game/families/intro2_type10/mobbing.hpp"
#include "qel_game/families/intro2_type10/guard.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mover.hpp"
#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/intro2_type10/world.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type10 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Intro2Type10Block::Kind;
using OutcomeKind = Intro2Type10TickOutcome::Kind;

// The union of the masks 0x80005000, 0x20000, 0x2000000 and 0x088C0000 below. The frame demands
// that all of these bits are known before it reads one, so a new bit read by the frame has to be
// added here too.
constexpr std::uint32_t L10_FRAME_STATE_BITS = 0x8A8E5000;   // the bits the frame reads
constexpr std::uint32_t L10_NOT_LOCAL_LIVING = 0x80005000;   // remote-owned, dying, held as cargo
constexpr std::uint32_t L10_TASKS_BIT = 0x20000;            // the frame runs its task steps
constexpr std::uint32_t L10_DETAILED_BIT = 0x2000000;
constexpr std::uint32_t L10_MOTION_BITS = 0x088C0000;
constexpr std::uint32_t L10_HELD_BIT = 0x1000;
constexpr std::uint32_t L10_DYING_BIT = 0x4000;
constexpr std::uint32_t L10_CALLBACK_B2_BIT = 1;
// Compared with a strict less-than: an axis distance of 767 counts as near, 768 does not.
constexpr std::int32_t L10_NEAR_TARGET_RAW = 768;
// Six bits of a random word. The gate opens when all six are zero, which evenly spread bits give
// once in 64 draws.
constexpr std::uint32_t L10_RETARGET_GATE = 0x3F0000;
constexpr std::uint32_t L10_GUARD_LIFETIME_MS = 5000;

Type10Step<void> t10_fail(Intro2Type10Block block) { return std::unexpected(block); }

std::uint64_t t10_stamp(const entity::EntityManager& manager, std::uint32_t id) { return manager.actor_lease(id); }

// An empty slot stays nullopt, so comparing two such arrays shows a task that was added, removed
// or replaced in one of the slots. Both the adopted view and the tick's check of it are built on
// this.
std::array<std::optional<actor_task_owner::ActorTaskId>, 3> t10_slot_ids(const entity::Entity& e) {
  std::array<std::optional<actor_task_owner::ActorTaskId>, 3> ids{};
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    ids[static_cast<std::size_t>(slot)] = e.actor_tasks.task_in_slot(slot);
  }
  return ids;
}

// Null stands for both an unknown context and a context known to be absent; callers can't tell the
// two apart. The pointer looks into the entity, so it must not be used after the context is
// replaced.
const entity_behavior::BehaviorContextRuntime* t10_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// A slot without a record has no behaviours, so the answer is false and not a failure.
bool t10_class_of_slot(Intro2Type10Slot slot, std::uint32_t behavior_class) {
  const SlotRecord* r = slot_record(slot);
  return r != nullptr && std::ranges::any_of(r->rows, [&](const EvaluatorRow& row) { return row.behavior_class == behavior_class; });
}

// Asks whether the bits have been established at all, whatever their values. It has to come before
// t10_set wherever an unknown bit must not pass for a clear one.
bool t10_known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
// An unknown bit reads as not set, because the value is masked with the known bits first.
bool t10_set(const entity::Entity& e, std::uint32_t bit) { return (e.state_flags.value & e.state_flags.known_mask & bit) != 0; }

// The family actor with `id`, proved by its allocation check and lease.
entity::Entity* t10_authenticated(entity::EntityManager& manager, std::uint32_t id) {
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !e->type10_body || !type10_manager_allocation_authenticates(manager, id, *e->type10_body)) {
    return nullptr;
  }
  return e;
}
const entity::Entity* t10_authenticated(const entity::EntityManager& manager, std::uint32_t id) {
  // The lookup is shared with the mutable overload, and the result becomes const again on return,
  // so const callers get no write access.
  return t10_authenticated(const_cast<entity::EntityManager&>(manager), id);
}

// The state of the task in `slot`, none for an empty slot or a retired task.
const ActorTaskRuntime* t10_task_state(const entity::Entity& e, ActorTaskSlot slot) { return e.actor_task_state(slot); }

// The wrapper of the task in `slot`, when it can be visited.
bool t10_visitable(const entity::Entity& e, ActorTaskSlot slot) {
  const std::optional<actor_task_owner::ActorTaskId> id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  // A task already inside its callback is refused, so a step can't enter its own task a second
  // time.
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
}

// A new random target within 4096 raw units of the actor on x and z, at its height.
void t10_draw_target(wander_near_location::WanderNearPrivateState& s, const std::array<std::uint16_t, 3>& at,
                 std::int32_t shift, std::int32_t offset, WorldRandom& random) {
  // Both words are drawn before use, x first and z second; swapping them would give other targets
  // from the same stream. The shift sets the span and the offset centres it: shift 19 leaves 0 to
  // 8191, and minus 4096 gives -4096 to 4095. Shift 21 with offset 1024 gives -1024 to 1023.
  const std::uint32_t a = random.next();
  const std::uint32_t b = random.next();
  // The sum is cut to 16 bits and then read as signed, so positions wrap round. With x at 32000
  // and a shifted draw of 8191, 32000 + 8191 - 4096 = 36095 is stored as -29441. The height is
  // only reread as signed and takes no draw.
  s.target_position_raw = {
      static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] + static_cast<std::int32_t>(a >> shift) - offset)),
      static_cast<std::int16_t>(at[1]),
      static_cast<std::int16_t>(static_cast<std::uint16_t>(at[2] + static_cast<std::int32_t>(b >> shift) - offset))};
}

// Runs the primary task of family F through `step` on a copy of its state:
// the copy is written back when the task still holds it, and the visit
// finished (a task retired meanwhile is `Graph`).
template <ActorTaskRuntimeFamily F, class Step>
Type10Step<bool> t10_visit_primary(entity::Entity& e, Step&& step) {
  const std::optional<actor_task_owner::ActorTaskId> id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id || !t10_visitable(e, ActorTaskSlot::Primary)) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  std::optional<Type10Step<bool>> ran = e.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, *id, [&](ActorTaskRuntime& state) -> Type10Step<bool> {
        auto* held = state.template get_if<F>();
        // Callers pick F after looking at the graph or the task's family, so another state here
        // means the program contradicts itself. It stops instead of blocking the actor.
        if (held == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
        return step(*held);
      });
  // The finish runs before the results are looked at, so a visit whose step failed is closed as
  // well.
  const bool finished = e.actor_tasks.finish_exact_visit(*id);
  if (!ran) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  if (!*ran) return *ran;
  if (!finished) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  return *ran;
}

// The acquisition of the secondary slot, by the behaviour class. Without the
// world's effects there is nothing to search with: no acquisition runs.
Type10Step<void> t10_acquire(entity::EntityManager& manager, const entity::Entity& e,
                             const ecs::EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx* world,
                             WorldRandom& random) {
  const entity_behavior::BehaviorContextRuntime* context = t10_context(e);
  // The class is read from the current context at the time of the call. After a reselection
  // earlier in the same frame this is already the new behaviour, and its acquisition runs at once.
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return t10_fail(Intro2Type10Block::of(Kind::Graph));
  const std::uint32_t id = e.id;
  // Keeps the error of an acquisition and drops its bool, as the frame only needs to know whether
  // the step was carried out.
  const auto acquired = [](const Type10Step<bool>& step) -> Type10Step<void> {
    if (!step) return t10_fail(step.error());
    return {};
  };
  switch (program->class_id) {
    case SEARCH_CLASS: return world == nullptr ? Type10Step<void>{} : acquired(search::acquire(manager, id, *world));
    case GUARD_CLASS: return world == nullptr ? Type10Step<void>{} : acquired(guard::acquire(manager, id, *world));
    case FLEE_CLASS: return world == nullptr ? Type10Step<void>{} : flee::acquire(manager, id, metadata, *world);
    // The one acquisition that takes random numbers and not the world, so it also runs when the
    // world's effects are absent.
    case MOBBING_CLASS: return acquired(mobbing::acquire(manager, id, random));
    default: return t10_fail(Intro2Type10Block::of(Kind::Graph));
  }
}

// The guard wander primary: now and then a new target near the guard anchor.
Type10Step<bool> t10_tick_guard_wander(entity::Entity& e, const Intro2Type10FrameContext& frame, WorldRandom& random) {
  // Only an actor in its guard graph wanders about its anchor.
  if (!guard::acquiring_graph_authenticates(e)) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  // Targets are drawn around this stored anchor and not around the actor's position, which keeps
  // the wandering from drifting away. The height of the target is the anchor's too.
  const std::array<std::uint16_t, 3> anchor = e.type10_body->runtime->guard_anchor;
  return t10_visit_primary<ActorTaskRuntimeFamily::OrdinaryType9Wander>(
      e, [&](OrdinaryType9WanderTaskState& wander) -> Type10Step<bool> {
        actor_task_owner::advance_task_clock(wander.lifetime.elapsed_ms, frame.callback_elapsed_micros);
        // The gate takes one draw on each tick, and an open gate takes two more for the target.
        // The mover then continues on the same stream, so these draws must stay ahead of it.
        if ((random.next() & L10_RETARGET_GATE) == 0) t10_draw_target(wander.private_state, anchor, 21, 1024, random);
        const Type10Step<bool> moved = mover::run(e, frame, wander.private_state, std::nullopt, random);
        if (!moved) return moved;
        // True ends the task: either the mover reported false, or the clock has gone past the
        // limit. At exactly 5000 ms the task still goes on; at 5001 it is over.
        return !*moved || wander.lifetime.elapsed_ms > L10_GUARD_LIFETIME_MS;
      });
}

// The primary step by the primary task's family.
Type10Step<bool> t10_tick_primary(entity::EntityManager& manager, entity::Entity& e, const Intro2Type10FrameContext& frame,
                              WorldRandom& random) {
  const ActorTaskRuntime* primary = t10_task_state(e, ActorTaskSlot::Primary);
  // An empty slot and a task whose state is gone both become None and fall to the default branch.
  // The retarget step there tells them apart: it returns false for the empty slot and blocks for
  // the other.
  const ActorTaskRuntimeFamily family = primary != nullptr ? primary->family() : ActorTaskRuntimeFamily::None;
  switch (family) {
    case ActorTaskRuntimeFamily::OrdinaryType9Wander: return t10_tick_guard_wander(e, frame, random);
    case ActorTaskRuntimeFamily::ChaseTarget: return search::tick_primary(manager, e.id, frame, random);
    case ActorTaskRuntimeFamily::RunAway:
      // Unlike a flee acquisition, which is passed over without the world's effects, the flee
      // flight can't go on without them and blocks the frame.
      if (frame.world == nullptr) return std::unexpected(Intro2Type10Block::runtime("world effects"));
      return flee::tick_primary(manager, e.id, frame, *frame.world, random);
    case ActorTaskRuntimeFamily::MobbingApproach:
    case ActorTaskRuntimeFamily::MobbingDive: return mobbing::tick_primary(manager, e.id, frame, random);
    default: return live::tick_retarget_primary(manager, e.id, frame, random);
  }
}

Intro2Type10TickOutcome t10_outcome(OutcomeKind kind, std::uint32_t id, bool enabled = false, std::uint32_t elapsed = 0) {
  return {kind, id, enabled, elapsed, std::nullopt, false};
}
// Carries no owner, which tells the caller to let go of the view.
Intro2Type10TickResult t10_dropped(std::uint32_t id) { return {std::nullopt, t10_outcome(OutcomeKind::Dropped, id)}; }


// The weighted reselection both entry points run on a found actor.
std::expected<Type10Selection, Intro2Type10Error> t10_reselect_found(entity::Entity& e,
                                                                 const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                 std::uint32_t game_rule_tick, WorldRandom& random) {
  using Err = Intro2Type10Error;
  // 3. The slot and its metadata.
  if (!e.type10_body || !e.type10_body->runtime) return std::unexpected(Err::Identity);
  Intro2Type10Body& body = *e.type10_body;
  const Intro2Type10Slot slot = body.runtime->slot;
  if (!native::authenticate_metadata(slot, metadata)) return std::unexpected(Err::Metadata);
  // 4. A dying actor keeps its behaviour.
  if ((e.state_flags.known_mask & L10_DYING_BIT) == 0 || (e.state_flags.value & L10_DYING_BIT) != 0) {
    // An unknown dying bit is refused just like a set one; only a bit known to be clear lets the
    // reselection go on.
    return std::unexpected(Err::AlternateBehavior);
  }
  // 5. The current behaviour is one of the slot's.
  const entity_behavior::BehaviorContextRuntime* context = t10_context(e);
  if (context == nullptr) return std::unexpected(Err::Selection);
  const entity_behavior::BehaviorProgram* current = context->descriptor.program();
  // The class has to be among the slot's own rows, so a context that belongs to another slot is
  // not replaced.
  if (current == nullptr || !t10_class_of_slot(slot, current->class_id)) return std::unexpected(Err::ComponentStorage);
  // The choice list source has to be known and equal to a default-made one, and the axis flag has
  // to be zero. An unknown source is refused in the same way as a different one.
  const auto* source = context->choice_list_source.known_value();
  if (source == nullptr || *source != entity_behavior::BehaviorChoiceListSource{} || body.search.axis_flag != 0) {
    return std::unexpected(Err::ComponentStorage);
  }
  // 6. and 7. The draw.
  const auto attacked = native::under_attack(
      slot, ecs::RetailRuntimeValue<std::uint32_t>::known(e.checked_hit.last_hit_tick), game_rule_tick);
  if (!attacked) return std::unexpected(Err::ComponentStorage);
  // The draw depends on whether the actor counts as under attack, worked out from its last hit
  // tick and the current game tick, so both must be settled first.
  const auto chosen = native::select(slot, *attacked, random);
  if (!chosen) return chosen;
  // 8. and 9. The new context and its graph.
  const entity_behavior::BehaviorProgram& program = *chosen->program;
  // Builds the new context from the old one without touching the actor. The old context is still
  // read here, so publishing has to come afterwards.
  const auto replaced = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      *context, program, program.initial_style_table_index_raw, program.initial_style);
  if (!replaced) return std::unexpected(Err::Selection);
  native::publish_acquiring(slot, e, body, program, *replaced, random);
  return chosen;
}

// How the type-10 family adopts its actors.
constexpr AirborneAdoption TYPE10_ADOPTION{
    .authenticated = [](const entity::EntityManager& manager, std::uint32_t id) { return t10_authenticated(manager, id); },
    .allocation = [](const entity::Entity& e) {
      return e.type10_body && intro2_type10_allocation_authenticates(e, *e.type10_body);
    },
    .behaves = [](const entity::Entity& e, std::uint32_t behavior_class) {
      // Reads the body and its runtime without testing them, so it may only be asked about an
      // actor that authenticated has already returned; adopt_with keeps that order.
      return t10_class_of_slot(e.type10_body->runtime->slot, behavior_class);
    },
};

// The type-10 family's own steps of the airborne frame.
constexpr AirborneFrameTwin TYPE10_FRAME{
    .authenticated = [](entity::EntityManager& manager, std::uint32_t id) { return t10_authenticated(manager, id); },
    .callback_word = [](entity::Entity& e) -> std::uint32_t* { return &e.type10_body->callback_word; },
    .metadata = [](const entity::EntityManager& manager,
                   const entity::Entity& e) -> Type10Step<const ecs::EntityTypeRuntimeMetadata*> {
      // The frame's first step proved the actor's allocation, and the frame
      // has written nothing since; checked builds ask it again.
#ifndef NDEBUG
      if (!intro2_type10_allocation_authenticates(e, *e.type10_body)) {
        qel_core::fatal_stop("internal error: a type-10 actor's allocation changed within its frame");
      }
#endif
      if (!e.type10_body->runtime) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
      const auto check = native::metadata_row_check(e.type10_body->runtime->slot);
      // The row is tested against the check that belongs to this actor's slot, not just for being
      // present. What is returned points into the manager's table, so the frame reads the record
      // in place.
      if (check == nullptr || !manager.type_metadata.passes(e.entity_type, check)) {
        return std::unexpected(Intro2Type10Block::of(Kind::Metadata));
      }
      return &manager.type_metadata[e.entity_type];
    },
    .audited_slot = [](const entity::Entity& e) -> std::optional<Intro2Type10Slot> { return e.type10_body->runtime->slot; },
    .reads_world_wave = true,
    .mover = &mover::run,
    .tick_primary = &t10_tick_primary,
    .reselect = &live::reselect,
    .acquire = &t10_acquire,
    .aim = &tick_intro2_type10_aim,
    .finish = &world::finish,
    .effective_flags = &world::effective_flags,
    .adopt = &adopt,
    .adopt_blocked_prefix = &adopt_blocked_prefix,
};

}  // namespace

// The aim prefers its message and falls back to its code when the message is empty. A kind outside
// the listed ones reads as Allocation.
std::string debug_text(const Intro2Type10Block& block) {
  switch (block.kind) {
    case Kind::Allocation: return "Allocation";
    case Kind::Graph: return "Graph";
    case Kind::Metadata: return "Metadata";
    case Kind::Constructor: return fmt::format("Constructor({})", debug_name(block.constructor));
    case Kind::Runtime: return fmt::format("Runtime(\"{}\")", block.message);
    case Kind::Behavior: return fmt::format("Behavior(\"{}\")", block.message);
    case Kind::Mover: return fmt::format("Mover({})", block.code);
    case Kind::Acquisition: return fmt::format("Acquisition({})", block.code);
    case Kind::Aim: return block.message.empty() ? fmt::format("Aim({})", block.code) : fmt::format("Aim({})", block.message);
  }
  return "Allocation";
}

// Null for an actor without this body. The pointer looks into the entity and lasts no longer than
// the body does.
const Intro2Type10Body* body_of(const entity::Entity& e) { return e.type10_body ? &*e.type10_body : nullptr; }

Type10Step<Intro2Type10Owner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  return adopt_with(TYPE10_ADOPTION, manager, id);
}

Type10Step<Intro2Type10Owner> adopt_blocked_prefix(const entity::EntityManager& manager, std::uint32_t id) {
  return adopt_blocked_prefix_with(TYPE10_ADOPTION, manager, id);
}

// Only reads the actor. The view holds what the next tick compares: a copy of the context, the
// slot ids and the lease stamp. It therefore has to be made after the last change of a frame, or
// the next tick would drop it.
Type10Step<Intro2Type10Owner> adopt_with(const AirborneAdoption& kind, const entity::EntityManager& manager,
                                         std::uint32_t id) {
  // 1. A live actor of the kind under its lease.
  const entity::Entity* e = kind.authenticated(manager, id);
  if (e == nullptr) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  // 2. and 3. A behaviour of its own.
  const entity_behavior::BehaviorContextRuntime* context = t10_context(*e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr || !kind.behaves(*e, program->class_id)) {
    return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  }
  // 4. The view.
  Intro2Type10Owner view;
  view.task_slots = t10_slot_ids(*e);
  view.behavior_context = *context;
  view.frame_token = t10_stamp(manager, id);
  view.entity_id = id;
  return view;
}

// Gives a view that holds its place without running. An actor that can be adopted normally gets
// its full view, marked as parked; otherwise only a bare actor qualifies, with no program, no
// audited style and three empty slots.
Type10Step<Intro2Type10Owner> adopt_blocked_prefix_with(const AirborneAdoption& kind,
                                                        const entity::EntityManager& manager, std::uint32_t id) {
  if (auto adopted = adopt_with(kind, manager, id)) {
    adopted->blocked_prefix = true;
    return adopted;
  }
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !kind.allocation(*e)) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  // Only an actor without a behaviour yet parks this way.
  const entity_behavior::BehaviorContextRuntime* context = t10_context(*e);
  const bool bare = context != nullptr && context->descriptor.program() == nullptr &&
                    context->active_style.audited() == nullptr &&
                    t10_slot_ids(*e) == std::array<std::optional<actor_task_owner::ActorTaskId>, 3>{};
  if (!bare) return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  const auto observed = entity::main_base_abort_actor_observation(manager, id);
  if (!observed) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  // The task slots are not filled in, since the bare test has just shown that the actor has none.
  Intro2Type10Owner view;
  view.behavior_context = *context;
  view.frame_token = observed->lease.frame_token;
  view.entity_id = id;
  view.blocked_prefix = true;
  return view;
}

Intro2Type10TickResult tick_intro2_type10(entity::EntityManager& manager, const Intro2Type10Owner& view,
                                          const Intro2Type10TickInput& in, WorldRandom& random) {
  return tick_airborne(TYPE10_FRAME, manager, view, in, random);
}

// Leads to one of five outcomes: dropped, pending, blocked, waiting or advanced. Up to the
// scheduler prefix a block hands back the view as it came; from there on the actor has changed and
// a block parks it.
Intro2Type10TickResult tick_airborne(const AirborneFrameTwin& twin, entity::EntityManager& manager,
                                     const Intro2Type10Owner& view, const Intro2Type10TickInput& in,
                                     WorldRandom& random) {
  const std::uint32_t id = view.entity_id;
  // 1. The view still is the actor's.
  entity::Entity* found = twin.authenticated(manager, id);
  if (found == nullptr) return t10_dropped(id);
  {
    const entity_behavior::BehaviorContextRuntime* context = t10_context(*found);
    // One difference in context, slots or lease stamp is enough to drop the view. This comes
    // before the parked test, so a parked view of a changed actor is dropped and doesn't stay
    // pending.
    if (context == nullptr || !view.behavior_context || *context != *view.behavior_context ||
        t10_slot_ids(*found) != view.task_slots || view.frame_token != t10_stamp(manager, id)) {
      return t10_dropped(id);
    }
  }
  // 2. A parked view waits to be replaced.
  if (view.blocked_prefix || view.pending) return {view, t10_outcome(OutcomeKind::Pending, id)};

  bool committed = false;
  // Before the commit the unchanged view goes back, so the same frame can be tried again. After it
  // the old view may no longer match the actor, so a new one is adopted and the old one kept only
  // if that fails. Either is marked as parked, which stops later ticks from running the frame
  // again on a half-done actor.
  const auto blocked = [&](const Intro2Type10Block& reason) -> Intro2Type10TickResult {
    Intro2Type10TickOutcome outcome{OutcomeKind::Blocked, id, false, 0, reason, committed};
    if (!committed) return {view, std::move(outcome)};
    Intro2Type10Owner parked = view;
    if (auto readopted = twin.adopt_blocked_prefix(manager, id)) parked = std::move(*readopted);
    parked.blocked_prefix = true;
    return {std::move(parked), std::move(outcome)};
  };
  // When adoption fails the outcome is still reported, but without an owner.
  const auto fresh = [&]() -> std::optional<Intro2Type10Owner> {
    auto adopted = twin.adopt(manager, id);
    if (!adopted) return std::nullopt;
    return std::move(*adopted);
  };

  entity::Entity& e = *found;
  // 3. and 4. A local living actor held by nothing.
  if (!t10_known(e, L10_FRAME_STATE_BITS)) return blocked(Intro2Type10Block::runtime("state bits"));
  if ((e.state_flags.value & L10_NOT_LOCAL_LIVING) != 0 || e.carrier_id) {
    return blocked(Intro2Type10Block::runtime("local living unattached owner"));
  }
  // Taken before a step can change the flags; the world finish receives these bits as they stood
  // at the start of the frame.
  const std::uint32_t masked_state = e.state_flags.value & L10_FRAME_STATE_BITS;
  // 5. and 6. The type's record, proved.
  const Type10Step<const ecs::EntityTypeRuntimeMetadata*> listed = twin.metadata(manager, e);
  if (!listed) return blocked(listed.error());
  // Read once, so that the attachment checks here and the choice between full frame and plain
  // motion below rest on the same answer.
  const bool tasks = t10_set(e, L10_TASKS_BIT);
  // 7. A task-running actor has no attachment and no constructor sound.
  if (tasks) {
    if (const auto* j = e.sub_j_runtime.known_value(); j != nullptr && j->has_value()) {
      return blocked(Intro2Type10Block::runtime("absent Sub-J"));
    }
    if (e.constructor_sound && e.constructor_sound->sound_word()) {
      return blocked(Intro2Type10Block::runtime("constructor sound attachment"));
    }
  }
  // 8. The scheduler prefix, committed at once.
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, in.frame_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(Intro2Type10Block::runtime("scheduler state"));
  }
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  // Set right after the plan is stored, because each later block has to take the parking path. Set
  // any later, a block could return the old view for an actor whose scheduler has already moved
  // on.
  committed = true;
  // 9. Not this frame.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    *twin.callback_word(e) = 0;
    return {fresh(), t10_outcome(OutcomeKind::Waiting, id)};
  }
  const std::uint32_t elapsed = plan.step;
  // 10. An actor without its task bit only moves.
  if (!tasks) {
    // The motion step clears the callback word itself, whereas the waiting branch above has to do
    // it directly.
    if (auto moved = live::commit_motion(e, elapsed); !moved) return blocked(moved.error());
    return {fresh(), t10_outcome(OutcomeKind::Advanced, id, false, elapsed)};
  }
  // 11. The full frame.
  if ((*twin.callback_word(e) & L10_CALLBACK_B2_BIT) != 0) return blocked(Intro2Type10Block::runtime("callback B2"));
  {
    // The sum wraps at 16 bits and is then raised to at least 1. A mass of 65535 with 1 attached
    // wraps to 0 and becomes 1; with 3 attached it becomes 2. This starts from the type's mass
    // each frame, so attached mass doesn't pile up.
    const std::uint32_t mass = (std::uint32_t{(*listed)->mass} + e.attached_particles.attached_mass) & 0xFFFF;
    e.mass = static_cast<std::uint16_t>(mass < 2 ? 1 : mass);
  }
  // Worked out before the tasks run and handed to the world finish at the end, so a change of
  // behaviour in between doesn't alter them.
  const auto flags = twin.effective_flags(e);
  if (!flags) return blocked(flags.error());
  if (in.terrain == nullptr) return blocked(Intro2Type10Block::runtime("terrain"));
  const std::optional<std::uint16_t>& model = e.active_model;
  // Also proves that the resources are present, which the wave flag below relies on when it
  // dereferences them.
  if (!model || in.resources == nullptr || in.resources->global_model(*model) == nullptr) {
    return blocked(Intro2Type10Block::runtime("active model"));
  }
  // The wave flag of the world settings the current level carries.
  bool world_wave = false;
  if (twin.reads_world_wave) {
    const std::optional<bool> wave = entity::in_play_construction::level_wave_flag(*in.resources);
    if (!wave) return blocked(Intro2Type10Block::runtime("world wave flag"));
    world_wave = *wave;
  }
  Intro2Type10FrameContext frame;
  frame.metadata = *listed;
  frame.terrain = in.terrain;
  frame.callback_elapsed_micros = elapsed;
  frame.frame_micros = in.frame_micros;
  frame.game_rule_tick = in.game_rule_tick;
  frame.active_model = *model;
  // An actor without the detailed bit still runs its tasks; the flag is handed on in the frame and
  // given to the aim.
  frame.elapsed_only = !t10_set(e, L10_DETAILED_BIT);
  frame.world_wave = world_wave;
  frame.world = in.world;
  frame.metadata_audited_for = twin.audited_slot(e);
  frame.mover = twin.mover;
  // The primary step, and the reselection it may ask for.
  const Type10Step<bool> primary = twin.tick_primary(manager, e, frame, random);
  if (!primary) return blocked(primary.error());
  if (*primary) {
    if (auto reselected = twin.reselect(manager, id, *frame.metadata, in.game_rule_tick, random); !reselected) {
      return blocked(reselected.error());
    }
  }
  // The steps above work through the manager and may have changed its entities, so the actor is
  // looked up again by id. The slots read from here on are those of the new behaviour if one was
  // selected.
  entity::Entity* again = manager.find_entity(id);
  if (again == nullptr) return blocked(Intro2Type10Block::of(Kind::Allocation));
  // The acquisition of the secondary slot.
  if (again->actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    if (auto acquired = twin.acquire(manager, *again, *frame.metadata, in.world, random); !acquired) {
      return blocked(acquired.error());
    }
  }
  // The aim of the tertiary slot.
  if (const auto tertiary = again->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    const ActorTaskRuntime* aim = t10_task_state(*again, ActorTaskSlot::Tertiary);
    // Only an aiming task belongs in this slot; a retired task or another family blocks the frame
    // before the aim is called.
    if (aim == nullptr || aim->family() != ActorTaskRuntimeFamily::AimAndFire) {
      return blocked(Intro2Type10Block::of(Kind::Graph));
    }
    if (in.world == nullptr) return blocked(Intro2Type10Block::runtime("world effects"));
    const auto aimed = twin.aim(frame.elapsed_only, manager, *in.world, id, elapsed, *frame.metadata,
                               frame.metadata_audited_for);
    if (!aimed) return blocked({Kind::Aim, aimed.error().reason, {}, 0});
    // The aim's task is spent or its target gone: a new behaviour.
    if (aimed->reselects()) {
      // This can be the second reselection of the frame. The behaviour it selects gets no
      // acquisition until the next full frame, since that step has already passed.
      if (auto reselected = twin.reselect(manager, id, *frame.metadata, in.game_rule_tick, random); !reselected) {
        return blocked(reselected.error());
      }
    }
  }
  // The world finish.
  if (auto finished = twin.finish(manager, id, *frame.metadata, in.resources, in.world, in.terrain, elapsed,
                                  masked_state, *flags);
      !finished) {
    return blocked(finished.error());
  }
  // The view is made after the finish so that it matches the actor's final state. Only this
  // outcome sets the enabled flag; the plain motion above leaves it false.
  return {fresh(), t10_outcome(OutcomeKind::Advanced, id, true, elapsed)};
}

namespace live {

// Nothing moves unless all the motion bits are known. The callback word is cleared for whichever
// of the two bodies the actor has, so both kinds can share this step.
Type10Step<void> commit_motion(entity::Entity& e, std::uint32_t elapsed_micros) {
  if (!t10_known(e, L10_MOTION_BITS)) return t10_fail(Intro2Type10Block::runtime("state bits"));
  entity::commit_known_common_master_motion(e, elapsed_micros);
  if (e.type10_body) e.type10_body->callback_word = 0;
  if (e.type57_body) e.type57_body->callback_word = 0;
  return {};
}

Type10Step<bool> tick_retarget_primary(entity::EntityManager& manager, std::uint32_t id,
                                       const Intro2Type10FrameContext& frame, WorldRandom& random) {
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  entity::Entity& e = *found;
  // 1. An empty slot has nothing to run.
  if (!e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) return false;
  const ActorTaskRuntime* primary = t10_task_state(e, ActorTaskSlot::Primary);
  if (primary == nullptr || primary->family() != ActorTaskRuntimeFamily::SharedRetarget) {
    return std::unexpected(Intro2Type10Block::behavior("unsupported primary task"));
  }
  // The position before this tick's flight; both the nearness test and a new target are based on
  // it.
  const std::array<std::uint16_t, 3> at = raw_position_words(e);
  return t10_visit_primary<ActorTaskRuntimeFamily::SharedRetarget>(
      e, [&](SharedRetargetTaskState& retarget) -> Type10Step<bool> {
        // 2. The clock; 3. and 4. a new target when near on an axis, or through the gate.
        actor_task_owner::advance_task_clock(retarget.elapsed_ms, frame.callback_elapsed_micros);
        auto& target = retarget.private_state.target_position_raw;
        using wrapped_axis_range::wrapped_axis_distance;
        // Near on one axis is enough: a target 700 away on x and 3000 away on z is replaced.
        const bool near = wrapped_axis_distance(at[0], static_cast<std::uint16_t>(target[0])) < L10_NEAR_TARGET_RAW ||
                          wrapped_axis_distance(at[2], static_cast<std::uint16_t>(target[2])) < L10_NEAR_TARGET_RAW;
        // When near, the gate isn't drawn and only the two target words are taken. When not near,
        // the gate takes one word and an open gate two more. Testing the gate first would shift
        // the random stream for everything after it.
        if (near || (random.next() & L10_RETARGET_GATE) == 0) t10_draw_target(retarget.private_state, at, 19, 4096, random);
        // 5. and 6. The flight.
        const Type10Step<bool> moved = mover::fly(e, frame, retarget.private_state, std::nullopt, random);
        if (!moved) return moved;
        // A false from the flight ends the task, as does a clock past the lifetime. A clock equal
        // to the lifetime keeps it running.
        return !*moved || retarget.lifetime_ms < retarget.elapsed_ms;
      });
}

Type10Step<void> reselect(entity::EntityManager& manager, std::uint32_t id, const ecs::EntityTypeRuntimeMetadata& metadata,
                          std::uint32_t game_rule_tick, WorldRandom& random) {
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return t10_fail(Intro2Type10Block::of(Kind::Allocation));
  if (!t10_known(*e, L10_HELD_BIT)) return t10_fail(Intro2Type10Block::runtime("state bits"));
  // A held actor keeps its behaviour, and that counts as success, so the caller's frame goes on.
  // The bit must be known first, because an unknown one would read as not held.
  if (t10_set(*e, L10_HELD_BIT)) return {};
  if (auto chosen = t10_reselect_found(*e, metadata, game_rule_tick, random); !chosen) {
    return t10_fail(Intro2Type10Block::constructor_error(chosen.error()));
  }
  return {};
}

}  // namespace live

namespace native {

// Unlike live::reselect this doesn't look at the held bit, and it returns the selection and the
// plain error instead of a block. The caller has to have found the actor already.
std::expected<Type10Selection, Intro2Type10Error> reselect_acquiring(entity::Entity& e,
                                                                     const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                     std::uint32_t game_rule_tick, WorldRandom& random) {
  return t10_reselect_found(e, metadata, game_rule_tick, random);
}

}  // namespace native

}  // namespace qel_game::intro2_type10
