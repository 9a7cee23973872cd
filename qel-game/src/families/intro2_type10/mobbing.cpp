/*
 * Drives an actor that looks for a target, hovers over it and dives at it. acquire runs while the
 * actor looks out and installs the approach on a found candidate; from then on tick_primary flies
 * it one frame at a time, turning approach into dive and back. Both turns go through switch_style,
 * which replaces the behaviour context, the primary task and the flight planner's values together,
 * so that the three agree. pursuing_graph_authenticates checks the context and tasks before a tick
 * relies on them. In a tick, the open task visit must be finished before the style changes.
 */
#include "qel_game/families/intro2_type10/mobbing.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/actors/wrapped_axis_range.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/mover.hpp"

namespace qel_game::intro2_type10::mobbing {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;
using Kind = Intro2Type10Block::Kind;
using BehaviorContextRuntime = entity_behavior::BehaviorContextRuntime;

// Two bits of the random draw, 16 and 17. Both must be clear for a search: a draw of 0x40000
// searches, while 0x10000 skips the frame.
constexpr std::uint32_t M10_LOOK_OUT_GATE = 0x30000;
constexpr std::uint32_t M10_DYING_BIT = 0x4000;
constexpr std::uint16_t M10_SUB_G_TIMER = 700;   // every slot's default hover height
constexpr std::int32_t M10_DIVE_REACH = 512;     // closer than this on x and z
constexpr std::int32_t M10_DIVE_DROP = 300;      // and more than this below
constexpr std::int32_t M10_DIVE_LOSS = 768;      // a dive farther than this returns
constexpr std::int32_t M10_PULL_OUT = 200;       // a dive with less clearance pulls out
constexpr std::int32_t M10_HOVER_ABOVE = 500;    // the approach hovers this far above its target

// T is named by the caller because the block alone does not say which result type the failing step
// has.
template <class T>
Type10Step<T> m10_fail(Intro2Type10Block block) {
  return std::unexpected(block);
}

const entity_behavior::BehaviorProgram* m10_program() {
  return entity_behavior::behavior_program(MOBBING_CLASS);
}

// Returns null both when the context is not known and when it is known to be absent, so callers
// need one test. The pointer leads into the entity's own context and must not be used after
// switch_style replaces it.
const BehaviorContextRuntime* m10_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Compares addresses first and contents second, so a context holding an equal copy of the program
// also counts.
bool m10_is_mobbing(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* mobbing = m10_program();
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  return mobbing != nullptr && program != nullptr && (program == mobbing || *program == *mobbing);
}

// Gives 0 when the style is not audited, which lets callers compare the result without a null test
// of their own.
std::uint32_t m10_style_frame(const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : 0;
}

const ActorTaskRuntime* m10_state(const entity::Entity& e, ActorTaskSlot slot) { return e.actor_task_state(slot); }

// An empty slot counts as not holding the family, so this also serves as the presence test.
bool m10_holds(const entity::Entity& e, ActorTaskSlot slot, ActorTaskRuntimeFamily family) {
  const ActorTaskRuntime* state = m10_state(e, slot);
  return state != nullptr && state->family() == family;
}

// A task can be visited when its wrapper is alive, carries state and is not already inside a
// callback. The last condition keeps a visit from being opened within another visit of the same
// task.
bool m10_visitable(const entity::Entity& e, ActorTaskSlot slot) {
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* wrapper = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return wrapper != nullptr && wrapper->flags.alive && !wrapper->flags.in_callback && wrapper->state;
}

// The context still has the acquiring style.
bool m10_acquiring_context(const BehaviorContextRuntime& context) {
  // The table index and the style's address are stored separately, so both are checked; one
  // matching without the other is refused.
  return m10_is_mobbing(context) && context.style_table_index_raw_at_0x10 == 0 &&
         m10_style_frame(context) == ACQUIRING_STYLE;
}

// Looking out takes two tasks, the shared retarget in Primary and the look-out in Secondary.
// Tertiary must be empty, as anything there means the actor is in some other arrangement.
bool m10_acquiring(const entity::Entity& e) {
  if (!e.type10_body || !intro2_type10_allocation_authenticates(e, *e.type10_body)) return false;
  const BehaviorContextRuntime* context = m10_context(e);
  return context != nullptr && m10_acquiring_context(*context) &&
         m10_holds(e, ActorTaskSlot::Primary, ActorTaskRuntimeFamily::SharedRetarget) &&
         m10_holds(e, ActorTaskSlot::Secondary, ActorTaskRuntimeFamily::GuardLocationAcquisition) &&
         m10_state(e, ActorTaskSlot::Tertiary) == nullptr;
}

// The wrapped 16-bit distance from a to b on one axis (-32768 counts as 32768).
std::int32_t m10_distance(std::int16_t a, std::int16_t b) {
  // The casts keep the bit patterns, so the distance runs across the edge of the map: 32767 to
  // -32768 is 1, not 65535.
  return wrapped_axis_range::wrapped_axis_distance(static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b));
}

