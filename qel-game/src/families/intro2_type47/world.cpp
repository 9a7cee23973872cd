#include "qel_game/families/intro2_type47/world.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::intro2_type47 {

namespace {

namespace s47 = shared_type47;
using WKind = Intro2Type47WorldOutcome::Kind;

// The scheduler's state bits a gunner's frame needs known, and the bits
// that keep it from running here: a remote owner, a relation.
constexpr std::uint32_t SCHEDULER_STATE_BITS = 0x8A8E1000;
constexpr std::uint32_t REMOTE_OWNER_BIT = 0x80000000;
constexpr std::uint32_t RELATION_BIT = 0x1000;
constexpr std::uint32_t TASK_DRIVEN_BIT = 0x20000;
constexpr std::uint32_t MOTION_BIT = 0x40000;
constexpr std::uint32_t IN_VIEW_BIT = 0x2000000;
// Style flags: 13 an inert style out of view, 12 one that keeps still.
constexpr std::uint32_t INERT_FLAG = 0x2000;
constexpr std::uint32_t STILL_FLAG = 0x1000;
// The mass a frame starts from, before the pending animation offset.
constexpr std::uint16_t ANIMATION_BASE_MASS = 100;

Intro2Type47WorldTick dropped(std::uint32_t id, std::uint32_t reason) {
  Intro2Type47WorldTick t;
  t.outcome.kind = WKind::OwnerDropped;
  t.outcome.entity_id = id;
  t.outcome.reason = reason;
  return t;
}

Intro2Type47WorldTick kept(Intro2Type47WorldOwner&& owner, WKind kind,
                           Intro2Type47WorldBlock block = Intro2Type47WorldBlock::FrameUnavailable) {
  Intro2Type47WorldTick t;
  t.outcome.entity_id = owner.entity_id;
  t.owner = std::move(owner);
  t.outcome.kind = kind;
  t.outcome.block = block;
  return t;
}

// The identity checks without the lease: the cohort, and the construction
// record of an authored gunner.
bool gunner_identity_holds(const entity::EntityManager& manager, const entity::Entity& e) {
  if (!s47::intro2_type47_cohort_runtime_authenticates(e)) return false;
  if (!e.native_type47_construction) return true;
  const s47::NativeType47Construction& record = *e.native_type47_construction;
  return s47::entity_authenticates(record, e) && record.entity_id == e.id &&
         record.allocation_stamp == manager.actor_lease(e.id);
}

// The motion bit made known, and set or cleared.
void switch_motion(entity::Entity& e, bool on) {
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | MOTION_BIT;
  e.state_flags.value = ((e.state_flags.value & old_mask) & ~MOTION_BIT) | (on ? MOTION_BIT : 0u);
}

// The two view bits the held frame's snapshot leaves out.
constexpr std::uint32_t VIEW_BITS = 0x06000000;

// The owner holding the frame as the gunner now stands (none when it is gone).
Intro2Type47WorldOwner holding(const entity::EntityManager& manager, Intro2Type47WorldOwner&& owner) {
  if (const entity::Entity* e = manager.find_entity(owner.entity_id)) {
    owner.pending_visit = PendingVisit::capture(*e);
  } else {
    owner.pending_visit.reset();
  }
  return std::move(owner);
}

// A gunner past the preflight always has its motion bits known.
void master_motion_or_stop(entity::Entity& e, std::uint32_t step_micros) {
  if (!commit_master(e, step_micros)) qel_core::fatal_stop("initial state preflight includes motion bits");
}

}  // namespace

PendingVisit PendingVisit::capture(const entity::Entity& e) {
  PendingVisit visit;
  for (std::size_t i = 0; i < actor_task_owner::ACTOR_TASK_SLOTS.size(); ++i) {
    visit.tasks[i] = e.actor_tasks.task_in_slot(actor_task_owner::ACTOR_TASK_SLOTS[i]);
  }
  visit.scheduler_clock = e.scheduler_clock;
  visit.scheduler_step_timer = e.scheduler_step_timer;
  visit.scheduler_secondary_timer = e.scheduler_secondary_timer;
  visit.scheduler_mode = e.scheduler_mode;
  visit.scheduler_reset_pending = e.scheduler_reset_pending;
  visit.state_mask = e.state_flags.known_mask & ~VIEW_BITS;
  visit.state_word = e.state_flags.value & visit.state_mask;
  visit.position = e.position.world();
  visit.velocity = e.velocity;
  visit.animation_offset = e.pending_callback_mass;
  visit.mass = e.mass;
  return visit;
}

bool PendingVisit::survives(const entity::Entity& e) const { return capture(e) == *this; }

