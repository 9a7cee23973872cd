/*
 * Runs one scheduler tick of a type-43 or type-35 actor. The tick first checks that the owner
 * still matches its actor, then stores the scheduler's prefix plan, and then either waits, commits
 * motion alone or runs the full frame: Primary, Secondary, Tertiary, world step and motion. The
 * steps draw from one shared random stream, so their order decides the result. Every way out also
 * settles the next owner: a fresh one after a finished frame, a kept or blocked-prefix one after a
 * refusal, none when the owner no longer matches.
 */
#include "qel_game/families/native_type43/live.hpp"

#include <functional>
#include <variant>

#include "qel_game/families/common/chase_target/live_primary.hpp"
#include "qel_game/families/common/common_mover/frame_machine.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/families/native_type43/aim.hpp"
#include "qel_game/families/native_type43/search.hpp"
#include "qel_game/families/native_type43/world.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type43 {

namespace {

namespace fmach = common_mover::frame_machine;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using wander_near_location::WanderNearPrivateState;
using MK = Type43MoverBlock::Kind;

// Bits 31, 27, 25, 23, 19, 18, 17, 14 and 12. The tick refuses unless all of them are known, which
// is why bits 17 and 25 can later be read by value alone.
constexpr std::uint32_t FRAME_STATE_BITS = 0x8A8E5000;
constexpr std::uint32_t FULL_FRAME_BIT = 0x20000;    // state bit 17
constexpr std::uint32_t DETAILED_BIT = 0x2000000;    // state bit 25; clear: the low-rate steps
constexpr std::uint32_t RESELECT_HOLD_BIT = 0x1000;  // state bit 12

Type43MoverBlock mover_block(MK kind, std::string detail = {}) { return {kind, std::move(detail)}; }

// With duplicate ids the first entity in the span wins; null when none has the id.
Entity* first_with_id(std::span<Entity> entities, std::uint32_t id) {
  for (Entity& e : entities) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// The actor still is what the owner saw of it.
bool owner_matches(const EntityManager& manager, const Type43Owner& owner) {
  const Entity* e = manager.find_entity(owner.entity_id);
  if (e == nullptr || !allocation_authenticates(*e)) return false;
  const auto* context = e->behavior_context.known_value();
  // The whole context is compared by value, so any change to the active style or its data made
  // outside the owner's own ticks ends the match.
  if (context == nullptr || !context->has_value() || owner.behavior_context != **context) return false;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    // A task replaced, added or removed in any slot gives a different id here, and the owner no
    // longer stands for the actor.
    if (e->actor_tasks.task_in_slot(slot) != owner.task_slots[static_cast<std::size_t>(slot)]) return false;
  }
  return true;
}

// Pairs a refusal with the owner that survives it. Before the first change the old owner is kept
// with blocked_prefix false, so the next tick tries the frame again. After it, blocked_prefix is
// set and later ticks only report Pending.
Type43Tick blocked_tick(const EntityManager& manager, const Type43Owner& owner, Type43Block block,
                        bool prefix_committed) {
  Type43Owner kept = owner;
  if (prefix_committed) {
    // The actor has changed since the old owner recorded it, so the owner is adopted anew to
    // match. If that fails the old one is kept, and the next tick drops it if it no longer
    // matches.
    if (auto adopted = adopt_blocked_prefix(manager, owner.entity_id)) kept = *adopted;
  }
  kept.blocked_prefix = prefix_committed;
  Type43FrameOutcome outcome{Type43FrameOutcome::Kind::Blocked, owner.entity_id, false, 0, std::move(block),
                             prefix_committed};
  return {kept, std::move(outcome)};
}

// A finished frame can change what an owner records, so the old owner is never handed on. The
// result holds no owner if the actor no longer gives one.
Type43Tick ended_tick(const EntityManager& manager, std::uint32_t id, Type43FrameOutcome outcome) {
  return {fresh_owner(manager, id), std::move(outcome)};
}

// The full frame's steps after the mass: the Primary, the reselection, the
// acquisition, the aim and the world step.
std::expected<void, Type43Block> run_steps(EntityManager& manager, std::uint32_t id,
                                           const EntityTypeRuntimeMetadata& metadata, std::uint32_t step,
                                           const Type43TickContext& context) {
  world_fx::WorldFx& fx = context.world_fx;
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(Type43Block::allocation());
  // Taken before any step and used only by the world step at the end, so the steps in between do
  // not alter what it is given.
  auto flags = world::effective_flags(*e);
  if (!flags) return std::unexpected(flags.error());
  // Also fixed for the whole frame: the tasks run at the low rate exactly when the world step is
  // not detailed.
  const bool detailed = (e->state_flags.value & DETAILED_BIT) != 0;
  const bool low_rate = !detailed;

  // The Primary step.
  std::expected<bool, Type43Block> reselect = false;
  // Only a chase goes to the search code. Everything else, an empty slot included, goes to the
  // retarget tick, which answers false for an empty slot and refuses any other family.
  const auto* primary = e->actor_task_state(ActorTaskSlot::Primary);
  if (primary != nullptr && primary->family() == ActorTaskRuntimeFamily::ChaseTarget) {
    reselect = search::tick_primary(manager, id, metadata, step, low_rate, fx.random, context.verbose_lines);
  } else {
    reselect = live::tick_retarget_primary(*e, metadata, step, low_rate, fx.random);
  }
  if (!reselect) return std::unexpected(reselect.error());
  // True means the Primary has come to its end. The reselection happens before the Secondary and
  // Tertiary slots are read, so those steps see the tasks it leaves.
  if (*reselect) {
    if (auto done = live::reselect(manager.entities(), id, metadata, fx.random); !done) return done;
  }

  // The Secondary step.
  e = manager.find_entity(id);
  // The entity is looked up again after each step that was given the whole manager or entity list,
  // so no pointer from before is relied on.
  if (e == nullptr) return std::unexpected(Type43Block::allocation());
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) {
    const auto* known = e->behavior_context.known_value();
    const entity_behavior::BehaviorProgram* program =
        known != nullptr && known->has_value() ? (*known)->descriptor.program() : nullptr;
    // A Secondary task is accepted only under this class of behaviour. An unresolved context or a
    // missing program is refused in the same way.
    if (program == nullptr || program->class_id != SEARCH_AND_ATTACK_CLASS) return std::unexpected(Type43Block::graph());
    if (auto acquired = search::acquire(manager, id, fx); !acquired) return std::unexpected(acquired.error());
  }