// The live entity the task names, as the mover chases it; none when gone.
std::optional<mover::ChaseTarget> m10_snapshot(const entity::EntityManager& manager, std::uint32_t target_id) {
  // Handle 0 stands for no target. Unlike live_target, this does not look at the dying bit, so a
  // dying target still yields a snapshot with its state flags passed along for the mover.
  if (target_id == 0) return std::nullopt;
  const entity::Entity* t = manager.find_entity(target_id);
  if (t == nullptr || t->live == 0) return std::nullopt;
  // The velocity is packed as three signed 16-bit words, x lowest: 0x0003FFFE0001 unpacks to 1, -2
  // and 3.
  const std::uint64_t v = t->velocity_raw();
  return mover::ChaseTarget{t->state_flags, wander_near_location::unpack_position_words(t->position_raw()),
                            {static_cast<std::int16_t>(v & 0xFFFF), static_cast<std::int16_t>((v >> 16) & 0xFFFF),
                             static_cast<std::int16_t>((v >> 32) & 0xFFFF)}};
}

RawPositionWords m10_position(const entity::Entity& e) {
  return wander_near_location::unpack_position_words(e.position_raw());
}

}  // namespace

// Accepts the approach and the dive alike, so a caller that needs one of them must test further.
// It changes nothing, and acquire also uses it to confirm what switch_style has just built.
bool pursuing_graph_authenticates(const entity::Entity& e) {
  // 1. to 3. A live family actor in the mobbing behaviour on a known target.
  if (!e.type10_body || !intro2_type10_allocation_authenticates(e, *e.type10_body)) return false;
  const BehaviorContextRuntime* context = m10_context(e);
  if (context == nullptr || !m10_is_mobbing(*context) || context->active_style.audited() == nullptr) return false;
  // There are two layers here: a null handle means the value is not known, an empty optional means
  // it is known that there is no target. Neither can be pursued.
  const std::optional<std::uint32_t>* handle = context->target_handle_at_0x08.known_value();
  if (handle == nullptr || !handle->has_value()) return false;
  // 4. The approach or the dive, its style and its task agreeing.
  const std::uint32_t index = context->style_table_index_raw_at_0x10;
  const std::uint32_t frame = m10_style_frame(*context);
  const ActorTaskRuntime* primary = m10_state(e, ActorTaskSlot::Primary);
  // Stays null unless index, style and task family all name the same phase. Index APPROACH with
  // DIVE_STYLE, or with a dive task, therefore fails at the return.
  const MobbingTaskState* task = nullptr;
  if (primary != nullptr && index == APPROACH && frame == APPROACH_STYLE) {
    task = primary->get_if<ActorTaskRuntimeFamily::MobbingApproach>();
  } else if (primary != nullptr && index == DIVE && frame == DIVE_STYLE) {
    task = primary->get_if<ActorTaskRuntimeFamily::MobbingDive>();
  }
  // 5. and 6. On the behaviour's target, nothing beside it.
  return task != nullptr && task->private_state.tracked_entity_handle == **handle &&
         m10_state(e, ActorTaskSlot::Secondary) == nullptr && m10_state(e, ActorTaskSlot::Tertiary) == nullptr;
}

