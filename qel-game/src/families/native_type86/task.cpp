/*
 * Advances one person by one scheduler step and reports whether its owner carries on, must be
 * rebuilt, needs a new behaviour or is gone. The step copies the tracked target and the person's
 * own reference first, then visits the Primary task and dispatches on the graph's kind. The
 * handlers for moving kinds advance the task clock, settle a target position and pass the route to
 * the common mover, which writes heading, velocity and runtimes back to the person. Acquiring
 * kinds then do their Secondary work inside the same Primary visit and may hand the person over to
 * a new behaviour. The handlers draw from one shared random generator, so the number and order of
 * draws is part of the behaviour.
 */
#include "qel_game/families/native_type86/task.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/person_step_end.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_initializer.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_live.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_root_wander_application.hpp"

namespace qel_game::native_type86 {

namespace {

// The difference is taken modulo 65536 and read as signed, so the gap is the short way round the
// axis: 32000 and -32000 are 1536 apart, not 64000. Widening before the negation lets a difference
// of -32768 come out as 32768 instead of overflowing.
std::uint16_t t86_axis_gap(std::int16_t a, std::int16_t b) {
  const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(a) - static_cast<std::uint16_t>(b));
  return static_cast<std::uint16_t>(d < 0 ? -static_cast<std::int32_t>(d) : d);
}

// Keeps the top 32 - shift bits of the draw and centres them around zero. Shift 19 with centre
// 4096 gives offsets from -4096 to 4095, and a draw of 0x80000000 gives exactly 0. The sum wraps
// at 16 bits like the axis itself.
std::int16_t t86_offset(std::int16_t base, std::uint32_t state, unsigned shift, std::int32_t centre) {
  const auto add = static_cast<std::int32_t>(state >> shift) - centre;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint16_t>(base) +
                                                              static_cast<std::uint16_t>(add)));
}

}  // namespace

// Keeps the current target or picks a new one around the person; the middle word of a new target
// is the person's own.
RawPositionWords retarget_target(const RawPositionWords& p, const RawPositionWords& t,
                                 qel_formats::world_random::WorldRandom& random) {
  // Both horizontal gaps must reach 768. A target 5000 away on one axis and 100 on the other
  // counts as near and is replaced.
  const bool far = t86_axis_gap(t[0], p[0]) >= 768 && t86_axis_gap(t[2], p[2]) >= 768;
  // The roll is made only for a far target, and the six masked bits are all zero for one value in
  // 64, so a far target is usually kept. A near target costs two draws, a kept one costs one, and
  // a far one that is replaced costs three.
  if (far && (random.next() & 0x3F0000u) != 0) return t;
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  return {t86_offset(p[0], r1, 19, 4096), p[1], t86_offset(p[2], r2, 19, 4096)};
}

// Unlike retarget_target, this rolls on every call and ignores the distance. The new target is
// placed around the anchor `a`, not around the moving person, which keeps the wander from drifting
// away.
RawPositionWords wander_target(const RawPositionWords& a, const RawPositionWords& t,
                               qel_formats::world_random::WorldRandom& random) {
  if ((random.next() & 0x3F0000u) != 0) return t;
  // The first draw sets the first axis and the second draw the third. With shift 21 the offsets
  // run from -1024 to 1023, a quarter of the span used by retarget_target.
  const std::uint32_t r1 = random.next();
  const std::uint32_t r2 = random.next();
  return {t86_offset(a[0], r1, 21, 1024), a[1], t86_offset(a[2], r2, 21, 1024)};
}

