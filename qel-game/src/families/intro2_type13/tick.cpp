/*
 * Advances one type-13 gunner by a frame, taking its scheduler owner and returning an updated copy
 * with an outcome, or no owner when the gunner cannot be driven further. A masked flag word is
 * captured first, then a Traversal runs the Primary task, which moves the gunner and may lead to a
 * search, an aim and a C690 change of behaviour in the same frame. After a publication the owner's
 * graph is read back from the entity. A blocked transition leaves the owner pending for the next
 * tick, and a completed traversal ends by rebuilding the body basis.
 */
#include "qel_game/families/intro2_type13/tick.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Intro2Type13SchedulerProductionOutcome::Kind;
using Outcome = Intro2Type13SchedulerProductionOutcome;
using State = Intro2Type13SchedulerState;
using Graph = Type13PublishedGraph;
using qel_formats::world_random::WorldRandom;
namespace bc = entity_behavior::behavior_class;

// While this bit is set in the gunner's state flags, C690 transitions are suppressed; while it is
// unknown, they are blocked and tried again.
constexpr std::uint32_t HELD_BIT = 0x1000;
// Read from two different words: a chase target's state flags, and the gunner's own masked word
// when the body basis is due.
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t BASIS_BIT = 4;
// Compared with a strict greater-than, so a chase at exactly 5000 ms goes on and one at 5001 ms
// ends.
constexpr std::uint32_t CHASE_LIFETIME_MS = 5000;

Outcome outcome_of(Kind kind, std::uint32_t id, std::uint32_t reason = 0) {
  Outcome o;
  o.kind = kind;
  o.entity_id = id;
  o.reason = reason;
  return o;
}

// A result without an owner also ends the tick early: no basis is rebuilt and no aim gate is
// stored.
Type13SchedulerTickResult dropped(std::uint32_t id, std::uint32_t reason) {
  return {std::nullopt, outcome_of(Kind::Dropped, id, reason)};
}

Type13SchedulerTickResult kept(const Intro2Type13SchedulerOwner& owner, Outcome outcome) {
  return {owner, std::move(outcome)};
}

// Clears what a pending or parked owner had saved, so that a later tick cannot resume from it. The
// aim gate and the masked word are carried over from the old owner.
Intro2Type13SchedulerOwner published_owner(const Intro2Type13SchedulerOwner& from, Graph graph) {
  Intro2Type13SchedulerOwner o = from;
  o.state = State::Published;
  o.graph = graph;
  o.pending.reset();
  o.receipt_task.reset();
  o.receipt_state.reset();
  o.receipt_context.reset();
  return o;
}

const entity_collision_state::EntityTypeRuntimeMetadata* metadata_of(const entity::EntityManager& m) {
  return type13_metadata(m.type_metadata);
}

// The bits a style takes out of the effective flags before they become the masked word. No entry
// contains 0x4000 or 0x10, so those two pass through whatever the style.
std::optional<std::uint32_t> style_allowance(std::uint32_t style) {
  switch (style) {
    case AIMLESS_STYLE: return 0;
    case ACQUIRING_STYLE: return 0x21080;
    case PURSUING_STYLE: return 0x80;
    default: return std::nullopt;
  }
}

// The acquisition of an acquiring gunner: the shared search with its
// hand-off; the pursuit it publishes is the gunner's pursuing graph.
struct Acquisition {
  // When set, the caller gives up the owner with refusal_reason and the remaining fields mean
  // nothing.
  bool refused = false;
  std::uint32_t refusal_reason = 0;
  bool found = false;
  bool same_pass_aim = false;
  bool blocked = false;
};

// The search as the traversal reads it: a refusal drops the owner (reason 1
// when the gunner no longer holds its acquiring graph).
Acquisition acquire(entity::EntityManager& manager, std::uint32_t id, world_fx::WorldFx& fx) {
  const auto acquired = apply_type13_published_class7_acquisition_live(manager, id, fx);
  // Only rejection code 2, the graph not held, maps to reason 1; the other codes give reason 0.
  if (!acquired) return {.refused = true, .refusal_reason = acquired.error().code == 2 ? 1u : 0u};
  using AK = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  Acquisition a;
  if (acquired->kind == AK::Blocked) {
    a.blocked = true;
    return a;
  }
  // Both conditions are needed: an applied search may have ended without accepting a target. The
  // same-pass aim below also depends on this, so it cannot be asked for without a target.
  a.found = acquired->kind == AK::Applied &&
            acquired->result.kind == search_attack::TargetAcquisitionCallbackResult::Kind::TaggedTargetAccepted;
  a.same_pass_aim = a.found && acquired->same_pass_aim == search_attack_live::SEARCH_SAME_PASS_AIM;
  return a;
}

// Turns an aim that ended its task into the C690 reason to apply. An absent aim, or one that asks
// for no owner transition, gives none; any resolution other than an expired lifetime counts as
// tagged.
std::optional<std::uint32_t> aim_reason(const std::optional<Type13AimTickOutcome>& aim) {
  if (!aim || !aim->owner_transition()) return std::nullopt;
  return aim->resolution == Type13AimTickOutcome::Resolution::LifetimeExpired ? C690_AIM_LIFETIME : C690_AIM_TAGGED;
}

// Serves a single tick. It does not write to the owner it was given: each path returns a changed
// copy or none, so an early return leaves no half-updated owner behind.
class Traversal {
 public:
  Traversal(entity::EntityManager& m, const Intro2Type13SchedulerOwner& owner, const Type13TickInputs& in,
            std::uint32_t elapsed, WorldRandom& random)
      : m_(m), owner_(owner), in_(in), elapsed_(elapsed), random_(random), id_(owner.entity_id) {}

