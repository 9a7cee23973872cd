/*
 * Runs one scheduler visit of a gunner's task graph and reports how it ended. A visit first
 * authenticates the gunner, then follows one of three graph shapes: wandering, guarding or
 * pursuing. The Primary task moves the gunner. After that a guard may search for a candidate and a
 * pursuer aims at its target, and a finished task leads to the C690 transition, which publishes
 * the next behaviour or a death. One outcome record gathers the results along the way. The paths
 * share the world's random generator, so moving a draw or a check that stands before one changes
 * what later code draws.
 */
#include "qel_game/families/intro2_type47/tick.hpp"

#include <array>
#include <limits>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/behavior_handoff.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/intro2_type13/tick.hpp"
#include "qel_game/families/shared_type47/c690.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type47 {

namespace {

namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
namespace s47 = shared_type47;
using s47::C690_MASK;
using s47::DYING_BIT;
using s47::GUARD_CHANCE_BITS;
using s47::HOLD_BIT;
using s47::NO_MASK;
using s47::WANDER_DRAW;
namespace acq = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using ProductionBlock = Intro2Type47ProductionBlock;
using Outcome = Intro2Type47SchedulerProductionOutcome;
using Kind = Outcome::Kind;
using C690 = Type47SchedulerC690Transition;

// The test against this is strictly greater: a task at 5000 ms still runs and one at 5001 ms has
// expired.
constexpr std::uint32_t PRIMARY_LIFETIME_MS = 5000;
// The two drop reasons travel in the outcome's `detail`. `debug_text` prints 0 as
// EntityUnavailable and any other value as GraphMismatch, so a third reason needs a change there
// too.
constexpr std::uint32_t DROP_ENTITY_UNAVAILABLE = 0;
constexpr std::uint32_t DROP_GRAPH_MISMATCH = 1;

// The three shapes accepted here are the ones `GunnerVisit::run` has a branch for. Keep the two in
// step: this test decides whether an ended visit asks for a continuation, and a shape without a
// branch would be dropped on its next visit.
bool graph_shape(const entity::Entity& e) {
  return s47::intro2_type47_cohort_runtime_authenticates(e) &&
         (s47::type47_guard_pursuing_graph_contract_authenticates(e) || s47::type47_live_graph_is_initial_wander(e) ||
          s47::type47_live_graph_is_initial_guard(e));
}

// What `code` and `value` mean depends on the block; `blocked` copies them into the outcome's
// `detail` and `detail_value`.
std::unexpected<Type47C690Error> c690_error(ProductionBlock block, std::uint32_t code = 0, std::uint32_t value = 0) {
  return std::unexpected(Type47C690Error{block, code, value});
}

// Visit ids skip 0 and the largest 64-bit value. Both the largest value, which wraps to 0, and the
// one just below it are followed by 1.
std::uint64_t next_visit_id(std::uint64_t v) {
  ++v;
  if (v == 0 || v == std::numeric_limits<std::uint64_t>::max()) v = 1;
  return v;
}

// One visit of a gunner's graph.
class GunnerVisit {
 public:
  // Holds references to the manager, sequence, generator and frame, so the visit must not outlive
  // the call that supplied them.
  GunnerVisit(entity::EntityManager& manager, std::uint64_t& sequence, std::uint32_t id,
              qel_formats::world_random::WorldRandom& random, const Intro2Type47Frame& frame)
      : m_(manager), sequence_(sequence), id_(id), random_(random), frame_(frame) {
    // Set once here, so that every way out of the visit names its gunner.
    out_.entity_id = id;
  }

  // Identity comes first, before any task state is touched. The graph shape then picks the branch,
  // and a gunner with none of the three shapes is dropped without a clock advanced or a number
  // drawn.
  Outcome run() {
    entity::Entity* e = m_.find_entity(id_);
    if (e == nullptr || !identity_holds(*e)) return dropped(DROP_GRAPH_MISMATCH);
    if (s47::type47_guard_pursuing_graph_contract_authenticates(*e)) return pursue(*e);
    if (s47::type47_live_graph_is_initial_wander(*e)) return wander(*e);
    if (s47::type47_live_graph_is_initial_guard(*e)) return guard(*e);
    return dropped(DROP_GRAPH_MISMATCH);
  }

 private:
  // A gunner without a construction record passes on its cohort alone. One with a record must also
  // match it, and the record must carry this id and the lease the manager now holds for the id, so
  // a record stamped under another lease is refused.
  bool identity_holds(const entity::Entity& e) const {
    if (!s47::intro2_type47_cohort_runtime_authenticates(e)) return false;
    if (!e.native_type47_construction) return true;
    const s47::NativeType47Construction& record = *e.native_type47_construction;
    return s47::entity_authenticates(record, e) && record.entity_id == id_ &&
           record.allocation_stamp == m_.actor_lease(id_);
  }