bool callback_completed(const Intro2Type47SchedulerProductionOutcome& o) {
  using PKind = Intro2Type47SchedulerProductionOutcome::Kind;
  if (o.kind == PKind::Blocked || o.kind == PKind::Dropped || o.mover_block) return false;
  const auto aimed = [](const std::optional<Type47BoundAim>& aim) { return !aim || aim->has_value(); };
  return aimed(o.aim) && (!o.acquisition || aimed(o.acquisition->same_pass_aim));
}

std::optional<CompletedTaskGraph> CompletedTaskGraph::capture(const entity::Entity& e) {
  CompletedTaskGraph graph;
  for (std::size_t i = 0; i < actor_task_owner::ACTOR_TASK_SLOTS.size(); ++i) {
    const auto id = e.actor_tasks.task_in_slot(actor_task_owner::ACTOR_TASK_SLOTS[i]);
    if (!id) continue;
    const auto* wrapper = e.actor_tasks.wrappers().find(*id);
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) return std::nullopt;
    graph.ids[i] = *id;
    graph.states[i] = *wrapper->state;
  }
  graph.context = e.behavior_context;
  return graph;
}

bool owner_identity_holds(const entity::EntityManager& manager, const Intro2Type47WorldOwner& owner) {
  const entity::Entity* e = manager.find_entity(owner.entity_id);
  return e != nullptr && gunner_identity_holds(manager, *e) && owner.frame_token == manager.actor_lease(owner.entity_id);
}

std::optional<Intro2Type47WorldOwner> adopt_intro2_type47(const entity::EntityManager& manager, const entity::Entity& e) {
  if (!gunner_identity_holds(manager, e)) return std::nullopt;
  if (!s47::type47_live_graph_is_initial_guard(e) && !s47::type47_live_graph_is_initial_wander(e) &&
      !s47::type47_guard_pursuing_graph_contract_authenticates(e)) {
    return std::nullopt;
  }
  std::optional<CompletedTaskGraph> graph = CompletedTaskGraph::capture(e);
  if (!graph) return std::nullopt;
  Intro2Type47WorldOwner owner{.frame_token = manager.actor_lease(e.id), .entity_id = e.id};
  owner.completed_graph = std::move(*graph);
  return owner;
}

Intro2Type47WorldTick tick_intro2_type47_world_owner(entity::EntityManager& manager, const Intro2Type47WorldOwner& owner,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const Intro2Type47WorldFrame& frame) {
  return tick_intro2_type47_world_owner(manager, Intro2Type47WorldOwner(owner), random, frame);
}