  Type13SchedulerTickResult run() {
    entity::Entity* e = m_.find_entity(id_);
    if (e == nullptr) return dropped(id_, 0);
    if (!authenticate_intro2_type13(*e)) return dropped(id_, 1);
    // Pending and parked owners leave here before any mover runs, so the Primary's clock stands
    // still while they wait. retry depends on that when it compares the saved clock with the
    // task's.
    switch (owner_.state) {
      case State::Published: break;
      case State::CallbackFailureParked: return parked(*e);
      case State::FinishBeforePlan:
      case State::FinishAtPublication:
      case State::PursuingBeforePlan:
      case State::PursuingAtPublication: return retry(*e);
    }
    if (owner_.graph == Graph::Class7Pursuing) return pursue(*e);
    return retarget(*e);
  }

 private:
  // Without a frame, the gate stored at the end of an earlier tick is used again.
  std::uint8_t aim_gate() const { return in_.frame != nullptr ? in_.frame->flag_byte : owner_.aim_gate; }

  Type13AimTickOutcome aim(std::uint8_t mode) {
    return tick_intro2_type13_aim(mode, m_, in_.effects, id_, elapsed_, metadata_of(m_), random_);
  }

  // The traversal's Primary visit of the aimless and acquiring graphs.
  Type13SchedulerTickResult retarget(entity::Entity& e) {
    const bool acquiring = owner_.graph == Graph::B6c0;
    // The owner's idea of the graph must agree with the tasks the entity really holds; otherwise
    // the owner is stale and is dropped.
    if (acquiring ? !b6c0_graph_holds(e) : !aimless_graph_holds(e)) return dropped(id_, 1);
    // Missing flight or model records drop the owner here, whereas the pursuing visit keeps its
    // owner and reports a block for the same lack.
    if (!e.intro2_type13->sub_g || !e.intro2_type13->gkl) return dropped(id_, 2);
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* w = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
    // The family is checked here because the callback below uses the SharedRetarget state without
    // a null test. A task already in its callback must not be entered a second time.
    if (w == nullptr || !w->flags.alive || w->flags.in_callback || !w->state ||
        w->state->family() != ActorTaskRuntimeFamily::SharedRetarget) {
      return dropped(id_, 1);
    }
    // These starting values read as an ordinary unfinished frame: result 1, and a counter of 0
    // that is not above a lifetime of 0.
    std::expected<Type13MoverResult, Type13CommonMoverBlock> moved = Type13MoverResult{};
    std::uint32_t counter = 0, lifetime = 0;
    const Type13MoverInput input{in_.terrain, metadata_of(m_), elapsed_};
    e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* r = state.get_if<ActorTaskRuntimeFamily::SharedRetarget>();
      actor_task_owner::advance_task_clock(r->elapsed_ms, elapsed_);
      // Copied out of the task because the finish below replaces behaviour and a pending retry has
      // to compare these two numbers.
      counter = r->elapsed_ms;
      lifetime = r->lifetime_ms;
      // Staging comes before the mover because both work on the same private state, and the mover
      // steers by the target found there. They also share one random stream, so swapping them
      // would change which draws each one gets.
      shared_retarget_mover::stage_shared_retarget_callback(r->private_state, e.position_raw(), random_);
      moved = evaluate_type13_common_mover(e, input, r->private_state, {}, random_);
    });
    if (moved && moved->sound && in_.effects != nullptr) {
      in_.effects->queue_networked_positional_sound_raw_at_rate(moved->sound->sound_id, moved->sound->position_raw,
                                                                 moved->sound->rate_q16);
    }
    // Must precede the next test, since a failed move holds no result to read.
    if (!moved) return park_callback_failure(moved.error());
    // Either the mover's prelude ended the frame or the lifetime has passed. With a lifetime of
    // 1000, a counter of 1000 carries on and 1001 finishes.
    if (moved->result == 0 || counter > lifetime) return finish_intro2_type13_c690(C690_NONE, counter, lifetime);
    if (!acquiring) return kept(owner_, outcome_of(Kind::Class5AimlessVisit, id_));
    return acquire_and_aim(Kind::B6c0Visit, std::nullopt);
  }

  // The acquiring graph's search, its same-pass aim, and the graph it leaves in.
  Type13SchedulerTickResult acquire_and_aim(Kind kind, std::optional<Outcome> carried) {
    // A carried outcome keeps the C690 fields already recorded when the search follows a
    // transition in the same frame; only its kind is replaced.
    Outcome o = carried ? *carried : outcome_of(kind, id_);
    o.kind = kind;
    if (in_.effects == nullptr) return kept(owner_, o);
    const Acquisition a = acquire(m_, id_, *in_.effects);
    if (a.refused) return dropped(id_, a.refusal_reason);
    o.acquisition_ran = true;
    o.acquisition_found = a.found;
    // The outcome then says that the search ran and found nothing, and the owner stays as it was,
    // so the next tick starts from the same point.
    if (a.blocked) {
      o.kind = Kind::PrimaryBlocked;
      o.block_text = "Acquisition";
      return kept(owner_, o);
    }
    // The accepted target is aimed at in the frame that found it. If that aim already ends, the
    // gunner is treated as a pursuer, which requires a ChaseTarget Primary and an AimAndFire
    // Tertiary to be in place by now.
    if (a.same_pass_aim) {
      o.aim = aim(aim_gate());
      if (const auto reason = aim_reason(o.aim))
        return apply_intro2_type13_pursuing_c690(*reason, ActorTaskSlot::Tertiary, o);
    }
    // Both graphs are valid here: B6c0 when no target was taken, Class7Pursuing after the
    // hand-off.
    return regraph(o, {Graph::B6c0, Graph::Class7Pursuing});
  }

  // The gunner's graph after a publication: the first of `allowed` it holds.
  Type13SchedulerTickResult regraph(Outcome o, std::initializer_list<Graph> allowed) {
    // The entity is looked up again and its graph derived from its tasks, so the owner follows
    // what was really published and not what was expected.
    const entity::Entity* e = m_.find_entity(id_);
    const auto graph = e != nullptr ? current_graph(*e) : std::nullopt;
    if (!graph || std::find(allowed.begin(), allowed.end(), *graph) == allowed.end()) {
      // The copy keeps the aim and C690 records, so a dropped owner still reports what happened
      // earlier in the frame.
      Outcome d = o;
      d.kind = Kind::Dropped;
      d.reason = 1;
      return {std::nullopt, d};
    }
    return {published_owner(owner_, *graph), o};
  }

  // The pursuing graph's chase visit, then its aim.
  Type13SchedulerTickResult pursue(entity::Entity& e) {
    if (!pursuing_graph_holds(e)) return dropped(id_, 1);
    // The three blocks of this visit (reason 2 for the axis, 3 for the target, 4 for the records)
    // all return before the task is visited. The chase clock does not advance, and the owner is
    // kept for another attempt.
    if (!e.actor_common_axis.is_known()) return kept(owner_, outcome_of(Kind::PursuingChaseBlocked, id_, 2));
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* held = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    const auto* chase = held != nullptr ? held->get_if<ActorTaskRuntimeFamily::ChaseTarget>() : nullptr;
    if (!primary || chase == nullptr) return dropped(id_, 1);
    // The target is examined before the visit, and the chase decision and the mover both work from
    // this one reading.
    const Type13ChaseTargetState seen =
        type13_chase_target_runtime_state(m_.entities(), chase->private_state.tracked_entity_handle);
    if (seen.kind == Type13ChaseTargetState::Kind::Untrackable) {
      return kept(owner_, outcome_of(Kind::PursuingChaseBlocked, id_, 3));
    }
    if (!e.intro2_type13->sub_g || !e.intro2_type13->gkl) {
      return kept(owner_, outcome_of(Kind::PursuingChaseBlocked, id_, 4));
    }
    namespace tag = chase_target::target_tag;
    // A missing target keeps this GONE tag and the empty lookup below; an inactive one changes the
    // tag but leaves the lookup empty.
    std::uint64_t tagged = chase_target::tagged_target_position(tag::GONE);
    common_mover::target_prelude::CommonMoverTrackedTargetLookup lookup{};
    switch (seen.kind) {
      case Type13ChaseTargetState::Kind::Missing: break;
      case Type13ChaseTargetState::Kind::Inactive: tagged = chase_target::tagged_target_position(tag::STATELESS); break;
      case Type13ChaseTargetState::Kind::Untrackable: break;
      case Type13ChaseTargetState::Kind::Tracked: {
        const auto words = wander_near_location::unpack_position_words(seen.position_raw);
        // The dying bit is tested first. Flags of 0x4004 give DYING, 0 gives STATELESS and 0x0004
        // gives USABLE, the one tag here that is passed the target's position. A value of 0
        // reaches this point only with all its bits known, because a partly known 0 is
        // Untrackable.
        if ((seen.state_flags.value & DYING_BIT) != 0) {
          tagged = chase_target::tagged_target_position(tag::DYING);
        } else if (seen.state_flags.value == 0) {
          tagged = chase_target::tagged_target_position(tag::STATELESS);
        } else {
          tagged = chase_target::tagged_target_position(tag::USABLE, words);
        }
        const entity::Entity* t = m_.find_entity(chase->private_state.tracked_entity_handle);
        // Filled for dying and stateless targets too: the tag is for the chase decision, while the
        // mover receives the flags, position and velocity separately.
        lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(seen.state_flags, words,
                                                                                     entity::raw_velocity(*t));
        break;
      }
    }
    const auto* axis = e.actor_common_axis.known_value();
    std::uint32_t counter = 0;
    // The outer optional tells whether the callback ran at all; the inner expected holds either
    // the chase's decision or the mover's block.
    std::optional<std::expected<chase_target::ChaseTargetCallbackResult, Type13CommonMoverBlock>> decided;
    std::optional<sub_g_runtime::Type13SubGSound> sound;
    const Type13MoverInput input{in_.terrain, metadata_of(m_), elapsed_};
    e.actor_tasks.visit_exact_in_place_with(ActorTaskSlot::Primary, *primary, [&](ActorTaskRuntime& state) {
      auto* task = state.get_if<ActorTaskRuntimeFamily::ChaseTarget>();
      actor_task_owner::advance_task_clock(task->lifetime.elapsed_ms, elapsed_);
      counter = task->lifetime.elapsed_ms;
      const chase_target::ChaseTargetFrameInput frame{
          .task_id = *primary,
          .slot = ActorTaskSlot::Primary,
          .entity_id = id_,
          .chase_range_raw = static_cast<std::uint32_t>(axis->strict_axis_limit_raw),
          .elapsed_micros = elapsed_,
          .scheduler_mode = aim_gate(),
          .actor_position_raw = type13_raw_words(e),
          .proximity_controller_writes = 0,
      };
      // A reference, not a copy: the chase evaluation and the mover called from inside it work on
      // the task's own private state.
      auto& working = task->private_state;
      decided = chase_target::evaluate_chase_target_callback(
          working, frame, tagged, chase_target::ChaseTargetInstance::Intro2Type13,
          [&]() -> std::expected<chase_target::ChaseFrameEnd, Type13CommonMoverBlock> {
            // The chase evaluation is handed the mover as a function. The sound leaves through the
            // captured variable because the return value carries only how the frame ended.
            const auto moved = evaluate_type13_common_mover(e, input, working, lookup, random_);
            if (!moved) return std::unexpected(moved.error());
            sound = moved->sound;
            return moved->result == 1 ? chase_target::ChaseFrameEnd::Complete
                                      : chase_target::ChaseFrameEnd::EndedAtPrelude;
          },
          [] { return Type13CommonMoverBlock{3, 0}; });
    });
    // Queued before the decision is examined, so a frame that moved the gunner is heard even if
    // the chase ends in it. A failed move leaves the sound unset.
    if (sound && in_.effects != nullptr) {
      in_.effects->queue_networked_positional_sound_raw_at_rate(sound->sound_id, sound->position_raw, sound->rate_q16);
    }
    if (!decided) return dropped(id_, 1);
    if (!*decided) return park_callback_failure(decided->error());
    Outcome o = outcome_of(Kind::PursuingVisit, id_);
    // Tested before the lifetime, so a chase that is tagged in the same frame as it expires
    // reports the tag as its reason.
    if ((*decided)->tagged) {
      o.chase_tag = static_cast<std::uint32_t>(*(*decided)->tagged);
      return apply_intro2_type13_pursuing_c690(C690_CHASE_TAGGED, ActorTaskSlot::Primary, o);
    }
    if (counter > CHASE_LIFETIME_MS)
      return apply_intro2_type13_pursuing_c690(C690_CHASE_LIFETIME, ActorTaskSlot::Primary, o);
    // Reached only while the chase goes on. An aim that ends is charged to the Tertiary slot,
    // which decides the task recorded as the source.
    o.aim = aim(aim_gate());
    if (const auto reason = aim_reason(o.aim))
      return apply_intro2_type13_pursuing_c690(*reason, ActorTaskSlot::Tertiary, o);
    return regraph(o, {Graph::Class7Pursuing});
  }

  // The state-flag gate, the plan and the publication of a C690 transition.
  // Gives the class published, none when suppressed, or the block with its
  // pending kind.
  struct C690Step {
    // The blocked ends differ in what a retry repeats: before the plan, the flag gate and the draw
    // run again; at publication, the saved plan is used and only the publication is tried again.
    enum class End : std::uint8_t { Published, Suppressed, BlockedBeforePlan, BlockedAtPublication, Dropped };
    End end = End::Published;
    std::uint32_t published_class = 0;
    std::string text;
    Type13WeightedSelection plan{};
  };

  // Serves both the retarget finish and the pursuer's transitions. It changes neither owner nor
  // outcome; the callers turn its end into a pending state, a new graph or a drop.
  C690Step c690_step(Graph predecessor, const std::optional<Type13PendingC690>& pending) {
    C690Step s;
    entity::Entity* e = m_.find_entity(id_);
    if (e == nullptr) return C690Step{C690Step::End::Dropped, 0, {}, {}};
    const auto flags = e->state_flags;
    std::optional<Type13WeightedSelection> plan;
    if (pending && pending->planned_class) {
      // Rebuilds the selection from the saved class and sample. Drawing again would use up more of
      // the random stream and could pick another behaviour than the one already decided.
      plan = Type13WeightedSelection{entity_behavior::behavior_program(*pending->planned_class),
                                     *pending->planned_class == bc::SEARCH_AND_ATTACK_TARGET ? 1u : 0u,
                                     pending->planned_sample};
    } else {
      // An unknown bit is not read as clear: the transition waits until the flag is known. This
      // gate comes before the plan, so blocked and suppressed steps take no random draw for it.
      if ((flags.known_mask & HELD_BIT) == 0) {
        return C690Step{C690Step::End::BlockedBeforePlan, 0, "Plan(StateFlagsUnresolved)", {}};
      }
      if ((flags.value & HELD_BIT) != 0) return C690Step{C690Step::End::Suppressed, 0, {}, {}};
      const auto* metadata = metadata_of(m_);
      if (metadata == nullptr) return C690Step{C690Step::End::BlockedBeforePlan, 0, "MetadataUnavailable", {}};
      const std::uint32_t leaving = predecessor == Graph::Class5Aimless ? AIMLESS_STYLE
                                    : predecessor == Graph::B6c0        ? ACQUIRING_STYLE
                                                                        : PURSUING_STYLE;
      const Type13C690Plan drawn = plan_type13_variant0_c690(*e, metadata, leaving, random_);
      if (drawn.kind == Type13C690Plan::Kind::Refused) {
        return C690Step{C690Step::End::BlockedBeforePlan, 0, "Plan(" + drawn.refusal + ")", {}};
      }
      // The gate above has already let the transition through, so a plan without one is a
      // contradiction and stops the program.
      if (drawn.kind == Type13C690Plan::Kind::NoTransition) qel_core::fatal_stop("the outer state gate already admitted C690");
      plan = drawn.plan;
    }
    // Stored before publishing because the callers save its class and sample when the publication
    // fails.
    s.plan = *plan;
    const auto* metadata = metadata_of(m_);
    // A fresh plan passed this check above, but a replayed one did not, so metadata present when
    // the plan was made must still be there.
    if (metadata == nullptr) qel_core::fatal_stop("a planned publication retained Type-13 metadata");
    auto published = publish_type13_reselected_initial_behavior(*e, *metadata, *plan, random_);
    if (!published) {
      s.end = C690Step::End::BlockedAtPublication;
      s.text = "Publication(" + std::string(debug_name(published.error())) + ")";
      return s;
    }
    s.published_class = plan->program->class_id;
    return s;
  }


  // The new state selects the branch retry takes, and the saved record is what it checks the
  // gunner against. The block text goes into the outcome, not into the owner.
  Type13SchedulerTickResult pending_result(State state, Type13PendingC690 pending, Kind kind, Outcome o,
                                           const std::string& text) {
    Intro2Type13SchedulerOwner next = owner_;
    next.state = state;
    next.pending = std::move(pending);
    o.kind = kind;
    o.block_text = text;
    return {next, o};
  }

  // The retarget's C690 finish.
  Type13SchedulerTickResult finish_intro2_type13_c690(std::uint32_t reason, std::uint32_t counter,
                                                      std::uint32_t lifetime,
                                                      const std::optional<Type13PendingC690>& pending = std::nullopt) {
    // On a retry the graph comes from the saved record, so the plan is made for the style the
    // gunner was leaving when it was first blocked.
    const Graph predecessor = pending ? pending->graph : owner_.graph;
    Outcome o = outcome_of(Kind::C690Transition, id_);
    o.c690_reason = reason;
    o.c690_attempts = 1;
    const C690Step step = c690_step(predecessor, pending);
    Type13PendingC690 keep = pending.value_or(Type13PendingC690{});
    keep.graph = predecessor;
    keep.elapsed_micros = elapsed_;
    // Saved as proof for the retry: the same Primary must still show this clock and lifetime, or
    // the pending finish no longer applies.
    keep.retarget_elapsed_ms = counter;
    keep.retarget_lifetime_ms = lifetime;
    if (const entity::Entity* e = m_.find_entity(id_)) {
      if (const auto p = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary)) keep.primary_task = *p;
    }
    using End = C690Step::End;
    switch (step.end) {
      case End::Dropped: return dropped(id_, 0);
      case End::BlockedBeforePlan:
        return pending_result(State::FinishBeforePlan, keep, Kind::C690Blocked, o, step.text);
      case End::BlockedAtPublication:
        // With the class saved, the next attempt takes the replay path in c690_step and skips the
        // gate and the draw.
        keep.planned_class = step.plan.program->class_id;
        keep.planned_sample = step.plan.random_sample_low16;
        return pending_result(State::FinishAtPublication, keep, Kind::C690Blocked, o, step.text);
      // Suppression stops the change of behaviour but not the search: an acquiring gunner still
      // looks for a target in this frame, while an aimless one simply stays aimless.
      case End::Suppressed:
        o.c690_suppressed = true;
        if (predecessor == Graph::B6c0) return acquire_and_aim(Kind::C690Transition, o);
        return regraph(o, {Graph::Class5Aimless});
      case End::Published:
        o.published_class = step.published_class;
        // A newly published search runs at once instead of waiting a frame, and may go straight on
        // to a pursuit and an aim.
        if (step.published_class == bc::SEARCH_AND_ATTACK_TARGET) return acquire_and_aim(Kind::C690Transition, o);
        return regraph(o, {Graph::Class5Aimless});
    }
    return dropped(id_, 1);
  }

  // Where a pursuer's transition is reported: the chase's in its +00 field,
  // the aim's in +04 for a tagged target and in +00 otherwise; a suppressed
  // +04 whose aim was also due records the +00 transition of its lifetime.
  void record_attempt(Outcome& o, const Intro2Type13PursuingC690Attempt& attempt) const {
    if (attempt.request.source.slot == ActorTaskSlot::Primary) {
      o.post_chase_plus00_c690 = attempt;
      return;
    }
    if (attempt.request.reason != C690_AIM_LIFETIME) {
      o.post_aim_plus04_c690 = attempt;
      // One aim can be both tagged and out of time. When suppressed it fills both fields, the copy
      // differing only in its reason.
      if (attempt.suppressed && o.aim && o.aim->lifetime_due) {
        Intro2Type13PursuingC690Attempt due = attempt;
        due.request.reason = C690_AIM_LIFETIME;
        o.post_aim_plus00_c690 = due;
      }
      return;
    }
    o.post_aim_plus00_c690 = attempt;
  }

  // A pursuer's C690 transition for the task of `slot` that ended.
  Type13SchedulerTickResult apply_intro2_type13_pursuing_c690(
      std::uint32_t reason, ActorTaskSlot slot, Outcome o,
      const std::optional<Type13PendingC690>& pending = std::nullopt) {
    // Checks the tasks, runs the C690 step, records the attempt, then searches and aims as the
    // result allows. It can call itself once, when a chase transition leads to an aim that ends
    // too.
    const entity::Entity* e = m_.find_entity(id_);
    if (e == nullptr) return dropped(id_, 0);
    if (!authenticate_intro2_type13(*e)) return dropped(id_, 1);
    if (slot == ActorTaskSlot::Secondary) return dropped(id_, 1);
    Type13PendingC690 keep = pending.value_or(Type13PendingC690{});
    // A fresh transition must prove that its tasks are live, idle and of the expected family. A
    // retry skips this because retry has already matched them against the saved ids.
    if (!pending) {
      const auto p = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
      const auto* pw = p ? e->actor_tasks.wrappers().find(*p) : nullptr;
      if (pw == nullptr || !pw->flags.alive || pw->flags.in_callback || !pw->state ||
          pw->state->family() != ActorTaskRuntimeFamily::ChaseTarget) {
        return dropped(id_, 1);
      }
      keep.primary_task = *p;
      if (slot == ActorTaskSlot::Tertiary) {
        const auto t = e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
        const auto* tw = t ? e->actor_tasks.wrappers().find(*t) : nullptr;
        if (tw == nullptr || !tw->flags.alive || tw->flags.in_callback || !tw->state ||
            tw->state->family() != ActorTaskRuntimeFamily::AimAndFire) {
          return dropped(id_, 1);
        }
        keep.tertiary_task = *t;
      }
      keep.graph = Graph::Class7Pursuing;
      keep.elapsed_micros = elapsed_;
      keep.reason_tag = reason;
      keep.from_aim = slot == ActorTaskSlot::Tertiary;
    }
    o.c690_reason = reason;
    // Counted up, not set, because the outcome may already hold an attempt: a chase that publishes
    // a search whose same-pass aim ends as well gives 2.
    ++o.c690_attempts;
    const C690Step step = c690_step(Graph::Class7Pursuing, pending);
    using End = C690Step::End;
    switch (step.end) {
      case End::Dropped: return dropped(id_, 0);
      case End::BlockedBeforePlan:
        return pending_result(State::PursuingBeforePlan, keep, Kind::PursuingC690Blocked, o, step.text);
      case End::BlockedAtPublication:
        keep.planned_class = step.plan.program->class_id;
        keep.planned_sample = step.plan.random_sample_low16;
        return pending_result(State::PursuingAtPublication, keep, Kind::PursuingC690Blocked, o, step.text);
      case End::Suppressed: o.c690_suppressed = true; break;
      case End::Published: o.published_class = step.published_class; break;
    }
    o.kind = Kind::PursuingVisit;
    const bool from_aim = slot == ActorTaskSlot::Tertiary;
    // The task ids come from the record filled before publication, since publishing may have put
    // other tasks in the slots. A suppressed attempt carries published class 0.
    const Intro2Type13PursuingC690Attempt attempt{
        {reason, {slot, from_aim && keep.tertiary_task ? *keep.tertiary_task : keep.primary_task}},
        step.end == End::Suppressed,
        step.published_class};
    record_attempt(o, attempt);
    bool acquired = false;
    if (step.end == End::Published && step.published_class == bc::SEARCH_AND_ATTACK_TARGET && in_.effects != nullptr) {
      const Acquisition a = acquire(m_, id_, *in_.effects);
      if (a.refused) return dropped(id_, a.refusal_reason);
      o.acquisition_ran = true;
      o.acquisition_found = a.found;
      // Here it is the same-pass aim that counts, not merely a found target; a search without it
      // leads to no aim in this frame.
      acquired = a.same_pass_aim;
    }
    // At most one aim is made below. A suppressed transition that came from the aim makes none,
    // because that aim has already run in this frame.
    std::optional<Type13AimTickOutcome> aimed;
    if (acquired) {
      aimed = aim(aim_gate());
    } else if (step.end == End::Suppressed && slot == ActorTaskSlot::Primary) {
      // A suppressed pursuer still aims in this frame.
      aimed = aim(aim_gate());
    }
    if (aimed) o.aim = aimed;
    // Nesting is allowed only from the chase. The nested call passes the Tertiary slot and so
    // fails this test, which limits the chain to two transitions.
    if (slot == ActorTaskSlot::Primary && !keep.from_aim) {
      if (const auto nested = aim_reason(aimed)) {
        if (step.end == End::Suppressed) {
          // The aim's transition is suppressed as well, and does not nest again.
          ++o.c690_attempts;
          o.c690_suppressed = true;
          const auto aim_task = m_.find_entity(id_) != nullptr
                                    ? m_.find_entity(id_)->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)
                                    : std::nullopt;
          // Recorded directly, without another pass through c690_step, since the held flag has
          // just suppressed the first one. Task 0 stands for an empty Tertiary slot.
          record_attempt(o, {{*nested, {ActorTaskSlot::Tertiary, aim_task.value_or(0)}}, true, 0});
        } else {
          return apply_intro2_type13_pursuing_c690(*nested, ActorTaskSlot::Tertiary, o);
        }
      }
    }
    // The accepted graph depends on how the step ended: suppressed must still be pursuing, aimless
    // must be aimless, and a new search may remain acquiring or have become a pursuit again.
    if (step.end == End::Suppressed) return regraph(o, {Graph::Class7Pursuing});
    if (step.published_class == bc::MOVE_ABOUT_AIMLESSLY) return regraph(o, {Graph::Class5Aimless});
    return regraph(o, {Graph::B6c0, Graph::Class7Pursuing});
  }

  // A pending transition tried again, when the gunner still holds what it
  // started from.
  Type13SchedulerTickResult retry(const entity::Entity& e) {
    if (!owner_.pending) qel_core::fatal_stop("fresh continuation was bound above");
    const Type13PendingC690& p = *owner_.pending;
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* pw = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
    // A different Primary means that something else changed the gunner's behaviour meanwhile, so
    // the saved transition must not be applied to it.
    if (!primary || *primary != p.primary_task || pw == nullptr || !pw->flags.alive || pw->flags.in_callback) {
      return dropped(id_, 1);
    }
    // Compared only when the transition came from an aim; a chase saves no Tertiary id.
    if (p.tertiary_task && e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary) != p.tertiary_task) {
      return dropped(id_, 1);
    }
    if (owner_.state == State::FinishBeforePlan || owner_.state == State::FinishAtPublication) {
      const auto* s = pw->state ? pw->state->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
      // The task must not have run since the block. If 1001 of 1000 ms was saved and the task now
      // shows another clock or lifetime, the finish is given up.
      if (s == nullptr || s->elapsed_ms != p.retarget_elapsed_ms || s->lifetime_ms != p.retarget_lifetime_ms) {
        return dropped(id_, 1);
      }
      return finish_intro2_type13_c690(C690_NONE, p.retarget_elapsed_ms, p.retarget_lifetime_ms, p);
    }
    // Starts from a new outcome, so the attempt count begins at 1 again and an aim made before the
    // block is not reported twice.
    return apply_intro2_type13_pursuing_c690(p.reason_tag,
                                             p.from_aim ? ActorTaskSlot::Tertiary : ActorTaskSlot::Primary,
                                             outcome_of(Kind::PursuingVisit, id_), p);
  }

  // A blocked mover parks the owner with the Primary's receipt.
  Type13SchedulerTickResult park_callback_failure(const Type13CommonMoverBlock& block) {
    Outcome o = outcome_of(Kind::CallbackFailure, id_);
    o.mover_block = block;
    const entity::Entity* e = m_.find_entity(id_);
    const auto* context = e != nullptr ? e->behavior_context.known_value() : nullptr;
    const auto primary = e != nullptr ? e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) : std::nullopt;
    const auto* w = primary ? e->actor_tasks.wrappers().find(*primary) : nullptr;
    // Without a known context and a usable Primary no receipt can be made, so the owner is given
    // up. The outcome still says CallbackFailure and carries the mover's block, unlike an ordinary
    // drop.
    if (context == nullptr || !context->has_value() || w == nullptr || !w->flags.alive || w->flags.in_callback ||
        !w->state) {
      return {std::nullopt, o};
    }
    Intro2Type13SchedulerOwner next = owner_;
    next.state = State::CallbackFailureParked;
    next.receipt_task = *primary;
    // A full copy of the task's state, so that any later change to it can be noticed.
    next.receipt_state = *w->state;
    next.receipt_context = **context;
    return {next, o};
  }

  // Does not try the mover again. The owner stays parked while task id, task state and behaviour
  // context all equal the receipt; the first difference drops it with reason 1.
  Type13SchedulerTickResult parked(const entity::Entity& e) {
    const auto primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    const auto* w = primary ? e.actor_tasks.wrappers().find(*primary) : nullptr;
    const auto* context = e.behavior_context.known_value();
    const bool survives = primary == owner_.receipt_task && w != nullptr && w->flags.alive && !w->flags.in_callback &&
                          w->state == owner_.receipt_state && context != nullptr && context->has_value() &&
                          **context == owner_.receipt_context;
    if (!survives) return dropped(id_, 1);
    return kept(owner_, outcome_of(Kind::CallbackFailure, id_));
  }

  entity::EntityManager& m_;
  // Refers to the tick's working copy, which already holds the masked word of this frame and must
  // outlive this object.
  const Intro2Type13SchedulerOwner& owner_;
  const Type13TickInputs& in_;
  std::uint32_t elapsed_;
  WorldRandom& random_;
  std::uint32_t id_;
};

}  // namespace