  // Ends the scheduling of this graph: no continuation is asked for. Results already gathered in
  // `out_` stay in it.
  Outcome dropped(std::uint32_t reason) {
    out_.kind = Kind::Dropped;
    out_.detail = reason;
    out_.continuation = false;
    return out_;
  }
  // Unlike a drop, a block keeps the continuation, so the graph remains due for another visit.
  // Changes made before the block, such as an advanced clock or a committed pose, are not undone.
  Outcome blocked(ProductionBlock block, std::uint32_t detail = 0, std::uint32_t value = 0) {
    out_.kind = Kind::Blocked;
    out_.block = block;
    out_.detail = detail;
    out_.detail_value = value;
    out_.continuation = true;
    return out_;
  }
  Outcome blocked(const Type47C690Error& e) { return blocked(e.block, e.code, e.value); }
  // The continuation is read again from the live entity, because a transition or hand-off during
  // the visit may have replaced the tasks that were authenticated at its start.
  Outcome ended(Kind kind) {
    out_.kind = kind;
    out_.continuation = intro2_type47_live_graph_authenticates(m_, id_);
    return out_;
  }

  // The wander-near Primary task's visit: its clock, a retarget about the
  // anchor, one mover frame toward its target.
  std::optional<Intro2Type47PrimaryVisit> primary_visit(entity::Entity& e) {
    // Without a wander state in the Primary slot there is nothing to visit; the callers turn the
    // empty result into a drop.
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* held = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    if (!primary || held == nullptr || held->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>() == nullptr) {
      return std::nullopt;
    }
    const ecs::EntityTypeRuntimeMetadata* metadata = gunner_type_metadata(m_, e);
    Intro2Type47PrimaryVisit visit;
    // The task is visited by the exact identity read above. If the visit is not entered the lambda
    // never runs, and the empty result below keeps a half-filled visit from being reported.
    const bool entered = e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* task = state.get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
      if (task == nullptr) qel_core::fatal_stop("Primary identity already authenticated as OrdinaryType9Wander");
      // The clock advances before the mover is tried, so a frame in which the mover is blocked
      // still counts toward the lifetime.
      actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame_.visit.prefix_step);
      visit.lifetime_expired = task->lifetime.elapsed_ms > PRIMARY_LIFETIME_MS;
      // Retargeting and moving work on a copy, which is stored at the end under the condition
      // there. Draws made meanwhile are spent even when the copy is thrown away.
      wander_near_location::WanderNearPrivateState copy = task->private_state;
      // Retargeting needs an anchor of kind 0; with no anchor or another kind, the task goes on
      // toward the target it already has.
      if (e.type47_anchor && e.type47_anchor->kind == 0) {
        visit.retargeted =
            copy.retarget_tick(e.type47_anchor->raw, random_).kind == wander_near_location::WanderNearRetarget::Kind::Replaced;
      }
      // This block is the answer when the frame has no terrain; with terrain, the mover's own
      // result replaces it.
      std::expected<Intro2Type47MoverPose, Intro2Type47CommonMoverBlock> moved =
          std::unexpected(Intro2Type47CommonMoverBlock::of(21));
      if (frame_.terrain != nullptr) moved = evaluate_intro2_type47_entity_common_mover(e, metadata, *frame_.terrain,
                                                                                       frame_.visit, copy, {}, random_);
      // The pose is written only for a successful move. A mover that succeeds but is no longer
      // moving counts as an arrival, which ends the task whatever its clock says.
      if (moved) {
        commit_intro2_type47_mover_pose(e, *moved);
        visit.result = moved->moving ? Intro2Type47PrimaryVisit::Mover::Moving : Intro2Type47PrimaryVisit::Mover::Arrived;
      } else {
        out_.mover_block = moved.error();
      }
      // After a blocked move, a gunner with a construction record keeps the new private state
      // while others fall back to the old one. If a retarget was followed by a block, the first
      // goes on with the new target and the others with the previous one.
      if (moved || e.native_type47_construction) task->private_state = copy;
    });
    if (!entered) return std::nullopt;
    return visit;
  }

  // An expired lifetime counts only on a frame whose mover worked. At 5001 ms a moving gunner ends
  // its task, while a blocked one keeps it until a later frame moves or arrives.
  bool primary_ends(const Intro2Type47PrimaryVisit& v) const {
    using M = Intro2Type47PrimaryVisit::Mover;
    return v.result == M::Arrived || (v.result == M::Moving && v.lifetime_expired);
  }

  // A blocked mover does not block this visit: it ends as WanderNear, with the reason left in
  // `mover_block`. The guard branch treats the same case as a block.
  Outcome wander(entity::Entity& e) {
    const auto visit = primary_visit(e);
    if (!visit) return dropped(DROP_GRAPH_MISMATCH);
    out_.visit = *visit;
    if (primary_ends(*visit)) return root_transition();
    return ended(Kind::WanderNear);
  }

  // A blocked mover stops the visit before the search, so the search's draw is not taken. A
  // finished Primary goes to the transition instead of searching here, which keeps the search to
  // one pass per frame.
  Outcome guard(entity::Entity& e) {
    const auto visit = primary_visit(e);
    if (!visit) return dropped(DROP_GRAPH_MISMATCH);
    out_.visit = *visit;
    if (visit->result == Intro2Type47PrimaryVisit::Mover::Unavailable) return blocked(ProductionBlock::CommonMoverUnavailable);
    if (primary_ends(*visit)) return root_transition();
    if (const auto failed = look_out()) return *failed;
    return ended(Kind::Primary);
  }

  // Asks for the transition through slot 0. If the gunner then has the initial guard graph, it
  // searches in this same frame. That covers a newly published guard and also one whose transition
  // was suppressed and whose graph therefore stayed as it was.
  Outcome root_transition() {
    const auto transition = apply_intro2_type47_pursuing_c690(m_, id_, random_, 0, frame_.effects);
    if (!transition) return blocked(transition.error());
    out_.transition = *transition;
    // The entity is looked up again so that the test sees the graph as the transition left it.
    const entity::Entity* e = m_.find_entity(id_);
    if (e != nullptr && s47::intro2_type47_cohort_runtime_authenticates(*e) && s47::type47_live_graph_is_initial_guard(*e)) {
      if (const auto failed = look_out()) return *failed;
    }
    return ended(Kind::RootTransition);
  }

  // The guard pass: one frame in four the search within the guard radius,
  // and the hand-off to the first candidate found, which aims at once.
  // Gives the frame's end when the pass refused.
  std::optional<Outcome> look_out() {
    // The checks from here to the draw return without touching the generator, so a refused pass
    // leaves the random sequence where it was.
    entity::Entity* e = m_.find_entity(id_);
    if (e == nullptr) return dropped(DROP_ENTITY_UNAVAILABLE);
    const auto* axis = e->actor_common_axis.known_value();
    if (axis == nullptr) return blocked(ProductionBlock::SearchContextUnresolved);
    const auto secondary = e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
    if (!secondary) return dropped(DROP_GRAPH_MISMATCH);
    const auto* wrapper = e->actor_tasks.wrappers().find(*secondary);
    // The search needs a live Secondary task that holds its state and is not already inside its
    // own callback.
    if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state) {
      return blocked(ProductionBlock::AcquisitionVisitUnavailable);
    }
    // Points into the Secondary task's state. The hand-off further down retires that task, so
    // nothing may read `look` after it.
    const auto* look = wrapper->state->get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
    if (look == nullptr) qel_core::fatal_stop("authenticated Intro2 Guard Secondary changed family");
    Intro2Type47Acquisition found;
    // The draw is made on every pass that gets this far, including those that then skip the
    // search; taking it only when a search is wanted would shift later draws.
    const std::uint32_t drawn = random_.next();
    if ((drawn & GUARD_CHANCE_BITS) != 0) {
      out_.acquisition = found;
      return std::nullopt;
    }
    found.searched = true;
    // The search mask has three sources. An override of NO_MASK gives 0, any other non-zero
    // override is used as it stands, and an override of 0 leaves the gunner's own axis word.
    std::uint32_t mask = axis->raw_word_at_0x04;
    if (look->constructor_filter_override_raw == NO_MASK) {
      mask = 0;
    } else if (look->constructor_filter_override_raw != 0) {
      mask = look->constructor_filter_override_raw;
    }
    const acq::GuardLocationEntityRef own = acq::guard_location_entity_ref(*e);
    const auto selected = acq::select_guard_location_candidate_in_store(
        m_, own, {static_cast<std::uint32_t>(axis->strict_axis_limit_raw), mask}, acq::GuardLocationStoreWalk::Every);
    // A failed search blocks the frame with the error's kind and id. A search that succeeds but
    // finds nobody is a normal result and falls through with no candidate set.
    if (!selected) return blocked(ProductionBlock::Acquisition, static_cast<std::uint32_t>(selected.error().kind), selected.error().id);
    if (*selected) {
      found.candidate = **selected;
      const ecs::EntityTypeRuntimeMetadata* metadata = gunner_type_metadata(m_, *e);
      // Missing metadata or a refused hand-off does not block the frame. The candidate is still
      // recorded, with the kind showing that it was not taken up.
      const bool handed = metadata != nullptr &&
                          apply_type47_guard_pursuing_handoff(*e, *metadata, found.candidate) == HANDOFF_PUBLISHED;
      found.kind = handed ? Intro2Type47Acquisition::Kind::TaggedCandidateAccepted
                          : Intro2Type47Acquisition::Kind::PropagateBehaviorResult;
      // The aim can run at once because the hand-off has just installed the Tertiary task it
      // needs. Its result is kept beside the acquisition and does not alter how this pass ends.
      if (handed) {
        found.same_pass_aim = tick_intro2_bound_aim(m_, frame_.effects, sequence_, id_, random_, frame_.visit.prefix_step);
      }
    }
    out_.acquisition = std::move(found);
    return std::nullopt;
  }

  // The chase toward the context's target, then the aim at it.
  Outcome pursue(entity::Entity& e) {
    const auto* context = s47::installed_context(e);
    const auto* target = context != nullptr ? context->target_handle_at_0x08.known_value() : nullptr;
    // Both an unknown handle and a handle known to be empty stop here: a pursuit needs an actual
    // target id.
    if (target == nullptr || !target->has_value()) return blocked(ProductionBlock::ChaseVisitUnavailable);
    const auto* axis = e.actor_common_axis.known_value();
    if (axis == nullptr) return blocked(ProductionBlock::ChaseSearchContextUnresolved);
    const std::uint32_t target_id = **target;
    const intro2_type13::Type13ChaseTargetState seen =
        intro2_type13::type13_chase_target_runtime_state(m_.entities(), target_id);
    if (seen.kind == intro2_type13::Type13ChaseTargetState::Kind::Untrackable) {
      return blocked(ProductionBlock::ChaseTargetStateUnresolved);
    }
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* held = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    if (!primary || held == nullptr || held->get_if<ActorTaskRuntimeFamily::ChaseTarget>() == nullptr) {
      return blocked(ProductionBlock::ChaseVisitUnavailable);
    }
    // Built before the Primary is visited, so the chase decision and the mover work from the same
    // picture of the target.
    const Type47ChaseView view = chase_view_of(m_, seen, target_id);
    const ecs::EntityTypeRuntimeMetadata* metadata = gunner_type_metadata(m_, e);
    bool expired = false;
    std::optional<std::expected<chase_target::ChaseTargetCallbackResult, Intro2Type47CommonMoverBlock>> decided;
    e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* task = state.get_if<ActorTaskRuntimeFamily::ChaseTarget>();
      if (task == nullptr) qel_core::fatal_stop("authenticated Intro2 pursuing Primary changed family");
      // As with wandering, time passes even if the mover is then blocked.
      actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, frame_.visit.prefix_step);
      expired = task->lifetime.elapsed_ms > chase_target::CHASE_TARGET_LIFETIME_MS;
      const chase_target::ChaseTargetFrameInput input{
          .task_id = *primary,
          .slot = ActorTaskSlot::Primary,
          .entity_id = id_,
          .chase_range_raw = static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
          .elapsed_micros = frame_.visit.prefix_step,
          .scheduler_mode = 0,
          .actor_position_raw = wander_near_location::unpack_position_words(e.position_raw()),
          .proximity_controller_writes = 0,
      };
      // The chase callback and the mover it may call share this one working copy, so the mover
      // sees the state as the callback has it at that moment.
      wander_near_location::WanderNearPrivateState working = task->private_state;
      decided = chase_target::evaluate_chase_target_callback(
          working, input, view.tagged, chase_target::ChaseTargetInstance::Intro2Type47,
          [&]() -> std::expected<chase_target::ChaseFrameEnd, Intro2Type47CommonMoverBlock> {
            if (frame_.terrain == nullptr) return std::unexpected(Intro2Type47CommonMoverBlock::of(21));
            const auto moved = evaluate_intro2_type47_entity_common_mover(e, metadata, *frame_.terrain, frame_.visit,
                                                                          working, view.lookup, random_);
            if (!moved) return std::unexpected(moved.error());
            commit_intro2_type47_mover_pose(e, *moved);
            // A completed step that is still moving lets the chase go on; one that has stopped
            // moving is reported to the callback as an end at the prelude.
            return moved->moving ? chase_target::ChaseFrameEnd::Complete : chase_target::ChaseFrameEnd::EndedAtPrelude;
          },
          [] { return Intro2Type47CommonMoverBlock::of(5); });
      // The same rule as for wandering: a gunner with a construction record keeps its working
      // state even after a block, others only when the callback reached a decision.
      if ((decided && *decided) || e.native_type47_construction) task->private_state = working;
    });
    // Empty means that the task visit never ran, which is different from a callback that ran and
    // gave a mover block.
    if (!decided) return blocked(ProductionBlock::ChaseVisitUnavailable);
    // A mover block ends the frame as Pursuing, with the reason recorded. Expiry is not looked at
    // here, so an overdue chase waits for a frame whose mover works.
    if (!*decided) {
      out_.mover_block = decided->error();
      return ended(Kind::Pursuing);
    }
    if ((*decided)->tagged || expired) {
      const auto transition = apply_intro2_type47_pursuing_c690(m_, id_, random_, 0, frame_.effects);
      if (!transition) return blocked(transition.error());
      out_.transition = *transition;
      // A suppressed transition left the graph alone, so the gunner may still aim. A published
      // guard searches at once and can hand straight back to a pursuit within the frame. After the
      // other kinds the Tertiary aim of the old graph must not be run.
      switch (transition->kind) {
        case C690::Kind::SuppressedByEntityState: return aim();
        case C690::Kind::GuardPublished:
          if (const auto failed = look_out()) return *failed;
          return ended(Kind::Pursuing);
        default: return ended(Kind::Pursuing);
      }
    }
    return aim();
  }

  // An aim error does not block: it stays in `out_.aim` and the visit ends as Pursuing. Only an
  // aim that asks for an owner transition goes on to C690.
  Outcome aim() {
    out_.aim = tick_intro2_bound_aim(m_, frame_.effects, sequence_, id_, random_, frame_.visit.prefix_step);
    if (!*out_.aim || !(*out_.aim)->owner_transition()) return ended(Kind::Pursuing);
    const s47::OrdinaryType47AimAndFireTickOutcome& aimed = **out_.aim;
    using Resolution = s47::OrdinaryType47AimAndFireTickOutcome::Resolution;
    // An expired lifetime asks through slot 0 and every other resolution through slot 1. The slot
    // matters because `type47_c690_admits` accepts some styles for slot 0 alone.
    const std::uint8_t slot = aimed.resolution == Resolution::LifetimeExpired ? 0 : 1;
    auto transition = apply_intro2_type47_pursuing_c690(m_, id_, random_, slot, frame_.effects);
    // When the hold bit suppressed slot 1 and the lifetime is due as well, the request is made
    // again for slot 0. The suppressed call returned before any draw or write, so repeating it
    // costs nothing, and the recorded transition then carries slot 0.
    if (transition && slot == 1 && transition->kind == C690::Kind::SuppressedByEntityState &&
        aimed.lifetime_status == s47::Type47LifetimeStatus::OwnerTransitionDue) {
      transition = apply_intro2_type47_pursuing_c690(m_, id_, random_, 0, frame_.effects);
    }
    if (!transition) return blocked(transition.error());
    out_.transition = *transition;
    return ended(Kind::Pursuing);
  }

  entity::EntityManager& m_;
  // The caller's counter, which outlives the visit; each authenticated aim tick takes two ids from
  // it.
  std::uint64_t& sequence_;
  std::uint32_t id_;
  qel_formats::world_random::WorldRandom& random_;
  const Intro2Type47Frame& frame_;
  // Filled step by step during the visit and returned by copy, so a later block or drop still
  // carries the visit, aim or transition recorded before it.
  Outcome out_;
};

}  // namespace