namespace {

namespace abdi = common_mover::actor_abdi;
namespace prelude = common_mover::target_prelude;
namespace acquisition = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskId;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using wander_near_location::WanderNearPrivateState;
using Family = ActorTaskRuntimeFamily;
using T86Step = std::expected<TaskStepTransition, Type86Block>;

// Tested on the tracked target: a route or a flight ends once this bit is set.
constexpr std::uint32_t T86_DYING_BIT = 1u << 14;
// While this bit is set on the person, a finished task neither reselects nor destroys it.
constexpr std::uint32_t T86_ATTACHED_BIT = 1u << 12;
// The exploding end rewrites these three bits together: it clears them, then sets bit 20.
constexpr std::uint32_t T86_TERMINAL_BITS = (1u << 17) | (1u << 18) | (1u << 20);
// The one override word accepted in a candidate task; another value is refused before the search
// roll.
constexpr std::uint32_t T86_CANDIDATE_OVERRIDE = 0x201;
constexpr std::uint32_t T86_ATTRACT_CLASS = 45;
constexpr std::uint32_t T86_RUN_AWAY_CLASS = 10;

// The block stores a view and not a copy, so the text must outlive it. Callers pass string
// literals.
std::unexpected<Type86Block> t86_refuse(std::string_view text) { return std::unexpected(Type86Block::runtime(text)); }

// The text of a Primary task the step cannot visit, by kind.
std::string_view t86_wrapper_text(TaskKind kind) {
  switch (kind) {
    case TaskKind::AttractAcquiring: return "local-wander wrapper";
    case TaskKind::AttractTarget: return "target-route wrapper";
    case TaskKind::RunAwayAcquiring: return "acquiring-wander wrapper";
    case TaskKind::RunAwayFleeing: return "fleeing wrapper";
    case TaskKind::GoToJob: return "Go-To-Job wrapper";
    case TaskKind::Wander: return "Wander wrapper";
    case TaskKind::Exploding: return "Exploding wrapper";
    case TaskKind::Carried: return "carrying None wrapper";
  }
  // Reached by a value that has no case above.
  return "Wander wrapper";
}

// Returns a reference into the held state, so what a handler writes persists in the task. A family
// that does not match the graph's kind stops the program, since graph and task are then out of
// step.
template <Family F>
auto& t86_state_of(ActorTaskRuntime& state) {
  auto* held = state.get_if<F>();
  if (held == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
  return *held;
}

// The entity the Primary task follows, when it follows one.
std::uint32_t t86_tracked_handle(const ActorTaskRuntime* primary) {
  // No Primary task and a task that follows no one both give handle 0, which tracked_target turns
  // into no target.
  if (primary == nullptr) return 0;
  if (const auto* route = primary->get_if<Family::AttractAttentionTargetRoute>()) {
    return route->private_state.tracked_entity_handle;
  }
  if (const auto* job = primary->get_if<Family::GoToJob>()) {
    return job->shared_target_route.private_state.tracked_entity_handle;
  }
  if (const auto* flight = primary->get_if<Family::RunAway>()) return flight->private_state.tracked_entity_handle;
  return 0;
}

RawPositionWords t86_position(const entity::Entity& e) { return wander_near_location::unpack_position_words(e.position_raw()); }

// Within `range` of the target on every axis (a range of 0 reaches everywhere).
bool t86_within(std::uint32_t range, const RawPositionWords& p, const RawPositionWords& q) {
  if (range == 0) return true;
  for (std::size_t i = 0; i < 3; ++i) {
    // The comparison is strict: with a range of 768, a gap of 767 is inside and a gap of 768 is
    // outside. Testing axis by axis makes the reach a box, not a sphere.
    if (t86_axis_gap(p[i], q[i]) >= range) return false;
  }
  return true;
}

// Metadata without an initializer yields 0, which t86_within reads as unlimited reach.
std::uint32_t t86_guard_range(const entity::EntityTypeRuntimeMetadata& m) {
  return m.initializer ? m.initializer->raw_dword_at_0xc8 : 0;
}

// The target was looked up at the start of the step, so it can be present and yet not live; bit 0
// of its live word decides.
bool t86_target_usable(const std::optional<TrackedTarget>& t, std::uint32_t handle) {
  return handle != 0 && t && (t->live & 1u) != 0;
}


abdi::ActorAbdiAnimationPolicy t86_abdi_policy(MoverPolicy policy) {
  using ordinary_type9_live::LiveAnimationPolicy;
  switch (policy) {
    case MoverPolicy::Exploding: return ordinary_type9_live::live_mover_policy(LiveAnimationPolicy::ExplodingPerson);
    case MoverPolicy::Attention: return ordinary_type9_live::live_mover_policy(LiveAnimationPolicy::AttractAttention);
    // Plain leaves the switch and takes the neutral policy below.
    case MoverPolicy::Plain: break;
  }
  return ordinary_type9_live::live_mover_policy(LiveAnimationPolicy::Neutral);
}

// Retiring a Cue unlinks the person's animation.
struct Type86CueUnlink {
  actor_animation::ActorAnimationController* animation = nullptr;
  void operator()(const ActorTaskRuntime& retired) const {
    // The same callback is handed to every slot that is cleared or replaced, so tasks of other
    // families must pass through without touching the animation.
    if (retired.family() != Family::AttractAttentionCue || animation == nullptr) return;
    animation->linked_handle.reset();
    animation->forced_stop = 0;
    animation->phase = 0;
  }
};

// The wrapper of the task in `slot`, when it can be visited now.
bool t86_visitable(const entity::Entity& e, ActorTaskSlot slot) {
  // Visitable means the slot holds a task whose wrapper is alive, is not already inside a callback
  // and still has its state. The callback flag keeps a task from being entered a second time while
  // its own visit is open.
  const auto id = e.actor_tasks.task_in_slot(slot);
  const auto* w = id ? e.actor_tasks.wrappers().find(*id) : nullptr;
  return w != nullptr && w->flags.alive && !w->flags.in_callback && w->state;
}

// Everything one step of a person works with.
struct Type86StepScope {
  // Holds references to objects that run_person_step owns or was given, so a scope must not
  // outlive that call. `target` and `self` were captured before the mover ran, while `person` is
  // live and changes during the step.
  entity::EntityManager& store;
  entity::Entity& person;
  const TaskStepContext& context;
  world_fx::WorldFx& fx;
  TaskKind kind;
  const std::optional<TrackedTarget>& target;
  const acquisition::GuardLocationEntityRef& self;  // the person as the step found it
};

// The Attract Attention hand-off toward candidate `c`.
std::expected<void, Type86Block> t86_attract_handoff(entity::Entity& e, const TaskStepContext& context,
                                                     world_fx::WorldFx& fx, std::uint32_t c) {
  // Turns an acquiring person into one that walks to `c`: first the behaviour context is replaced,
  // then the tasks, propulsion and animation are set up for the route.
  const auto* held = e.behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return t86_refuse("candidate handoff");
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(T86_ATTRACT_CLASS);
  const entity_behavior::BehaviorStyle* target_style = entity_behavior::audited_behavior_style(T86_ATTRACT_CLASS, 1);
  if (program == nullptr || target_style == nullptr) qel_core::fatal_stop("both class-45 styles are audited");
  // The context is built in two stages: style 0 with `c` as its target, then style 1 from the
  // fields of the first. The person's context is not written until both have succeeded, so a
  // refusal in either stage leaves the old one standing.
  const auto first = entity_behavior::BehaviorContextRuntime::named_audited(
      *program, 0, (*held)->choice_list_source, RetailRuntimeValue<std::optional<std::uint32_t>>::known(c),
      (*held)->auxiliary_word_at_0x0c, program->initial_style);
  if (!first) return t86_refuse("candidate handoff");
  auto second = entity_behavior::BehaviorContextRuntime::named_audited(
      *program, 1, first->choice_list_source, first->target_handle_at_0x08, first->auxiliary_word_at_0x0c,
      *target_style);
  if (!second) return t86_refuse("candidate handoff");
  e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*second));
  // The setup below takes its speed from the propulsion descriptor and works on both runtimes, so
  // these must exist before it is called. It receives the low 48 bits of the raw position.
  const auto* descriptor = context.metadata.propulsion.known_value();
  if (descriptor == nullptr || !descriptor->has_value() || person_sub_a(e) == nullptr || person_sub_i(e) == nullptr) {
    return t86_refuse("candidate handoff");
  }
  (void)ordinary_type9_attract_attention_initializer::execute_attract_attention_target_setup(
      e.actor_tasks, e.propulsion_runtime, e.actor_animation_runtime,
      {c, static_cast<std::int16_t>((**descriptor).target_speed_base_raw), e.position_raw() & 0xFFFF'FFFF'FFFFu},
      fx.random);
  return {};
}