// Rejection codes are 0 for no entity, 1 for another type and 2 for a gunner that does not hold
// its acquiring graph. All three are decided before the search is called, so a rejected gunner is
// left as it was.
std::expected<search_attack_live::SearchAttackLiveAcquisitionOutcome, Type13AcquisitionRejection>
apply_type13_published_class7_acquisition_live(entity::EntityManager& manager, std::uint32_t entity_id,
                                               world_fx::WorldFx& effects) {
  const entity::Entity* e = manager.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Type13AcquisitionRejection{0, 0});
  if (e->entity_type != TYPE13) return std::unexpected(Type13AcquisitionRejection{1, e->entity_type});
  if (!b6c0_graph_holds(*e)) return std::unexpected(Type13AcquisitionRejection{2, e->entity_type});
  return search_attack_live::apply_search_attack_acquisition_live(manager, entity_id, effects, true);
}

std::string_view debug_name(Kind kind) {
  constexpr std::string_view NAMES[] = {"B6c0Visit",        "Class5AimlessVisit", "PursuingVisit",
                                        "PursuingChaseBlocked", "PursuingC690Blocked", "PrimaryBlocked",
                                        "CallbackFailure",  "PostTaskBasisBlocked", "C690Transition",
                                        "C690Blocked",      "Dropped"};
  // The table starts at enumerator value 3, so 3 gives B6c0Visit and 13 gives Dropped. Values
  // outside 3 to 13 must not be passed, and a new kind needs its name at the matching place.
  return NAMES[static_cast<std::size_t>(kind) - 3];
}