// Makes two views of the target: `tagged` for the chase decision and `lookup` for the mover. An
// inactive target gets a stateless tag and no lookup; a tracked one gets both, even when dying.
// `seen` must describe `target` as it stands in this same manager, because its velocity is read
// from there.
Type47ChaseView chase_view_of(const entity::EntityManager& m, const intro2_type13::Type13ChaseTargetState& seen,
                              std::uint32_t target) {
  namespace tag = chase_target::target_tag;
  using SeenKind = intro2_type13::Type13ChaseTargetState::Kind;
  Type47ChaseView view;
  if (seen.kind == SeenKind::Inactive) view.tagged = chase_target::tagged_target_position(tag::STATELESS);
  if (seen.kind != SeenKind::Tracked) return view;
  const auto words = wander_near_location::unpack_position_words(seen.position_raw);
  // Only a usable target gives the chase a position. For example, flags of 0 give the stateless
  // tag, flags with the dying bit give the dying tag, and other non-zero flags give the usable tag
  // with the position words.
  if ((seen.state_flags.value & DYING_BIT) != 0) {
    view.tagged = chase_target::tagged_target_position(tag::DYING);
  } else if (seen.state_flags.value == 0) {
    view.tagged = chase_target::tagged_target_position(tag::STATELESS);
  } else {
    view.tagged = chase_target::tagged_target_position(tag::USABLE, words);
  }
  const entity::Entity* t = m.find_entity(target);
  view.lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(seen.state_flags, words,
                                                                                   entity::raw_velocity(*t));
  return view;
}