  // The Tertiary step.
  e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(Type43Block::allocation());
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    const auto* tertiary = e->actor_task_state(ActorTaskSlot::Tertiary);
    // A task id whose state is missing or belongs to another family stops the frame instead of
    // being skipped.
    if (tertiary == nullptr || tertiary->family() != ActorTaskRuntimeFamily::AimAndFire) {
      return std::unexpected(Type43Block::graph());
    }
    auto aimed = aim::tick_type43_aim(low_rate, manager, fx, id, step, metadata);
    if (!aimed) return std::unexpected(Type43Block::aim(aimed.error()));
    // The aim can end the behaviour too, so one frame may reselect twice, each time drawing from
    // the same stream.
    if (*aimed) {
      if (auto done = live::reselect(manager.entities(), id, metadata, fx.random); !done) return done;
    }
  }

  // The world step and the motion.
  const world::FinishParameters parameters{context.resource_cache, fx, context.wave_phase, detailed};
  // Motion is committed only after the world step succeeds; a refusal here leaves the task steps'
  // changes in place, and the caller reports the prefix as committed.
  if (auto finished = world::finish(manager, id, parameters, step, *flags); !finished) return finished;
  e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(Type43Block::allocation());
  return live::commit_motion(*e, step);
}

}  // namespace

namespace live {

// Runs the common mover for an actor without mover components, so the only action it may ask for
// is the target prelude's commit. True means the frame completed, false that it ended at the
// prelude. On success or failure, route holds whatever the prelude last wrote.
std::expected<bool, Type43MoverBlock> mover_frame(Entity& e, std::uint32_t elapsed_micros, WanderNearPrivateState& route,
                                                  std::optional<std::uint32_t> tracked_target,
                                                  const EntityManager* manager,
                                                  qel_formats::world_random::WorldRandom& random) {
  common_mover::target_prelude::CommonMoverTrackedTargetLookup lookup{};
  // The lookup keeps its default when there is no target id, no manager or no such target present.
  // The retarget Primary always takes this path, since it passes neither.
  if (tracked_target && manager != nullptr) {
    const auto seen = chase_target::live_primary::target_snapshot(*manager, *tracked_target);
    if (seen && seen->present) {
      lookup = common_mover::target_prelude::CommonMoverTrackedTargetLookup::found(
          seen->state_word, seen->position_raw,
          {static_cast<std::int16_t>(seen->velocity_raw[0]), static_cast<std::int16_t>(seen->velocity_raw[1]),
           static_cast<std::int16_t>(seen->velocity_raw[2])});
    }
  }
  // The caller must have checked that the basis is there, as tick_retarget_primary does before it
  // calls.
  const hover::HoverBasis basis = *e.body_basis;
  fmach::CommonMoverFrameRequest request{
      .sub_b_descriptor = std::nullopt,
      .sub_a_descriptor = std::nullopt,
      .steering_divisor_raw = 0,
      .couple_yaw_into_roll_raw = std::nullopt,
      .sub_c_descriptor = {},
      .use_wave_surface = false,
      .sub_c_offset_sample_point = std::nullopt,
      .controlled_entity_handle = e.id,
      .elapsed_micros = elapsed_micros,
      .topology = {},
      .restricted_dispatch = false,
      .target_context_available = true,
      .snapshot = intro2_common_mover::entity_snapshot(e, basis),
      .tracked_target = fmach::CommonMoverTrackedTarget{route, lookup},
  };
  request.snapshot.entity_present = true;
  // The random stream is passed by reference, so what the mover draws advances the world's stream
  // for the steps that follow.
  auto machine = fmach::CommonMoverFrameMachine::start(request, common_mover::target_prelude::TargetPreludeRandom::reference(random));
  if (!machine) return std::unexpected(mover_block(MK::Mover, "start"));
  // Kept to compare with a repeated prelude: with no components, nothing may turn the actor
  // between the two.
  const std::uint16_t heading = request.snapshot.heading_raw;
  const std::uint16_t roll = request.snapshot.roll_raw;
  bool answered = false;
  for (;;) {
    const fmach::CommonMoverFramePoll poll = machine->poll();
    if (std::holds_alternative<fmach::poll_answer::Blocked>(poll)) return std::unexpected(mover_block(MK::Mover, "blocked"));
    if (std::holds_alternative<fmach::poll_answer::EndedAtPrelude>(poll)) return false;
    if (std::holds_alternative<fmach::poll_answer::Complete>(poll)) return true;
    const auto& action = std::get<fmach::CommonMoverFrameAction>(poll);
    const auto* prelude = std::get_if<fmach::action::CommitTargetPrelude>(&action);
    if (prelude == nullptr) {
      return std::unexpected(mover_block(MK::UnexpectedAction, std::string(fmach::action_name(action))));
    }
    // The first prelude hands over the route. After it the mover has to complete or end; a second
    // prelude is refused either way, with one text if its plan writes a component, heading or
    // roll, and another if it merely asks again.
    if (answered) {
      const auto& plan = prelude->plan;
      if (plan.sub_d_reversal_write || plan.sub_l_target_write || plan.sub_f_reverse_write || plan.sub_g_reverse_write ||
          plan.heading_raw != heading || plan.roll_raw != roll) {
        return std::unexpected(mover_block(MK::Runtime, "component write without a component"));
      }
    } else {
      route = prelude->plan.target_state;
    }
    // There is nothing to apply to the actor, so the machine is answered with its own snapshot.
    // The reference stays valid because the machine outlives the call.
    const fmach::CommonMoverFrameResult answer =
        fmach::result::CommitResult{fmach::CommonMoverFrameCommitPhase::TargetPrelude, std::cref(machine->snapshot())};
    if (auto resumed = machine->resume(answer); !resumed) return std::unexpected(mover_block(MK::MoverAdvance, "resume"));
    if (answered) return std::unexpected(mover_block(MK::Runtime, "mover did not return"));
    answered = true;
  }
}

// Moves the actor through the shared ground-actor code; any refusal from there is reported as
// unresolved state bits.
std::expected<void, Type43Block> commit_motion(Entity& e, std::uint32_t elapsed_micros) {
  if (auto committed = native_ground_actor::live::commit_motion(e, elapsed_micros); !committed) {
    return std::unexpected(Type43Block::runtime("state bits"));
  }
  return {};
}

// Visits the Primary task once. True asks the caller to reselect, because the mover ended at its
// prelude or the task outlived its lifetime; the rate argument is not used.
std::expected<bool, Type43Block> tick_retarget_primary(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                       std::uint32_t elapsed_micros, bool,
                                                       qel_formats::world_random::WorldRandom& random) {
  // 1. to 3. The task, ready to be visited.
  const auto id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id) return false;
  auto* state = e.actor_tasks.state_mut(*id);
  auto* retarget = state != nullptr ? state->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
  if (retarget == nullptr) return std::unexpected(Type43Block::behavior("unsupported primary task"));
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  // A task already inside its callback must not be entered a second time, and a dead one must not
  // be entered at all.
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return std::unexpected(Type43Block::graph());
  // 4. and 5. Its clock and its target.
  actor_task_owner::advance_task_clock(retarget->elapsed_ms, elapsed_micros);
  retarget->private_state =
      shared_retarget_mover::stage_shared_retarget_callback(retarget->private_state, e.position_raw(), random).second;
  // Clock, lifetime and route are copied out before the visit opens. The mover works on the copy,
  // and the task is found again by id afterwards, so no pointer into it is held across the visit.
  const std::uint32_t elapsed_ms = retarget->elapsed_ms;
  const std::uint32_t lifetime_ms = retarget->lifetime_ms;
  WanderNearPrivateState route = retarget->private_state;
  // 6. The visit.
  e.actor_tasks.open_callback_window(*id);
  // 7. to 9. The checks and the mover.
  std::expected<bool, Type43MoverBlock> moved = false;
  // Refusals from here on are carried in moved instead of returned, because an early return would
  // skip the end of the visit and leave its window open.
  if (!allocation_authenticates(e)) {
    moved = std::unexpected(mover_block(MK::Allocation));
  } else if (!native::authenticate_row_metadata(e.type43_runtime->variant == 1, metadata)) {
    moved = std::unexpected(mover_block(MK::Metadata));
  } else if (!e.body_basis || e.physical_body_matrix != 0) {
    moved = std::unexpected(mover_block(MK::Runtime, "physical basis"));
  } else {
    moved = mover_frame(e, elapsed_micros, route, std::nullopt, nullptr, random);
  }
  // 10. The route back and the visit's end, whatever happened.
  if (auto* held = e.actor_tasks.state_mut(*id)) {
    // After a failed check the route is still the staged one; after a failed mover it may already
    // hold the prelude's target.
    if (auto* still = held->get_if<ActorTaskRuntimeFamily::SharedRetarget>()) still->private_state = route;
  }
  // A visit that cannot be closed outranks the mover's own refusal, which is then not reported.
  if (!e.actor_tasks.finish_exact_visit(*id)) return std::unexpected(Type43Block::graph());
  // 11.
  if (!moved) return std::unexpected(Type43Block::of_mover(std::move(moved.error())));
  // The clock already includes this frame, and the comparison is strict: with a lifetime of 1000
  // ms the task goes on at 1000 and ends at 1001.
  return !*moved || lifetime_ms < elapsed_ms;
}