// Every check that can fail comes before the first write, so an error leaves the actor as it was
// and draws no random number. With set_target false, target_id is ignored and the context's
// present target is kept.
Type10Step<void> switch_style(entity::Entity& e, std::uint32_t style, bool set_target, std::uint32_t target_id,
                              WorldRandom& random) {
  // 1. and 2. A live family actor in the mobbing behaviour.
  if (!e.type10_body || !intro2_type10_allocation_authenticates(e, *e.type10_body) || !e.type10_body->runtime ||
      slot_record(e.type10_body->runtime->slot) == nullptr) {
    return m10_fail<void>(Intro2Type10Block::of(Kind::Allocation));
  }
  const BehaviorContextRuntime* context = m10_context(e);
  if (context == nullptr || !m10_is_mobbing(*context)) return m10_fail<void>(Intro2Type10Block::of(Kind::Graph));
  // 3. and 4. The style's record and the target.
  const entity_behavior::BehaviorStyle* record =
      entity_behavior::audited_behavior_style(MOBBING_CLASS, static_cast<std::uint8_t>(style));
  // The lookup above sees just the low eight bits of style. Testing the full value as well refuses
  // numbers such as 256 + DIVE, which would otherwise find the dive's record.
  if (record == nullptr || (style != APPROACH && style != DIVE)) {
    return m10_fail<void>(Intro2Type10Block::of(Kind::Graph));
  }
  // Remains empty if the old handle is unknown or known to be empty; both cases end in the error
  // below, since the new task must name a target.
  std::optional<std::uint32_t> target;
  if (set_target) {
    target = target_id;
  } else if (const auto* handle = context->target_handle_at_0x08.known_value(); handle != nullptr) {
    target = *handle;
  }
  if (!target) return m10_fail<void>(Intro2Type10Block::behavior("Mobbing context target"));
  // 5. The new context.
  const std::optional<BehaviorContextRuntime> next = BehaviorContextRuntime::named_audited(
      *m10_program(), style, context->choice_list_source,
      ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(*target), context->auxiliary_word_at_0x0c, *record);
  if (!next) return m10_fail<void>(Intro2Type10Block::of(Kind::Graph));
  // 6. The flight planner must be there before anything changes.
  if (!e.type10_body->sub_g) return m10_fail<void>(Intro2Type10Block::runtime("Sub-G allocation"));
  // From here on the switch can no longer fail. context points at the value being replaced, which
  // is why next was built beforehand and nothing below reads context.
  e.behavior_context = ecs::RetailOptional<BehaviorContextRuntime>::known(*next);
  const RawPositionWords at = m10_position(e);
  // 7. Nothing beside the new style.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // 8. The planner starts over at its default height and a random rise; the
  // dive flag lies in the fourth value.
  const std::uint32_t g = random.next();
  Type10SubGState& sub_g = *e.type10_body->sub_g;
  using ecs::RetailRuntimeValue;
  sub_g.first = RetailRuntimeValue<std::uint32_t>::known(0);
  sub_g.second = RetailRuntimeValue<std::uint32_t>::known(0);
  // The top byte of the draw adds 0 to 255, so the height lies between 700 and 955; a draw of
  // 0x80000000 gives 828.
  sub_g.timer = RetailRuntimeValue<std::uint16_t>::known(static_cast<std::uint16_t>(M10_SUB_G_TIMER + (g >> 24)));
  sub_g.third = RetailRuntimeValue<std::uint32_t>::known(0);
  sub_g.fourth = RetailRuntimeValue<std::uint32_t>::known(style == DIVE ? 1 : 0);
  // 9. The new primary task on the target, from where the actor is.
  MobbingTaskState task;
  // The position stored at the start is the actor's own, not the target's; the target is carried
  // by its handle alone.
  task.private_state = {.target_position_raw = at, .tracked_entity_handle = *target, .direction = 1, .reversal_timer_ms = 0};
  // Both families hold the same MobbingTaskState, so the family tag alone tells a dive from an
  // approach. It must match the context's style, or the next tick is refused.
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, style == DIVE ? ActorTaskRuntime::make<ActorTaskRuntimeFamily::MobbingDive>(task)
                                            : ActorTaskRuntime::make<ActorTaskRuntimeFamily::MobbingApproach>(task));
  return {};
}