// Wandering is admitted in style 0 from either slot. Guarding is admitted in style 1 from either
// slot, but in style 0 from slot 0 alone, so guard style 0 with slot 1 is refused.
bool type47_c690_admits(std::uint32_t class_id, std::uint8_t style, std::uint8_t slot) {
  if (class_id == eb::behavior_class::WANDER_NEAR_LOCATION) return style == 0;
  if (class_id == eb::behavior_class::GUARD_LOCATION) return style == 1 || (style == 0 && slot == 0);
  return false;
}

// Gives null for an entity that is not type 47 or 71, and also when the table is too short to hold
// its type. The callers must handle null.
const ecs::EntityTypeRuntimeMetadata* gunner_type_metadata(const entity::EntityManager& m, const entity::Entity& e) {
  if (e.entity_type != 47 && e.entity_type != 71) return nullptr;
  return e.entity_type < m.type_metadata.size() ? &m.type_metadata[e.entity_type] : nullptr;
}

std::string_view debug_name(Intro2Type47ProductionBlock block) {
  // Indexed directly by the enum's value, so the order must match the enum and a new block needs
  // its name at the same position. Valid values are 0 to 10.
  constexpr std::array<std::string_view, 11> NAMES = {
      "CommonMoverUnavailable",     "SearchContextUnresolved", "AcquisitionVisitUnavailable", "Acquisition",
      "ChaseSearchContextUnresolved", "ChaseTargetStateUnresolved", "ChaseVisitUnavailable",  "C690MetadataUnavailable",
      "C690",                       "C690PublicationAdoption", "C690AlternateClass12"};
  return NAMES[static_cast<std::size_t>(block)];
}