// The answer tells how far the capture got: 0 flags unknown, 1 no active style, 2 a style without
// an allowance, 3 bit 0x10 set, 4 usable. The tick goes on only with 4.
Type13PostTaskBasisFrame Type13PostTaskBasisFrame::capture(const entity::Entity& e) {
  const std::uint32_t* word = e.effective_flags.known_value();
  if (word == nullptr) return {0, 0};
  const auto style = active_style(e);
  if (!style) return {1, 0};
  const auto allowance = style_allowance(*style);
  if (!allowance) return {2, 0};
  if ((*word & 0x10) != 0) return {3, *word & ~*allowance};
  // For flags of 0x1084, a pursuing gunner (allowance 0x80) keeps 0x1004 and an acquiring one
  // (0x21080) keeps 0x0004.
  return {4, *word & ~*allowance};
}

// Takes the first entity with the id, and a default state when there is none. Position and
// velocity are filled in only for Tracked.
Type13ChaseTargetState type13_chase_target_runtime_state(std::span<const entity::Entity> entities,
                                                         std::uint32_t target_id) {
  for (const entity::Entity& t : entities) {
    if (t.id != target_id) continue;
    if (t.live != 1) return {.kind = Type13ChaseTargetState::Kind::Inactive};
    const auto word = t.state_flags;
    // The flags must be known well enough to sort the target: bit 14 has to be known, and a value
    // of 0 counts as truly stateless only when the whole word is known. Mask 0x4000 with value 0
    // is refused, mask 0x4004 with value 4 is accepted.
    if ((word.known_mask & DYING_BIT) == 0 || (word.value == 0 && word.known_mask != 0xFFFFFFFFu)) {
      return {.kind = Type13ChaseTargetState::Kind::Untrackable};
    }
    return {Type13ChaseTargetState::Kind::Tracked, word, t.position_raw(), t.velocity_raw()};
  }
  return {};
}