// The cue of an Attract Attention person that found no one this frame.
T86Step t86_attract_cue(Type86StepScope& s) {
  // The cue is optional: with an empty Tertiary slot the person simply carries on. When its
  // lifetime runs out, the Finished result ends the person's whole task and not just the cue.
  entity::Entity& e = s.person;
  const auto cue = e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  if (!cue) return TaskStepTransition::Continue;
  if (!t86_visitable(e, ActorTaskSlot::Tertiary)) return t86_refuse("cue wrapper");
  const std::uint32_t step = s.context.step_micros;
  const auto over = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, *cue, [&](ActorTaskRuntime& state) {
    auto* c = state.get_if<Family::AttractAttentionCue>();
    // A task of another family counts as not over, so it yields Continue and no refusal.
    if (c == nullptr) return false;
    actor_task_owner::advance_task_clock(c->elapsed_ms, step);
    // The comparison is strict after the clock has advanced: a lifetime of 1000 is over at 1001,
    // not at 1000.
    return c->lifetime_ms < c->elapsed_ms;
  });
  (void)e.actor_tasks.finish_exact_visit(*cue);
  // An empty result means the visit did not take place, which differs from a visit that returned
  // false.
  if (!over) return t86_refuse("cue wrapper");
  return *over ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}

// The Secondary and Tertiary work of an Attract Attention person.
T86Step t86_attract_acquiring(Type86StepScope& s) {
  // Runs after the mover, still inside the visit of the Primary task. The checks come before the
  // random roll, so a person refused here uses no draw for the search.
  entity::Entity& e = s.person;
  const auto candidate = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!candidate) return t86_attract_cue(s);
  auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return t86_refuse("candidate axis");
  if (person_sub_i(e) == nullptr) return t86_refuse("candidate Sub-I");
  if (!ordinary_type9_root_wander_application::animation_matches_metadata(e.actor_animation_runtime, s.context.metadata)) {
    return t86_refuse("candidate task");
  }
  const ActorTaskRuntime* held = e.actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
  const auto* state = held != nullptr ? held->get_if<Family::AttractAttentionCandidate>() : nullptr;
  // The word checked here is the one written to the axis below, where it becomes part of the
  // search query.
  if (state == nullptr || state->candidate_override != T86_CANDIDATE_OVERRIDE) return t86_refuse("candidate task");
  if (!t86_visitable(e, ActorTaskSlot::Secondary)) return t86_refuse("candidate wrapper");
  // Three frames in four look for no one.
  const auto search = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *candidate, [&](ActorTaskRuntime& st) {
    // Bits 16 and 17 of the draw decide: 0x00040000 shifts to 4 and its low two bits are 0, so the
    // search runs, while 0x00050000 shifts to 5 and it does not. The draw is made whether or not a
    // search follows.
    const std::uint32_t r = s.fx.random.next() >> 16;
    if ((r & 3u) != 0) return false;
    const std::uint32_t override_word = st.get_if<Family::AttractAttentionCandidate>()->candidate_override;
    // All ones clears the axis word, zero leaves it as it was, and another value replaces it with
    // its low 16 bits.
    if (override_word == 0xFFFF'FFFFu) {
      axis->raw_word_at_0x04 = 0;
    } else if (override_word != 0) {
      axis->raw_word_at_0x04 = static_cast<std::uint16_t>(override_word);
    }
    return true;
  });
  if (!search) return t86_refuse("candidate wrapper");
  // Called even when the roll said no search, because run_candidate is what finishes the Secondary
  // visit opened above. Skipping the call would leave that visit open.
  const auto handed = run_candidate(*search, s.self, s.store, e, s.context, s.fx, *candidate);
  if (!handed) return std::unexpected(handed.error());
  // After a hand-off the person has a new behaviour, so the cue of the old one must not be
  // advanced.
  if (*handed) return TaskStepTransition::Republished;
  return t86_attract_cue(s);
}