// The first matching case wins: drop, block, mover block, aim error, then empty text. A guard
// blocked by its mover therefore prints the production block, not the mover's own reason.
std::string debug_text(const Intro2Type47SchedulerProductionOutcome& o) {
  if (o.kind == Kind::Dropped) return fmt::format("Dropped({})", o.detail == 0 ? "EntityUnavailable" : "GraphMismatch");
  if (o.kind == Kind::Blocked) return fmt::format("Blocked({}, {}, {})", debug_name(o.block), o.detail, o.detail_value);
  if (o.mover_block) {
    const Intro2Type47CommonMoverBlock& b = *o.mover_block;
    if (!b.text.empty()) return fmt::format("CommonMover({}, \"{}\")", b.tag, b.text);
    if (b.tag == Intro2Type47CommonMoverBlock::MACHINE_BLOCK_TAG || b.tag == Intro2Type47CommonMoverBlock::REFUSED_ANSWER_TAG) {
      return fmt::format("CommonMover({}, {}, [{:#x}, {:#x}])", b.tag, b.detail, b.machine_words[0], b.machine_words[1]);
    }
    return fmt::format("CommonMover({}{}, {})", b.action ? "action " : "", b.tag, b.detail);
  }
  if (o.aim && !*o.aim) return fmt::format("Aim({})", s47::debug_text(o.aim->error()));
  return {};
}