// Decides whether the body basis may be rebuilt. Blocked, parked and dropped results do not
// qualify, nor does a visit whose aim was called but did not run; a visit without an aim does.
bool task_traversal_completed(const Type13SchedulerTickResult& r) {
  if (!r.owner || r.owner->state != State::Published) return false;
  const Outcome& o = r.outcome;
  switch (o.kind) {
    case Kind::Class5AimlessVisit: return true;
    case Kind::B6c0Visit:
    case Kind::PursuingVisit:
    case Kind::C690Transition: return !o.aim || o.aim->ran();
    default: return false;
  }
}

Type13SchedulerTickResult tick_intro2_type13_scheduler_owner_with_random(entity::EntityManager& manager,
                                                                         const Intro2Type13SchedulerOwner& owner,
                                                                         const Type13TickInputs& inputs,
                                                                         WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  Intro2Type13SchedulerOwner working = owner;
  // 1. The post-task basis capture of a published owner.
  if (owner.state == State::Published && !owner.captured_basis && inputs.frame != nullptr) {
    // Captured before the traversal, which may publish another style and so change the allowance.
    // An owner that was pending keeps its earlier capture and does not come here.
    const entity::Entity* e = manager.find_entity(id);
    if (e == nullptr) return dropped(id, 0);
    const Type13PostTaskBasisFrame basis = Type13PostTaskBasisFrame::capture(*e);
    // Returns the incoming owner before any task runs, so neither clocks nor aim gate move; the
    // answer, 0 to 3, becomes the reason.
    if (basis.answer != 4) return kept(owner, outcome_of(Kind::PostTaskBasisBlocked, id, basis.answer));
    working.masked_state_word = basis.masked_state_word;
  }
  // 2. The traversal.
  const std::uint32_t elapsed = inputs.frame != nullptr ? inputs.frame->elapsed_micros : 0;
  Type13SchedulerTickResult result = Traversal(manager, working, inputs, elapsed, random).run();
  if (!result.owner) return result;
  // 3. A completed traversal rebuilds the body basis, unless the masked word holds bit 14.
  if (result.owner->state == State::Published && task_traversal_completed(result)) {
    // Looked up again by id because the traversal may have changed the gunner; a completed one
    // must still have it.
    entity::Entity* e = manager.find_entity(id);
    if (e == nullptr) qel_core::fatal_stop("a completed Type-13 traversal retains its live owner");
    if ((working.masked_state_word & DYING_BIT) == 0) {
      // The attitude packs two 16-bit angles, low half first: 0x00020001 passes 1 and then 2.
      e->body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e->heading),
                                                          static_cast<std::uint16_t>(e->attitude),
                                                          static_cast<std::uint16_t>(e->attitude >> 16));
      // The old mask is needed after the new bit joins it: value bits that were not known before
      // are cleared, so they do not look meaningful. Mask and value 0x4000 both become 0x4004.
      const std::uint32_t old_mask = e->state_flags.known_mask;
      e->state_flags.known_mask |= BASIS_BIT;
      e->state_flags.value = (e->state_flags.value & old_mask) | BASIS_BIT;
    }
  }
  if (result.owner->state != State::Published) {
    // A pending or parked owner keeps this frame's word, so the tick that completes its transition
    // uses the word captured when it began. A published owner clears the mark and captures afresh
    // next time.
    result.owner->captured_basis = true;
    result.owner->masked_state_word = working.masked_state_word;
  } else {
    result.owner->captured_basis = false;
  }
  // 4. The aim gate from the frame.
  if (inputs.frame != nullptr) result.owner->aim_gate = inputs.frame->flag_byte;
  return result;
}

}  // namespace qel_game::intro2_type13