// Puts the actor back into its acquiring behaviour, drawing from the given stream. Owners are not
// touched here; the tick adopts a new one when it ends.
std::expected<void, Type43Block> reselect(std::span<Entity> entities, std::uint32_t id,
                                          const EntityTypeRuntimeMetadata& metadata,
                                          qel_formats::world_random::WorldRandom& random) {
  Entity* e = first_with_id(entities, id);
  if (e == nullptr) return std::unexpected(Type43Block::allocation());
  // An unresolved hold bit is refused instead of being read as clear, which would reselect an
  // actor that may be held.
  if ((e->state_flags.known_mask & RESELECT_HOLD_BIT) == 0) return std::unexpected(Type43Block::runtime("state bits"));
  // A held actor keeps its behaviour and the call still succeeds, so the frame goes on with its
  // next step.
  if ((e->state_flags.value & RESELECT_HOLD_BIT) != 0) return {};
  if (auto done = native::reselect_acquiring(*e, metadata, random); !done) {
    return std::unexpected(Type43Block::constructor(done.error()));
  }
  return {};
}

Type43Tick tick_type43(EntityManager& manager, const Type43Owner& owner, const Type43TickContext& context) {
  using Kind = Type43FrameOutcome::Kind;
  const std::uint32_t id = owner.entity_id;
  // 1. to 3. The owner still stands for its actor.
  if (!owner_matches(manager, owner) || manager.actor_lease(id) != owner.frame_token) {
    // This comes before the blocked-prefix test, so a waiting owner whose actor has changed or
    // whose lease has moved on is dropped as well and does not wait forever.
    return {std::nullopt, {Kind::Dropped, id, false, 0, std::nullopt, false}};
  }
  // Nothing in the tick clears the flag. The owner stays Pending until another takes its place,
  // for example when a hit adopts the actor again.
  if (owner.blocked_prefix) return {owner, {Kind::Pending, id, false, 0, std::nullopt, false}};

  // 4. to 9. The actor, its state bits, its ownership and its type.
  Entity* e = manager.find_entity(id);
  // From here until the plan is stored, each refusal passes false: the actor is unchanged and its
  // owner may try again.
  if (e == nullptr) return blocked_tick(manager, owner, Type43Block::allocation(), false);
  if ((e->state_flags.known_mask & FRAME_STATE_BITS) != FRAME_STATE_BITS) {
    return blocked_tick(manager, owner, Type43Block::runtime("state bits"), false);
  }
  if (!allocation_authenticates(*e)) return blocked_tick(manager, owner, Type43Block::allocation(), false);
  const Type43Variant& variant = variant_of(e->type43_runtime->variant == 1);
  if ((e->state_flags.value & variant.owner_mask) != 0) {
    return blocked_tick(manager, owner, Type43Block::runtime("local unattached owner"), false);
  }
  // The type is used as an index, so a type-43 actor needs a table of at least 44 rows.
  if (manager.type_metadata.size() <= variant.entity_type) return blocked_tick(manager, owner, Type43Block::metadata(), false);
  // The type table is the level's, set when it was populated: the frame
  // reads its row in place.
  const EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[variant.entity_type];
  if (!native::authenticate_row_metadata(variant.type35, metadata)) {
    return blocked_tick(manager, owner, Type43Block::metadata(), false);
  }
  const bool full = (e->state_flags.value & FULL_FRAME_BIT) != 0;
  if (full) {
    const auto* sub_j = e->sub_j_runtime.known_value();
    const std::uint16_t sound = e->looping_sound_attachment;
    // Value 2 and every odd value are refused, so 1, 2 and 3 stop the frame while 0 and 4 pass. A
    // motion-only frame skips this check.
    if ((sub_j != nullptr && sub_j->has_value()) || sound == 2 || (sound & 1) != 0) {
      return blocked_tick(manager, owner, Type43Block::runtime("absent relation and sound components"), false);
    }
  }

  // 10. The scheduler's prefix.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, context.elapsed_micros, context.world_fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked_tick(manager, owner, Type43Block::runtime("scheduler state"), false);
  }
  e = manager.find_entity(id);
  if (e == nullptr) return blocked_tick(manager, owner, Type43Block::allocation(), false);
  // The actor's first change in the tick. A refusal after this line has to pass true, or the same
  // prefix would be run again on the next tick.
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // A waiting actor takes no step, but its attached-particle flag and mass are still cleared, so
    // they do not carry over to the frame that comes due.
    e->attached_particles.update_flag = 0;
    e->attached_particles.attached_mass = 0;
    return ended_tick(manager, id, {Kind::Waiting, id, false, 0, std::nullopt, false});
  }

  // 11. The plan is due: motion alone, or the full frame.
  const std::uint32_t step = plan.step;
  // Everything below advances by the plan's step, not by the elapsed time given to the tick.
  if (!full) {
    if (auto committed = commit_motion(*e, step); !committed) return blocked_tick(manager, owner, committed.error(), true);
    return ended_tick(manager, id, {Kind::Advanced, id, false, step, std::nullopt, false});
  }
  // Refused after the plan was stored, so the owner ends up waiting on its blocked prefix.
  if (e->attached_particles.update_flag != 0) return blocked_tick(manager, owner, Type43Block::runtime("callback B2"), true);
  const auto mass = static_cast<std::uint16_t>(metadata.mass + static_cast<std::uint16_t>(e->attached_particles.attached_mass));
  // A sum of 0 or 1 becomes 1. The mass must not be 0, because a hit that pushes the actor is
  // refused for zero impact mass.
  e->mass = mass < 2 ? 1 : mass;
  if (auto ran = run_steps(manager, id, metadata, step, context); !ran) {
    // Whichever step stopped, those before it have taken effect; nothing is rolled back.
    return blocked_tick(manager, owner, std::move(ran.error()), true);
  }
  return ended_tick(manager, id, {Kind::Advanced, id, true, step, std::nullopt, false});
}

}  // namespace live

}  // namespace qel_game::native_type43