// Takes two consecutive ids and leaves the counter at the next unused one. A counter of 7 gives 7
// and 8 and becomes 9; a counter of 0 gives 1 and 2 and becomes 3. Just below the largest value,
// the second id wraps to 1 and the counter becomes 2.
std::pair<std::uint64_t, std::uint64_t> take_visit_ids(std::uint64_t& sequence) {
  const std::uint64_t first = sequence == 0 || sequence == std::numeric_limits<std::uint64_t>::max() ? 1 : sequence;
  const std::uint64_t second = next_visit_id(first);
  sequence = next_visit_id(second);
  return {first, second};
}

// Everything is authenticated before ids are taken, so a refused aim uses up none and the sequence
// stays without gaps.
Type47BoundAim tick_intro2_bound_aim(entity::EntityManager& m, world_fx::WorldFx* effects, std::uint64_t& sequence,
                                     std::uint32_t id, qel_formats::world_random::WorldRandom& random,
                                     std::uint32_t prefix_step) {
  using LiveKind = s47::OrdinaryType47LiveError::Kind;
  const entity::Entity* e = m.find_entity(id);
  if (e == nullptr) return s47::live_error(LiveKind::SourceEntityMissing);
  const auto aim_task = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!aim_task) return s47::live_error(LiveKind::MissingTertiaryAimTask);
  // The construction record alone decides the cohort that the live owner is checked against.
  const bool native = e->native_type47_construction.has_value();
  const s47::Type47Cohort cohort = native ? s47::Type47Cohort::Native : s47::Type47Cohort::Intro2;
  const auto target = s47::authenticate_live_owner(*e, *aim_task, ActorTaskSlot::Tertiary, cohort, false);
  if (!target) return std::unexpected(target.error());
  // A variant exists only with a construction record and must be type 71; every other gunner must
  // be type 47. A type 71 entity without a record is thus refused here.
  const bool variant = native && e->native_type47_construction->variant;
  if (e->entity_type != (variant ? 71u : 47u)) return s47::live_error(LiveKind::UncapturedPursuingSpawn);
  const auto [parent, child] = take_visit_ids(sequence);
  const s47::CapturedType47AimVisit visit{*aim_task, ActorTaskSlot::Tertiary, id, *target, cohort, variant};
  return s47::tick_captured_type47_aim_and_fire(m, effects, random, visit, parent, child, prefix_step);
}