// The threat search of a person that runs away when it finds one.
T86Step t86_run_away_acquiring(Type86StepScope& s) {
  // Looks for a threat within the task's radius and starts the flight in the same step when one is
  // found. Without an acquisition task the person only keeps moving.
  entity::Entity& e = s.person;
  const auto acquisition_id = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!acquisition_id) return TaskStepTransition::Continue;
  const ActorTaskRuntime* held = e.actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
  if (held == nullptr || held->get_if<Family::TargetAcquisition>() == nullptr) return t86_refuse("acquisition task");
  if (!t86_visitable(e, ActorTaskSlot::Secondary)) return t86_refuse("acquisition wrapper");
  const auto query = e.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Secondary, *acquisition_id, [&](ActorTaskRuntime& st) {
        TargetAcquisitionTaskState& a = *st.get_if<Family::TargetAcquisition>();
        // The override is applied on each visit and the result stays in the task: all ones clears
        // the filter, zero keeps the stored one, and another value replaces it.
        if (a.constructor_filter_override_raw == 0xFFFF'FFFFu) {
          a.filter = 0;
        } else if (a.constructor_filter_override_raw != 0) {
          a.filter = a.constructor_filter_override_raw;
        }
        // Radius and filter are copied out so that the search can run after the callback has
        // returned.
        return std::pair{a.radius, a.filter};
      });
  if (!query) return t86_refuse("acquisition wrapper");
  const auto picked = search_attack::select_search_attack_target_in_store(s.store, e, query->first, query->second);
  // The visit is finished before the hand-off, which clears the Secondary slot this task sits in.
  // It is also finished when the selection failed.
  const bool alive = e.actor_tasks.finish_exact_visit(*acquisition_id);
  if (!picked) return t86_refuse("acquisition selection");
  // An empty radius is the normal quiet result. A missing target for another reason is refused
  // below and not taken for an empty search.
  if (picked->nothing_within_radius && !picked->target) return TaskStepTransition::Continue;
  if (!picked->target) return t86_refuse("acquisition selection");
  // If the acquisition task did not survive its visit, the threat found is dropped and no flight
  // starts.
  if (!alive) return TaskStepTransition::Continue;
  if (auto fled = fleeing_handoff(e, picked->target->id, s.context.metadata, s.fx.random); !fled) {
    return std::unexpected(fled.error());
  }
  return TaskStepTransition::Republished;
}

// One movement step shared by three kinds: the exploding person only moves, while the two
// acquiring kinds go on to their search. The kind also picks the animation policy given to the
// mover.
T86Step t86_shared_retarget(Type86StepScope& s, ActorTaskRuntime& state) {
  SharedRetargetTaskState& r = t86_state_of<Family::SharedRetarget>(state);
  // The clock advances first, so the lifetime test below already counts this step.
  actor_task_owner::advance_task_clock(r.elapsed_ms, s.context.step_micros);
  r.private_state.target_position_raw = retarget_target(t86_position(s.person), r.private_state.target_position_raw, s.fx.random);
  const MoverPolicy policy = s.kind == TaskKind::AttractAcquiring ? MoverPolicy::Attention
                             : s.kind == TaskKind::Exploding      ? MoverPolicy::Exploding
                                                                  : MoverPolicy::Plain;
  // No tracked target is passed; the mover is given just the position chosen above.
  const auto finished = run_mover(s.person, s.context, r.private_state, std::nullopt, policy, s.fx.random);
  if (!finished) return std::unexpected(finished.error());
  if (*finished || r.lifetime_ms < r.elapsed_ms) return TaskStepTransition::Finished;
  // The searches come after the last use of `r`, since a hand-off inside them can replace the
  // Primary task this state belongs to. They are skipped once the task has finished.
  if (s.kind == TaskKind::AttractAcquiring) return t86_attract_acquiring(s);
  if (s.kind == TaskKind::RunAwayAcquiring) return t86_run_away_acquiring(s);
  return TaskStepTransition::Continue;
}

// Wanders around the birth position, which is therefore required; a person without one is refused
// before a draw is made.
T86Step t86_wander(Type86StepScope& s, ActorTaskRuntime& state) {
  OrdinaryType9WanderTaskState& w = t86_state_of<Family::OrdinaryType9Wander>(state);
  actor_task_owner::advance_task_clock(w.lifetime.elapsed_ms, s.context.step_micros);
  if (!s.person.birth_position) return t86_refuse("Wander anchor");
  const entity::RawPosition& a = *s.person.birth_position;
  // The first and third coordinates are narrowed to 16 bits to match the position words of the
  // mover.
  const RawPositionWords anchor{static_cast<std::int16_t>(a.x), a.y, static_cast<std::int16_t>(a.z)};
  w.private_state.target_position_raw = wander_target(anchor, w.private_state.target_position_raw, s.fx.random);
  const auto finished = run_mover(s.person, s.context, w.private_state, std::nullopt, MoverPolicy::Plain, s.fx.random);
  if (!finished) return std::unexpected(finished.error());
  return wander_transition(*finished, w.lifetime.elapsed_ms);
}