// Has three outcomes: a position for a usable target, an empty value for one that is gone or
// dying, and an error when the known state bits cannot settle which it is.
Type10Step<std::optional<RawPositionWords>> live_target(const entity::EntityManager& manager, std::uint32_t target_id) {
  using Found = std::optional<RawPositionWords>;
  if (target_id == 0 || manager.entities().empty()) return Found{};
  const entity::Entity* t = manager.find_entity(target_id);
  if (t == nullptr || t->live == 0) return Found{};
  const ecs::RetailStateWord w = t->state_flags;
  // known_mask marks the bits of value that can be relied on. An unknown dying bit stops the step
  // instead of being read as clear.
  if ((w.known_mask & M10_DYING_BIT) == 0) return m10_fail<Found>(Intro2Type10Block::runtime("Mobbing target dying bit"));
  if ((w.value & M10_DYING_BIT) != 0) return Found{};
  // A state word of zero means the target is gone, but that takes all 32 bits being known. With
  // known_mask 0x4000 and value 0, the dying bit is known to be clear, yet the rest may be set, so
  // this is an error.
  if (w.value == 0) {
    if (w.known_mask == 0xFFFF'FFFFu) return Found{};
    return m10_fail<Found>(Intro2Type10Block::runtime("Mobbing target state"));
  }
  return Found{m10_position(*t)};
}

// Writes the caller's working copy back into the task and closes the visit. The state has one
// family, so at most one of the two assignments happens; if the state cannot be reached, the copy
// is dropped and the visit is still closed.
Type10Step<void> finish(entity::Entity& e, actor_task_owner::ActorTaskId task_id, const WanderNearPrivateState& copy) {
  if (ActorTaskRuntime* state = e.actor_tasks.exact_callback_state_mut(task_id, ActorTaskSlot::Primary)) {
    if (auto* approach = state->get_if<ActorTaskRuntimeFamily::MobbingApproach>()) approach->private_state = copy;
    if (auto* dive = state->get_if<ActorTaskRuntimeFamily::MobbingDive>()) dive->private_state = copy;
  }
  if (!e.actor_tasks.finish_exact_visit(task_id)) return m10_fail<void>(Intro2Type10Block::of(Kind::Graph));
  return {};
}

// Returns true once the approach is in place and false when the actor goes on looking. After the
// visit has opened, each way out calls end_visit, and a new early return must do the same or the
// task stays in its callback.
Type10Step<bool> acquire(entity::EntityManager& manager, std::uint32_t id, WorldRandom& random) {
  namespace guarding = guard_location_owner::acquisition;
  // 1. A live actor in the acquiring style.
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !m10_acquiring(*e)) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  // 3. Not held to an axis; 4. its look-out ready to be visited.
  const Type10SearchRecord search = e->type10_body->search;
  if (search.axis_flag != 0) return m10_fail<bool>(Intro2Type10Block::runtime("Mobbing search axis"));
  const auto task_id = e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!task_id || !m10_visitable(*e, ActorTaskSlot::Secondary)) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  const std::optional<GuardLocationAcquisitionTaskState> look_out = e->actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Secondary, *task_id, [](ActorTaskRuntime& state) {
        auto* held = state.get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
        // m10_acquiring has already established the family in this slot, so this branch would mean
        // that the task changed in between.
        if (held == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
        return *held;
      });
  if (!look_out) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  // Looks the actor up again by id rather than using e, and does nothing if it is no longer there.
  const auto end_visit = [&] {
    if (entity::Entity* again = manager.find_entity(id)) again->actor_tasks.finish_exact_visit(*task_id);
  };
  // 5. Three frames in four on average it does not look.
  if ((random.next() & M10_LOOK_OUT_GATE) != 0) {
    end_visit();
    return false;
  }
  // 6. The search, by the override of its task or the actor's own filter.
  std::uint32_t filter = search.filter;
  // The task's override has two special values: all ones asks for filter 0, and 0 means no
  // override, leaving the actor's own filter. Without the all-ones case, a task could not request
  // filter 0.
  if (look_out->constructor_filter_override_raw == 0xFFFF'FFFFu) {
    filter = 0;
  } else if (look_out->constructor_filter_override_raw != 0) {
    filter = look_out->constructor_filter_override_raw;
  }
  const guarding::GuardLocationEntityRef own = guarding::guard_location_entity_ref(*e);
  const auto found = guarding::select_guard_location_candidate_in_store(
      manager, own, {search.range, filter}, guarding::GuardLocationStoreWalk::Every);
  // 7. A candidate: the approach on it, while the context still looks out.
  if (!found) {
    end_visit();
    return m10_fail<bool>(Intro2Type10Block::runtime("Mobbing candidate state"));
  }
  // The outer layer of found, tested above, tells whether the search could be decided; the inner
  // one tells whether it found anybody. Finding nobody is normal and simply waits for a later
  // frame.
  if (!*found) {
    end_visit();
    return false;
  }
  const BehaviorContextRuntime* context = m10_context(*e);
  if (context == nullptr || !m10_acquiring_context(*context)) {
    end_visit();
    return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  }
  // This clears the Secondary slot while that task's visit is still open, so end_visit follows
  // before the result is examined, whether the switch succeeded or not.
  const Type10Step<void> switched = switch_style(*e, APPROACH, true, **found, random);
  // 8. The visit ends; the approach must stand.
  end_visit();
  if (!switched) return m10_fail<bool>(Intro2Type10Block::behavior("B2C0 task publication"));
  const entity::Entity* approaching = manager.find_entity(id);
  if (approaching == nullptr || !pursuing_graph_authenticates(*approaching)) {
    return m10_fail<bool>(Intro2Type10Block::behavior("B2C0 task publication"));
  }
  return true;
}