// Turns a style 0 guard into a pursuer of `candidate`. Everything that can refuse is settled
// before the first write, so HANDOFF_REFUSED means the entity is unchanged. Any new check belongs
// above the assignment of the behaviour context.
std::uint32_t apply_type47_guard_pursuing_handoff(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata,
                                                  std::uint32_t candidate) {
  // Points into the entity's present context, which is replaced below; it must not be read after
  // that assignment.
  const eb::BehaviorContextRuntime* context = s47::installed_context(e);
  const eb::BehaviorProgram* guard = eb::behavior_program(eb::behavior_class::GUARD_LOCATION);
  if (context == nullptr || guard == nullptr || context->auxiliary_word_at_0x0c.known_value() == nullptr) {
    return HANDOFF_REFUSED;
  }
  const eb::BehaviorProgram* program = context->descriptor.program();
  const auto* style = context->active_style.audited();
  if (program == nullptr || *program != *guard || style == nullptr || style->variant != 0) return HANDOFF_REFUSED;
  // A drive in any phase other than these two refuses the hand-off.
  const std::uint32_t phase = entity::sub_a_phase_of(e.propulsion_runtime);
  if (phase != entity::sub_a_phase::CONSTRUCTED && phase != entity::sub_a_phase::UNCONSTRUCTED) return HANDOFF_REFUSED;
  const wander_near_location::RawPositionWords p = wander_near_location::unpack_position_words(e.position_raw());
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return HANDOFF_REFUSED;
  std::optional<std::int32_t> pursuit;
  if (topology->sub_a) {
    // The raw scale is read as a signed 16-bit number and multiplied in 32 bits, so the product
    // cannot overflow: the largest, 32767, gives 131068 before the division.
    const auto* drive = metadata.propulsion.known_value();
    if (drive == nullptr || !*drive) return HANDOFF_REFUSED;
    // Four thirds of the drive scale, toward zero: 300 gives 400.
    pursuit = static_cast<std::int32_t>(static_cast<std::int16_t>((*drive)->target_speed_base_raw)) * 4 / 3;
  }
  const behavior_handoff::BehaviorHandoffDerivation derived = behavior_handoff::derive_behavior_handoff(*guard, *context, candidate);
  if (!derived.pursuing) return HANDOFF_REFUSED;
  e.behavior_context = ecs::RetailOptional<eb::BehaviorContextRuntime>::known(*derived.pursuing);
  // Aim and chase both track the candidate but start with the gunner's own position as their
  // target position.
  AimAndFireTaskState aim;
  aim.private_state.mover_prefix.tracked_entity_handle = candidate;
  aim.private_state.mover_prefix.target_position_raw = p;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
  // The Secondary held the guard's search; retiring it means that a pursuing gunner no longer
  // looks for candidates.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // Entities whose topology has no such drive skip this. For the others the phase is set along
  // with the speed, so a drive accepted as unconstructed above leaves here constructed.
  if (pursuit) {
    entity::SubAPropulsionRuntime& drive = **e.propulsion_runtime.known_value();
    drive.phase = entity::sub_a_phase::CONSTRUCTED;
    drive.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(*pursuit);
  }
  ChaseTargetTaskState chase;
  chase.private_state.tracked_entity_handle = candidate;
  chase.private_state.direction = 1;
  chase.private_state.target_position_raw = p;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
  return HANDOFF_PUBLISHED;
}

// Restarts the gunner in `program`'s initial style, keeping the installed context as the base for
// the new one. The first two checks and the reselection leave the entity alone; the publishing
// calls do the writing and may draw from the generator.
std::expected<shared_type47::Type47InitialPublication, std::string> publish_type47_reselected_initial_behavior(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, std::uint8_t mode,
    const eb::BehaviorProgram& program, qel_formats::world_random::WorldRandom& random) {
  if (auto checked = s47::validate_common_publication_surface_identity(e, metadata, mode); !checked) {
    return std::unexpected(fmt::format("Surface({}, {})", static_cast<int>(checked.error().kind), checked.error().value));
  }
  const eb::BehaviorContextRuntime* current = s47::installed_context(e);
  if (current == nullptr) return std::unexpected(std::string("BehaviorContextUnavailable"));
  const auto context = eb::BehaviorContextRuntime::reselect_named_type_default(
      *current, program, program.initial_style_table_index_raw, program.initial_style);
  if (!context) return std::unexpected(std::string("ReselectionRefused"));
  // Wandering and guarding are the two classes that can be published here; a program of another
  // class is refused by its number.
  switch (program.class_id) {
    case eb::behavior_class::WANDER_NEAR_LOCATION: return s47::publish_type47_wander_near(e, *context, metadata, random);
    case eb::behavior_class::GUARD_LOCATION: return s47::publish_type47_guard_location(e, *context, metadata, random);
    default: return std::unexpected(fmt::format("UnsupportedClass({})", program.class_id));
  }
}