// Shared by the job route and the attention route; `refused` is the text that tells them apart.
// The route ends when its target is gone, dying or out of guard range, when its lifetime expires,
// or when the mover reports an end.
T86Step t86_target_route(Type86StepScope& s, SharedTargetRouteTaskState& route, std::string_view refused) {
  actor_task_owner::advance_task_clock(route.elapsed_ms, s.context.step_micros);
  // Expiry is noted here but acted on at the end, so the step in which the route expires still
  // moves the person.
  const bool expired = route.lifetime.expired_at(route.elapsed_ms);
  if (!t86_target_usable(s.target, route.private_state.tracked_entity_handle)) return TaskStepTransition::Finished;
  // The known mask is read before the value: an unknown dying bit is refused, and is not taken for
  // a living target.
  if ((s.target->state.known_mask & T86_DYING_BIT) == 0) return t86_refuse(refused);
  if ((s.target->state.value & T86_DYING_BIT) != 0) return TaskStepTransition::Finished;
  // Measured from the positions before the mover runs. A guard range of 0 makes this false at
  // every distance.
  const bool away = !t86_within(t86_guard_range(s.context.metadata), t86_position(s.person), s.target->position_raw);
  const auto finished = run_mover(s.person, s.context, route.private_state, s.target, MoverPolicy::Plain, s.fx.random);
  if (!finished) return std::unexpected(finished.error());
  return away || expired || *finished ? TaskStepTransition::Finished : TaskStepTransition::Continue;
}

// Flees while the threat is within guard range and finishes once it is outside. In contrast to a
// target route, an unknown dying bit simply ends the flight here and is not refused.
T86Step t86_fleeing(Type86StepScope& s, ActorTaskRuntime& state) {
  RunAwayTaskState& flight = t86_state_of<Family::RunAway>(state);
  actor_task_owner::advance_task_clock(flight.lifetime.elapsed_ms, s.context.step_micros);
  const std::optional<TrackedTarget>& threat = s.target;
  if (!t86_target_usable(threat, flight.private_state.tracked_entity_handle) ||
      (threat->state.known_mask & T86_DYING_BIT) == 0 || (threat->state.value & T86_DYING_BIT) != 0) {
    return TaskStepTransition::Finished;
  }
  const RawPositionWords p = t86_position(s.person);
  const RawPositionWords& q = threat->position_raw;
  if (!t86_within(t86_guard_range(s.context.metadata), p, q)) {
    // The person makes one last move on its stored route, and the flight finishes whatever that
    // move returned, unless it was blocked.
    const auto moved = run_runaway_fleeing(s.person, s.context, threat, s.fx.random, flight.private_state);
    if (!moved) return std::unexpected(moved.error());
    return TaskStepTransition::Finished;
  }
  // In reach: away from the threat, toward the mirror point for this frame only.
  WanderNearPrivateState working = flight.private_state;
  // The handle is cleared in the copy only, so that this frame steers by the mirror point and not
  // by the threat's handle.
  working.tracked_entity_handle = 0;
  // The mirror point is 2p - q on each axis: a person at 100 with the threat at 40 heads for 160.
  // It wraps at 16 bits, so 30000 and 20000 give 40000, stored as -25536.
  for (std::size_t i = 0; i < 3; ++i) {
    working.target_position_raw[i] = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(2u * static_cast<std::uint16_t>(p[i]) - static_cast<std::uint16_t>(q[i])));
  }
  const auto moved = run_runaway_fleeing(s.person, s.context, threat, s.fx.random, working);
  // The handle and target position are restored before the copy is written back, while the route's
  // other fields keep what the mover made of them. Without the handle, the next step would find no
  // threat and end the flight. The write-back comes before the error check, so it happens for a
  // blocked move too.
  working.tracked_entity_handle = flight.private_state.tracked_entity_handle;
  working.target_position_raw = flight.private_state.target_position_raw;
  flight.private_state = working;
  if (!moved) return std::unexpected(moved.error());
  return flight_transition(*moved, flight.lifetime.elapsed_ms);
}

// A carried person has no route and no clock here: just its animation advances, and the velocity
// is zeroed when that call returns true. It does not finish by itself.
T86Step t86_carried(Type86StepScope& s) {
  actor_animation::ActorAnimationController* animation = person_sub_i(s.person);
  if (animation == nullptr) return t86_refuse("carrying Sub-I");
  const std::uint16_t yaw = hover::saturating_heading_word_from_radians(s.person.heading);
  if (animation->advance(s.context.step_micros, yaw, animation->linked_handle.has_value())) {
    entity::set_velocity_raw(s.person, {0, 0, 0});
  }
  return TaskStepTransition::Continue;
}

// The kind comes from the owner's graph and the state from the task slot. A handler that finds
// another family in the state stops the program.
T86Step t86_kind_step(Type86StepScope& s, ActorTaskRuntime& state) {
  switch (s.kind) {
    case TaskKind::AttractAcquiring:
    case TaskKind::RunAwayAcquiring:
    case TaskKind::Exploding: return t86_shared_retarget(s, state);
    case TaskKind::Wander: return t86_wander(s, state);
    case TaskKind::GoToJob: return t86_target_route(s, t86_state_of<Family::GoToJob>(state).shared_target_route, "Go-To-Job target");
    case TaskKind::AttractTarget:
      return t86_target_route(s, t86_state_of<Family::AttractAttentionTargetRoute>(state), "target-route target");
    case TaskKind::RunAwayFleeing: return t86_fleeing(s, state);
    case TaskKind::Carried:
      // No handler reads the state of a carried person, so the family is checked here instead.
      if (state.family() != Family::None) qel_core::fatal_stop("a carried person's Primary task holds no state");
      return t86_carried(s);
  }
  qel_core::fatal_stop("internal error: entered unreachable code");
}