// Returns true when the behaviour is over and false when it goes on. Only the approach can end it;
// a dive that loses its target or must break off falls back to the approach and returns false.
Type10Step<bool> tick_primary(entity::EntityManager& manager, std::uint32_t id, const Intro2Type10FrameContext& frame,
                              WorldRandom& random) {
  // 1. The actor in its approach or dive.
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return m10_fail<bool>(Intro2Type10Block::of(Kind::Allocation));
  if (!pursuing_graph_authenticates(*e)) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  const ActorTaskRuntime* primary = m10_state(*e, ActorTaskSlot::Primary);
  const bool diving = primary->family() == ActorTaskRuntimeFamily::MobbingDive;
  const MobbingTaskState* held = diving ? primary->get_if<ActorTaskRuntimeFamily::MobbingDive>()
                                        : primary->get_if<ActorTaskRuntimeFamily::MobbingApproach>();
  if (held == nullptr) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  // 2. The target as the mover sees it; a dive whose target is gone returns.
  const std::uint32_t target_id = held->private_state.tracked_entity_handle;
  const std::optional<mover::ChaseTarget> snapshot = m10_snapshot(manager, target_id);
  // Keeps the context's target by passing set_target false. Call it with no visit open: either
  // before one begins, as for a lost target, or after finish.
  const auto back_to_approach = [&]() -> Type10Step<bool> {
    entity::Entity* actor = manager.find_entity(id);
    if (actor == nullptr) return m10_fail<bool>(Intro2Type10Block::of(Kind::Allocation));
    if (auto switched = switch_style(*actor, APPROACH, false, 0, random); !switched) {
      return m10_fail<bool>(switched.error());
    }
    return false;
  };
  // Past this point a dive is sure to have a snapshot, and the pull-out test below dereferences it
  // without checking. An approach may go on without one and hands the empty snapshot to the mover.
  if (diving && !snapshot) return back_to_approach();
  // 3. The visit of the task.
  const auto task_id = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!task_id || !m10_visitable(*e, ActorTaskSlot::Primary)) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  // The visit yields a copy of the private state. The mover works on that copy, and its changes
  // reach the task through finish.
  const std::optional<WanderNearPrivateState> opened =
      e->actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task_id, [](ActorTaskRuntime& state) {
        if (auto* approach = state.get_if<ActorTaskRuntimeFamily::MobbingApproach>()) return approach->private_state;
        if (auto* dive = state.get_if<ActorTaskRuntimeFamily::MobbingDive>()) return dive->private_state;
        qel_core::fatal_stop("internal error: entered unreachable code: authenticated Mobbing Primary");
      });
  if (!opened) return m10_fail<bool>(Intro2Type10Block::of(Kind::Graph));
  WanderNearPrivateState copy = *opened;

  if (!diving) {
    // A1. and A2. The flight; a completed mover ends the behaviour.
    const Type10Step<bool> moved = mover::run(*e, frame, copy, snapshot, random);
    // The visit is closed before moved is examined, so a failed flight does not leave it open. If
    // both fail, the error from finish is the one returned.
    if (auto finished = finish(*e, *task_id, copy); !finished) return m10_fail<bool>(finished.error());
    if (!moved) return moved;
    if (!*moved) return true;
    // A3. to A5. The target, still one and within the actor's range box.
    const auto target = live_target(manager, target_id);
    if (!target) return m10_fail<bool>(target.error());
    if (!*target) return true;
    // Looked up again after the flight, so that the range and dive tests use the position the
    // mover left.
    e = manager.find_entity(id);
    if (e == nullptr) return m10_fail<bool>(Intro2Type10Block::of(Kind::Allocation));
    const Type10SearchRecord& search = e->type10_body->search;
    if (search.axis_flag != 0) return m10_fail<bool>(Intro2Type10Block::runtime("Mobbing axis"));
    const RawPositionWords at = m10_position(*e);
    const RawPositionWords& there = **target;
    if (!wrapped_axis_range::within_wrapped_axis_range(search.range, wander_near_location::pack_position_words(at),
                                                       wander_near_location::pack_position_words(there))) {
      return true;
    }
    // A6. Close above it and facing it: the dive.
    if (m10_distance(at[0], there[0]) < M10_DIVE_REACH && m10_distance(at[2], there[2]) < M10_DIVE_REACH &&
        std::int32_t{there[1]} + M10_DIVE_DROP < std::int32_t{at[1]}) {
      // Height is compared in 32 bits without wrapping, unlike x and z. An actor at height 1000
      // gets here over a target at 699, as 999 is below 1000, but not over one at 700. A gap of
      // 511 on x or z is close enough, 512 is not.
      if (!e->body_basis) return m10_fail<bool>(Intro2Type10Block::runtime("Mobbing forward basis"));
      // Subtracting as unsigned words takes the short way across the map's edge: from 32760 to
      // -32760 the step is 16.
      const RawPositionWords toward{
          static_cast<std::int16_t>(static_cast<std::uint16_t>(there[0]) - static_cast<std::uint16_t>(at[0])),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(there[1]) - static_cast<std::uint16_t>(at[1])),
          static_cast<std::int16_t>(static_cast<std::uint16_t>(there[2]) - static_cast<std::uint16_t>(at[2]))};
      // Only the sign matters: zero or more means the target is not behind the actor, so one
      // exactly to the side also starts the dive.
      if (hover::dot_q31(e->body_basis->forward, wander_near_location::pack_position_words(toward)) >= 0) {
        if (auto switched = switch_style(*e, DIVE, false, 0, random); !switched) return m10_fail<bool>(switched.error());
        return false;
      }
    }
    // A7. Otherwise it hovers above the target.
    if (!e->type10_body || !intro2_type10_allocation_authenticates(*e, *e->type10_body) || !e->type10_body->runtime) {
      return m10_fail<bool>(Intro2Type10Block::of(Kind::Allocation));
    }
    if (!e->type10_body->sub_g) return m10_fail<bool>(Intro2Type10Block::runtime("Sub-G allocation"));
    // The height wraps to 16 bits. A target at -500 would give exactly 0, which is replaced by a
    // random height from 700 to 955, so no zero is stored here.
    auto timer = static_cast<std::uint16_t>(static_cast<std::int32_t>(there[1]) + M10_HOVER_ABOVE);
    if (timer == 0) timer = static_cast<std::uint16_t>(M10_SUB_G_TIMER + (random.next() >> 24));
    e->type10_body->sub_g->timer = ecs::RetailRuntimeValue<std::uint16_t>::known(timer);
    return false;
  }

  // D2. The surface under the actor.
  const RawPositionWords at = m10_position(*e);
  // The visit is already open at this point, so even this error has to go through finish first.
  if (frame.terrain == nullptr) {
    if (auto finished = finish(*e, *task_id, copy); !finished) return m10_fail<bool>(finished.error());
    return m10_fail<bool>(Intro2Type10Block::runtime("terrain"));
  }
  const auto x = static_cast<std::uint16_t>(at[0]);
  const auto z = static_cast<std::uint16_t>(at[2]);
  const std::int16_t ground = frame.terrain->bilinear_height_raw(x, z);
  const std::int16_t sea = frame.terrain->sea_level();
  // Without waves the higher of ground and sea counts, so over a sea bed at -50 with the sea at 0
  // the clearance is measured from 0.
  const std::int16_t surface = frame.world_wave
                                   ? qel_formats::terrain::wave_surface_raw(x, z, frame.game_rule_tick, sea, ground)
                                   : std::max(ground, sea);
  // D3. Too near the surface, or below the target: it pulls out.
  const std::int32_t clearance = std::int32_t{at[1]} - (std::int32_t{surface} + std::int32_t{frame.active_model});
  // Judged before the actor moves this frame. At height 900 over a surface of 600 with
  // active_model 120 the clearance is 180, so it pulls out; exactly 200 continues, and so does a
  // target at equal height.
  if (clearance < M10_PULL_OUT || snapshot->position[1] > at[1]) {
    if (auto finished = finish(*e, *task_id, copy); !finished) return m10_fail<bool>(finished.error());
    return back_to_approach();
  }
  // D4. The dive's flight.
  const Type10Step<bool> moved = mover::run(*e, frame, copy, snapshot, random);
  if (auto finished = finish(*e, *task_id, copy); !finished) return m10_fail<bool>(finished.error());
  // Just the error is passed on. A mover that reports completion does not end a dive, whereas it
  // ends an approach.
  if (!moved) return m10_fail<bool>(moved.error());
  // D5. Carried too far past the target: back to the approach.
  const entity::Entity* target = manager.find_entity(target_id);
  // A target missing at the start of the tick sends the dive back quietly; one that disappears
  // during the flight is reported as an error.
  if (target == nullptr) return m10_fail<bool>(Intro2Type10Block::runtime("Mobbing dive target"));
  e = manager.find_entity(id);
  if (e == nullptr) return m10_fail<bool>(Intro2Type10Block::of(Kind::Allocation));
  const RawPositionWords now = m10_position(*e);
  const RawPositionWords there = m10_position(*target);
  // Uses positions after the flight, and either axis is enough: 768 continues, 769 returns. As a
  // dive begins within 512, the gap between the two limits keeps the actor from switching back and
  // forth at one boundary.
  if (m10_distance(there[0], now[0]) > M10_DIVE_LOSS || m10_distance(there[2], now[2]) > M10_DIVE_LOSS) {
    return back_to_approach();
  }
  return false;
}

// The graph check also accepts an approach, so index and style are tested again to admit a dive
// alone. The target is kept, and the actor climbs back to hover over it through a fresh approach
// task.
Type10Step<void> dive_contact_returns_to_approach(entity::Entity& e, WorldRandom& random) {
  const BehaviorContextRuntime* context = m10_context(e);
  if (!pursuing_graph_authenticates(e) || context == nullptr || !m10_is_mobbing(*context) ||
      context->style_table_index_raw_at_0x10 != DIVE || m10_style_frame(*context) != DIVE_STYLE) {
    return m10_fail<void>(Intro2Type10Block::of(Kind::Graph));
  }
  return switch_style(e, APPROACH, false, 0, random);
}

}  // namespace qel_game::intro2_type10::mobbing