// Chooses and publishes the gunner's next behaviour. The order is hold, authentication, death,
// then the random choice, so a held or dying gunner spends no draw on the choice, and neither does
// one refused by authentication. An error's code tells which check failed.
std::expected<Type47SchedulerC690Transition, Type47C690Error> apply_intro2_type47_pursuing_c690(
    entity::EntityManager& m, std::uint32_t id, qel_formats::world_random::WorldRandom& random, std::uint8_t slot,
    world_fx::WorldFx* effects) {
  entity::Entity* e = m.find_entity(id);
  const ecs::EntityTypeRuntimeMetadata* metadata = e != nullptr ? gunner_type_metadata(m, *e) : nullptr;
  if (metadata == nullptr) return c690_error(ProductionBlock::C690MetadataUnavailable);
  const ecs::RetailStateWord flags = e->state_flags;
  // The bits tested below must all be known first, since an unknown bit would otherwise read as a
  // plain 0.
  if ((flags.known_mask & C690_MASK) != C690_MASK) return c690_error(ProductionBlock::C690, 16);
  // A hold is a success, not an error. It is answered before the style and slot are checked, so
  // even a slot that would be refused comes back as suppressed, with the graph untouched.
  if ((flags.value & HOLD_BIT) != 0) {
    C690 held;
    held.kind = C690::Kind::SuppressedByEntityState;
    held.slot = slot;
    return held;
  }
  if (e->entity_type != 47 && e->entity_type != 71) return c690_error(ProductionBlock::C690, 3, e->entity_type >> 8);
  const bool variant = e->entity_type == 71;
  const s47::Type47Form form = s47::type47_form(variant);
  if (!metadata->initializer) return c690_error(ProductionBlock::C690, 4);
  if (auto checked = s47::authenticate_gunner_metadata(variant, *metadata); !checked) return c690_error(ProductionBlock::C690, 5);
  if (metadata->initializer->raw_dword_at_0x124 != form.fourth_word) {
    return c690_error(ProductionBlock::C690, 6, metadata->initializer->raw_dword_at_0x124 >> 8);
  }
  const auto* known = e->behavior_context.known_value();
  if (known == nullptr) return c690_error(ProductionBlock::C690, 7);
  if (!known->has_value()) return c690_error(ProductionBlock::C690, 8);
  const eb::BehaviorContextRuntime& context = **known;
  const eb::BehaviorProgram* program = context.descriptor.program();
  const auto* style = context.active_style.audited();
  if (program == nullptr || style == nullptr) return c690_error(ProductionBlock::C690, 9);
  // Packs class and style into one diagnostic word, with the style in the low byte: class 2 with
  // style 1 gives 0x201.
  const std::uint32_t class_style = program->class_id << 8 | style->variant;
  // The whole style must equal the audited entry, so one with a known number but altered contents
  // is refused.
  const auto* audited = eb::audited_behavior_style(program->class_id, style->variant);
  if (audited == nullptr || *audited != *style) return c690_error(ProductionBlock::C690, 9, class_style);
  if (!type47_c690_admits(program->class_id, style->variant, slot)) return c690_error(ProductionBlock::C690, 10, class_style);
  // The auxiliary word must be known and zero; an unknown word is refused just as a non-zero one
  // is.
  const auto* aux = context.auxiliary_word_at_0x0c.known_value();
  if (aux == nullptr || *aux != 0) return c690_error(ProductionBlock::C690, 12, class_style);
  if ((flags.value & DYING_BIT) != 0) {
    // A dying type-71 gunner has no alternate; a dying type-47 gunner's
    // next behaviour is its alternate death.
    if (variant) return c690_error(ProductionBlock::C690, 6, 63);
    // The death is published through the world's effects, so without them a dying gunner is
    // blocked and not moved on to another behaviour.
    if (effects == nullptr) return c690_error(ProductionBlock::C690AlternateClass12);
    auto died = ordinary_type47::publish_type47_c690_alternate_class12(*e, *metadata, *effects);
    if (!died) return c690_error(ProductionBlock::C690AlternateClass12);
    C690 t;
    t.kind = C690::Kind::Class12Published;
    t.slot = slot;
    t.death = *died;
    return t;
  }
  const std::uint32_t drawn = random.next();
  // The whole 32-bit draw is compared with the threshold: a draw equal to WANDER_DRAW or above it
  // wanders, a lower one guards.
  const std::uint32_t index = drawn >= WANDER_DRAW ? 1 : 0;
  const std::uint32_t chosen = index == 1 ? eb::behavior_class::WANDER_NEAR_LOCATION : eb::behavior_class::GUARD_LOCATION;
  const eb::BehaviorProgram* next = eb::behavior_program(chosen);
  if (next == nullptr) return c690_error(ProductionBlock::C690, 2, chosen);
  const s47::Type47Cohort cohort = s47::live_type47_cohort(*e);
  if (cohort == s47::Type47Cohort::None) return c690_error(ProductionBlock::C690MetadataUnavailable);
  // The publication check takes the cohort as a number: 2 for native, 1 for Intro2, 0 for any
  // other cohort that passed the test above.
  const std::uint8_t mode = cohort == s47::Type47Cohort::Native ? 2 : cohort == s47::Type47Cohort::Intro2 ? 1 : 0;
  const auto published = publish_type47_reselected_initial_behavior(*e, *metadata, mode, *next, random);
  // The text of the refusal is dropped here; the caller learns only that the publication failed.
  // The draw for the choice has been spent by then.
  if (!published) return c690_error(ProductionBlock::C690PublicationAdoption);
  C690 t;
  t.kind = chosen == eb::behavior_class::GUARD_LOCATION ? C690::Kind::GuardPublished : C690::Kind::WanderPublished;
  t.slot = slot;
  // Records the upper half of the draw, so 0x80001234 is reported as 0x8000.
  t.draw = static_cast<std::uint16_t>(drawn >> 16);
  t.choice_index = index;
  t.initializer = *published;
  return t;
}

// The visit object lasts for this call alone. What carries over to the next frame lives in the
// entity, the generator and `visit_sequence`, so the caller must pass the same sequence each time
// to keep ids from repeating.
Intro2Type47SchedulerProductionOutcome tick_intro2_type47_scheduler_owner(entity::EntityManager& manager,
                                                                          std::uint64_t& visit_sequence,
                                                                          std::uint32_t entity_id,
                                                                          qel_formats::world_random::WorldRandom& random,
                                                                          const Intro2Type47Frame& frame) {
  return GunnerVisit(manager, visit_sequence, entity_id, random, frame).run();
}

// Tests cohort and graph shape but not the construction record's id and lease, which a visit
// checks as well. A gunner accepted here can therefore still be dropped when it is visited.
bool intro2_type47_live_graph_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id) {
  const entity::Entity* e = manager.find_entity(entity_id);
  return e != nullptr && graph_shape(*e);
}

}  // namespace qel_game::intro2_type47