// The end of an exploding person: its terminal behaviour, its tasks retired,
// and its removal queued.
std::expected<PersonStepEnd, Type86Block> t86_exploding_terminal(entity::EntityManager& store, entity::Entity& e,
                                                                  const entity_behavior::BehaviorContextRuntime& graph) {
  // Built before anything changes, so a refusal here leaves the person as it was.
  auto terminal = main_base_type9_abort::exploding_person_terminal_context(graph);
  if (!terminal) return t86_refuse("class14 terminal style");
  e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*terminal));
  actor_animation::ActorAnimationController* animation = person_sub_i(e);
  if (animation == nullptr) return t86_refuse("Sub-I");
  // Runs after the Primary visit has been finished, so the Primary slot can be cleared as well. A
  // cue among the retired tasks unlinks the animation on its way out.
  for (const ActorTaskSlot slot : {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary, ActorTaskSlot::Primary}) {
    e.actor_tasks.clear_slot_with_retirement(slot, Type86CueUnlink{animation});
  }
  const std::uint32_t known = e.state_flags.known_mask;
  // The three terminal bits are cleared, bit 20 is set, and value bits not marked as known are
  // dropped. For example, value and mask both 0x60000 become value 0x100000 and mask 0x160000.
  e.state_flags.value = (((e.state_flags.value & ~T86_TERMINAL_BITS) | (1u << 20)) & (known | T86_TERMINAL_BITS));
  e.state_flags.known_mask = known | T86_TERMINAL_BITS;
  // The removal is queued by id and not carried out on the spot.
  store.queue_actor_deferred_destroy(e.id);
  return PersonStepEnd::Destroyed;
}

}  // namespace

// Returns a copy, so later changes to the entity do not show in it. Handle 0 and an entity no
// longer in the store both give none; one that is present but not live is still returned, and
// callers test its live word.
std::optional<TrackedTarget> tracked_target(const entity::EntityManager& store, std::uint32_t handle) {
  if (handle == 0) return std::nullopt;
  const entity::Entity* e = store.find_entity(handle);
  if (e == nullptr) return std::nullopt;
  const hover::RawVelocity v = entity::raw_velocity(*e);
  return TrackedTarget{t86_position(*e), {v[0], v[1], v[2]}, e->live, e->state_flags};
}

// Runs the common mover for one frame. It returns false when the person moved and true when the
// mover ended without a move, in which case nothing is written back. The refusals before the frame
// state is built also leave the person untouched.
std::expected<bool, Type86Block> run_mover(entity::Entity& e, const TaskStepContext& context,
                                           WanderNearPrivateState& route, const std::optional<TrackedTarget>& target,
                                           MoverPolicy policy, qel_formats::world_random::WorldRandom& random) {
  const auto topology = abdi::ActorAbdiTopology::from_metadata(e.entity_type, context.metadata, context.rows);
  if (!topology) return t86_refuse("ABDI topology");
  entity::SubAPropulsionRuntime* sub_a = person_sub_a(e);
  if (sub_a == nullptr) return t86_refuse("Sub-A");
  actor_animation::ActorAnimationController* animation = person_sub_i(e);
  if (animation == nullptr) return t86_refuse("Sub-I");
  if (!e.body_basis) return t86_refuse("body basis");
  if (!e.type86_sub_d_frame_owner) return t86_refuse("Sub-D owner");
  if (!e.type86_sub_d_runtime || !e.type86_sub_d_runtime->live()) return t86_refuse("Sub-D runtime");

  // The mover works on copies gathered here. They are copied back field by field after a
  // successful move.
  abdi::ActorAbdiFrameState state;
  const std::int32_t* speed = sub_a->target_speed_raw.known_value();
  // An unknown target speed is passed with its own status and a filler of 0, so the mover can tell
  // it from a real speed of 0.
  state.sub_a_runtime = {speed != nullptr ? prelude::sub_a_state::RESOLVED : prelude::sub_a_state::TARGET_SPEED_UNRESOLVED,
                         speed != nullptr ? *speed : 0, static_cast<std::int32_t>(sub_a->direction_multiplier),
                         sub_a->drive_scale_percent};
  state.actor_animation = *animation;
  state.sub_d_frame_owner = *e.type86_sub_d_frame_owner;
  state.sub_d_runtime = {static_cast<std::int32_t>(e.type86_sub_d_runtime->word),
                         static_cast<std::int16_t>(e.type86_sub_d_runtime->half)};
  const hover::RawVelocity velocity = entity::raw_velocity(e);
  // Without a target, the lookup is marked as not made. Position, heading and velocity are taken
  // as they stand before the move.
  const abdi::ActorAbdiFrameInput input{
      .lookup = target ? prelude::CommonMoverTrackedTargetLookup::found(target->state, target->position_raw,
                                                                        target->velocity_raw)
                       : prelude::CommonMoverTrackedTargetLookup::not_looked_up(),
      .target = route,
      .topology = *topology,
      .terrain = context.terrain,
      .position_raw = t86_position(e),
      .heading_raw = hover::saturating_heading_word_from_radians(e.heading),
      .velocity_raw = velocity,
      .drive_axis_q31 = e.body_basis->forward,
      .lateral_axis_q31 = e.body_basis->lateral,
      .elapsed_micros = context.step_micros,
      .restricted_dispatch = context.quiet};
  // The generator goes in by reference, so draws made by the mover advance the sequence used by
  // the rest of the step.
  const abdi::ActorAbdiFrameOutcome outcome = abdi::advance_actor_abdi_common_mover_with_animation_policy(
      state, input, t86_abdi_policy(policy), prelude::TargetPreludeRandom::reference(random));
  if (const auto* blocked = std::get_if<abdi::abdi_outcome::Blocked>(&outcome)) return std::unexpected(Type86Block{*blocked});
  const auto* moved = std::get_if<abdi::abdi_outcome::Moved>(&outcome);
  if (moved == nullptr) return true;
  // Bit 0 of the presence word is set and its other bits are kept, while both words are replaced
  // by the mover's results.
  e.type86_sub_d_runtime = Type86SubDRuntime{e.type86_sub_d_runtime->presence | 1u,
                                             static_cast<std::uint32_t>(state.sub_d_runtime.yaw_rate_raw),
                                             static_cast<std::uint16_t>(state.sub_d_runtime.last_yaw_step_raw)};
  e.type86_sub_d_frame_owner = state.sub_d_frame_owner;
  sub_a->target_speed_raw = RetailRuntimeValue<std::int32_t>::known(state.sub_a_runtime.target_speed_raw);
  *animation = state.actor_animation;
  // Heading and velocity are the motion results written here; the entity's position is not changed
  // by this function.
  e.heading = hover::radians_from_heading_word(moved->heading_raw);
  entity::set_velocity_raw(e, moved->velocity_raw);
  // The caller's route is updated in place, which is how a handler's stored task state carries
  // over to the next frame.
  route = moved->target;
  return false;
}