Intro2Type47WorldTick tick_intro2_type47_world_owner(entity::EntityManager& manager, Intro2Type47WorldOwner&& owner,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const Intro2Type47WorldFrame& frame) {
  // 1. The gunner is the one adopted.
  entity::Entity* e = manager.find_entity(owner.entity_id);
  if (e == nullptr) return dropped(owner.entity_id, 0);
  if (!gunner_identity_holds(manager, *e)) return dropped(owner.entity_id, 2);
  if (owner.frame_token != manager.actor_lease(owner.entity_id)) return dropped(owner.entity_id, 1);
  // 2. An outside change holds it.
  if (owner.pending) return kept(std::move(owner), WKind::Retained);
  // 3. A held frame waits for as long as the gunner stays as it left it.
  if (owner.pending_visit) {
    if (!owner.pending_visit->survives(*e)) return dropped(owner.entity_id, 3);
    return kept(std::move(owner), WKind::Retained);
  }
  // 3-5. The frame and the gunner's scheduler state.
  if (!frame.elapsed_micros) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::FrameUnavailable);
  }
  const entity_collision_state::RetailStateWord flags = e->state_flags;
  if ((flags.known_mask & SCHEDULER_STATE_BITS) != SCHEDULER_STATE_BITS) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::SchedulerStateUnavailable);
  }
  if ((flags.value & REMOTE_OWNER_BIT) != 0) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::UnsupportedRemoteOwner);
  }
  if ((flags.value & RELATION_BIT) != 0) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::UnsupportedRelation);
  }
  // A looping sound attached to the gunner, or one not known, is not ours
  // to carry along.
  if (e->looping_sound_attachment != 0) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::UnsupportedSoundAttachment);
  }
  // 6. A task-driven gunner's style flags, and the tail's checks before
  // anything moves; a gunner whose behaviour is off acts on no flags.
  const bool task_driven = (flags.value & TASK_DRIVEN_BIT) != 0;
  const bool in_view = (flags.value & IN_VIEW_BIT) != 0;
  std::uint32_t style_flags = 0;
  if (task_driven) {
    const auto effective = effective_flags(*e);
    if (!effective) return kept(std::move(owner), WKind::WorldBlocked, effective.error());
    style_flags = *effective;
    if (in_view || (style_flags & INERT_FLAG) == 0) {
      if (gunner_type_metadata(manager, *e) == nullptr) {
        return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::UnsupportedMetadata);
      }
      if (const auto refused = preflight_tail(*e, manager.environment)) {
        return kept(std::move(owner), WKind::WorldBlocked, *refused);
      }
    }
  }
  // 7-8. The scheduling prefix.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, *frame.elapsed_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return kept(std::move(owner), WKind::WorldBlocked, Intro2Type47WorldBlock::SchedulerStateUnavailable);
  }
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e->pending_callback_mass.flag = 0;
    return kept(std::move(owner), WKind::PrefixIdle);
  }
  // 9. Behaviour off: the master motion alone.
  if (!task_driven) {
    master_motion_or_stop(*e, plan.step);
    return kept(std::move(owner), WKind::MasterMotionOnly);
  }
  // 10. An animation offset still waiting to be taken holds the frame.
  if (e->pending_callback_mass.flag != 0) {
    return kept(holding(manager, std::move(owner)), WKind::WorldBlocked, Intro2Type47WorldBlock::AnimationOffsetUnavailable);
  }
  // 11. The frame's mass is the gunner's base mass moved by the offset
  // (never 0). Out of view an inert style keeps the gunner's motion off; in view
  // a style that moves it switches its motion on.
  const auto stamp = static_cast<std::uint16_t>(ANIMATION_BASE_MASS + e->pending_callback_mass.adjustment);
  e->mass = stamp == 0 ? 1 : stamp;
  const std::uint8_t same_pass = in_view ? 0 : 1;
  if (!in_view && (style_flags & INERT_FLAG) != 0) {
    switch_motion(*e, false);
    master_motion_or_stop(*e, plan.step);
    return kept(std::move(owner), WKind::InertMasterMotion);
  }
  if (in_view && (style_flags & (INERT_FLAG | STILL_FLAG)) == INERT_FLAG) switch_motion(*e, true);
  // 12. The visit of the graph.
  Intro2Type47WorldOwner& next = owner;
  const Intro2Type47Frame visit{frame.effects, frame.terrain, {plan.step, frame.frame_word, same_pass}};
  Intro2Type47SchedulerProductionOutcome production =
      tick_intro2_type47_scheduler_owner(manager, next.visit_sequence, owner.entity_id, random, visit);
  // 13. A frame that stopped short is held; the frame's tail runs once the
  // graph's callbacks have all run.
  if (!callback_completed(production)) {
    Intro2Type47WorldTick t;
    t.outcome.kind = WKind::Visited;
    t.outcome.entity_id = owner.entity_id;
    if (production.continuation) t.owner = holding(manager, std::move(next));
    t.outcome.production = std::move(production);
    return t;
  }
  const Intro2Type47TailFrame tail{.terrain = frame.terrain,
                                   .half_height_raw = frame.half_height_raw,
                                   .wave_parameter = frame.wave_parameter,
                                   .wave = manager.environment.wave_flag != 0,
                                   .step_micros = plan.step,
                                   .effective_flags = style_flags,
                                   .effects = frame.effects,
                                   .water_height_raw = frame.terrain != nullptr ? frame.terrain->sea_level() : std::int16_t{0}};
  std::optional<ordinary_type47::Type47DyingPublished> death;
  if (manager.find_entity(owner.entity_id) != nullptr) {
    auto committed = commit_tail(manager, owner.entity_id, tail);
    if (!committed) {
      Intro2Type47WorldTick held = kept(holding(manager, std::move(next)), WKind::WorldBlocked, committed.error().block);
      held.outcome.death_failure = committed.error().death_failure;
      return held;
    }
    death = committed->death;
  }
  // A dying gunner's chase, aim or ended wander published its death in
  // place of its next behaviour.
  if (!death && production.transition && production.transition->kind == Type47SchedulerC690Transition::Kind::Class12Published &&
      (production.kind == Intro2Type47SchedulerProductionOutcome::Kind::Pursuing ||
       production.kind == Intro2Type47SchedulerProductionOutcome::Kind::RootTransition)) {
    death = production.transition->death;
  }
  Intro2Type47WorldTick t;
  t.outcome.kind = WKind::Visited;
  t.outcome.entity_id = owner.entity_id;
  t.outcome.death = death;
  // A drowned or dying gunner is its common dying's from now on.
  if (production.continuation && !death) {
    // The stored graph is refilled where it lies.
    next.pending_visit.reset();
    const entity::Entity* after = manager.find_entity(owner.entity_id);
    std::optional<CompletedTaskGraph> graph = after ? CompletedTaskGraph::capture(*after) : std::nullopt;
    if (graph) {
      next.completed_graph = std::move(*graph);
    } else {
      next.completed_graph.reset();
    }
    t.owner = std::move(next);
  }
  t.outcome.production = std::move(production);
  return t;
}

}  // namespace qel_game::intro2_type47