// Switches the person to the fleeing style with `threat` as its target. The context is replaced
// first, then the Secondary and Tertiary tasks are retired, and last the flight takes the Primary
// slot.
std::expected<void, Type86Block> fleeing_handoff(entity::Entity& e, std::uint32_t threat,
                                                 const entity::EntityTypeRuntimeMetadata& metadata,
                                                 qel_formats::world_random::WorldRandom& random) {
  const auto* held = e.behavior_context.known_value();
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(T86_RUN_AWAY_CLASS);
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(T86_RUN_AWAY_CLASS, 1);
  // The old context is needed here as well, because its choice list and auxiliary word are carried
  // into the new one.
  if (held == nullptr || !held->has_value() || program == nullptr || style == nullptr) return t86_refuse("fleeing context");
  auto fleeing_context = entity_behavior::BehaviorContextRuntime::named_audited(
      *program, 1, (*held)->choice_list_source, RetailRuntimeValue<std::optional<std::uint32_t>>::known(threat),
      (*held)->auxiliary_word_at_0x0c, *style);
  if (!fleeing_context) return t86_refuse("fleeing context");
  e.behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*fleeing_context));
  const RawPositionWords position = t86_position(e);
  const entity::EntityTypeRuntimeMetadata& m = metadata;
  entity::SubAPropulsionRuntime* sub_a = person_sub_a(e);
  if (sub_a == nullptr) return t86_refuse("Sub-A");
  actor_animation::ActorAnimationController* animation = person_sub_i(e);
  if (animation == nullptr) return t86_refuse("Sub-I");
  // The acquisition task and a possible cue belong to the behaviour being left, and a retired cue
  // unlinks the animation.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, Type86CueUnlink{animation});
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, Type86CueUnlink{animation});
  const auto* descriptor = m.propulsion.known_value();
  if (descriptor == nullptr || !descriptor->has_value() || !abdi::ActorAbdiTopology::from_metadata(e.entity_type, m)) {
    return t86_refuse("fleeing setup");
  }
  (void)random.next();
  // The draw above is discarded but still advances the shared generator; removing it would shift
  // the draws that follow. The speed is five thirds of the base, multiplied before the integer
  // division: a base of 250 gives 1250 / 3 = 416.
  sub_a->target_speed_raw =
      RetailRuntimeValue<std::int32_t>::known(std::int32_t{(**descriptor).target_speed_base_raw} * 5 / 3);
  sub_a->direction_multiplier = 1.0f;
  RunAwayTaskState flight;
  // The flight starts with the person's own position as its target. While the threat is in reach,
  // t86_fleeing works out the mirror point afresh each frame, so the stored position is used only
  // once the threat is out of range.
  flight.private_state.target_position_raw = position;
  flight.private_state.tracked_entity_handle = threat;
  flight.private_state.direction = 1;
  flight.private_state.reversal_timer_ms = 0;
  flight.lifetime.elapsed_ms = 0;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<Family::RunAway>(std::move(flight)),
                                                 Type86CueUnlink{animation});
  return {};
}

// Inverts the meaning of run_mover: true here means that the person moved, which is the form
// t86_fleeing passes on to flight_transition.
std::expected<bool, Type86Block> run_runaway_fleeing(entity::Entity& e, const TaskStepContext& context,
                                                     const std::optional<TrackedTarget>& threat,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     WanderNearPrivateState& route) {
  const auto finished = run_mover(e, context, route, threat, MoverPolicy::Plain, random);
  if (!finished) return std::unexpected(finished.error());
  return !*finished;
}

// Returns true when the person was handed over to a candidate and false when there was no search
// or no one was found. The caller must have opened the visit of `candidate`, which is finished
// here.
std::expected<bool, Type86Block> run_candidate(bool search, const guard_location_owner::acquisition::GuardLocationEntityRef& self,
                                               const entity::EntityManager& records, entity::Entity& person,
                                               const TaskStepContext& context, world_fx::WorldFx& world_fx,
                                               actor_task_owner::ActorTaskId candidate) {
  std::expected<bool, Type86Block> handed = false;
  const auto* axis = person.actor_common_axis.known_value();
  // Without a known axis there is no search, and the result stays false.
  if (search && axis != nullptr) {
    // The word read here is the one the caller may have just overwritten, so this query must be
    // built after the visit's callback. `self` still describes the person as the step found it.
    const acquisition::GuardLocationSearchContext query{static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
                                                        axis->raw_word_at_0x04};
    const auto found = acquisition::select_guard_location_candidate_in_store(records, self, query,
                                                                             acquisition::GuardLocationStoreWalk::Every);
    if (!found) {
      handed = t86_refuse("candidate selection");
    } else if (found->has_value()) {
      auto done = t86_attract_handoff(person, context, world_fx, **found);
      handed = done ? std::expected<bool, Type86Block>(true) : std::unexpected(done.error());
    }
  }
  (void)person.actor_tasks.finish_exact_visit(candidate);
  // The visit has been finished on each path to this point, including no search, a failed
  // selection and a blocked hand-off.
  return handed;
}

// Runs the Primary task once and maps its transition to a step end. Continue and Republished pass
// straight through, while Finished goes on to the attached test and the choice between destroying
// and reselecting.
std::expected<PersonStepEnd, Type86Block> run_person_step(entity::EntityManager& store, std::uint32_t entity_id,
                                                          const PersonStepGraph& graph, const TaskStepContext& context,
                                                          world_fx::WorldFx& fx) {
  entity::Entity* found = store.find_entity(entity_id);
  if (found == nullptr) return t86_refuse("entity");
  entity::Entity& e = *found;
  // The tracked entity and the person as the step finds them.
  const std::optional<TrackedTarget> target =
      tracked_target(store, t86_tracked_handle(e.actor_tasks.state_in_slot(ActorTaskSlot::Primary)));
  // Captured before the visit, so the search made after the mover still uses the person's state
  // from the start of the step.
  const acquisition::GuardLocationEntityRef self = acquisition::guard_location_entity_ref(e);
  const TaskKind kind = graph.kind;
  const ActorTaskId primary = graph.task_id;
  // The task id in the graph must still be the one in the Primary slot. An owner left over from an
  // earlier task is refused here and does not run the new one.
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != primary || !t86_visitable(e, ActorTaskSlot::Primary)) {
    return t86_refuse(t86_wrapper_text(kind));
  }
  Type86StepScope scope{store, e, context, fx, kind, target, self};
  auto ran = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, primary,
                                                  [&](ActorTaskRuntime& state) { return t86_kind_step(scope, state); });
  (void)e.actor_tasks.finish_exact_visit(primary);
  // Two layers of result: an empty outer one means the visit did not happen, and an error in the
  // inner one is a refusal from the handler. The visit is finished before either is looked at.
  if (!ran) return t86_refuse(t86_wrapper_text(kind));
  if (!*ran) return std::unexpected(ran->error());

  switch (**ran) {
    case TaskStepTransition::Continue: return PersonStepEnd::Continue;
    case TaskStepTransition::Republished: return PersonStepEnd::Republished;
    case TaskStepTransition::Finished: break;
  }
  // Reached only by a finished task. The attached bit must be known before its value can be used.
  if ((e.state_flags.known_mask & T86_ATTACHED_BIT) == 0) return t86_refuse("owner suppression");
  // An attached person stays as it is, so this test comes before the exploding end and holds that
  // back too.
  if ((e.state_flags.value & T86_ATTACHED_BIT) != 0) return PersonStepEnd::Continue;
  if (kind == TaskKind::Exploding) return t86_exploding_terminal(store, e, graph.context);
  return PersonStepEnd::Reselect;
}

// Runs the step for an owner and passes its result to apply_person_step_end, along with two
// callbacks: one that reads a new owner from the person's published graph and one that selects its
// next behaviour.
std::expected<TaskVisitOutcome, Type86Block> run_task(entity::EntityManager& store, Type86Owner& owner,
                                                      const TaskStepContext& context, world_fx::WorldFx& fx) {
  // The graph is taken from the owner, so the step checks the person against what the owner last
  // recorded.
  const auto ended = run_person_step(store, owner.entity_id, {owner.graph.context, owner.graph.task_id, owner.graph.kind},
                                     context, fx);
  return apply_person_step_end(
      store, owner, ended, [](const entity::Entity& e) { return adopt_published(e); },
      [](entity::EntityManager& s, std::uint32_t id, world_fx::WorldFx& f) { return reselect(s, id, f); },
      "variant publication", fx);
}

}  // namespace qel_game::native_type86
