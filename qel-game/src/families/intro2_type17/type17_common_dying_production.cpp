/*
 * Runs one frame for the owner of a dying body and reports it as continued, staged for removal,
 * suppressed, blocked or dropped. The tick first resolves the entity, its type metadata and its
 * Primary dying task, then checks state bits and timing before it commits. Relation, motion and
 * surface decisions use the flags left by the relation plan, not those first read. The commit
 * order matters: relation, task clock, carried person, velocity, surface timer, removal request,
 * then position. The small planners are plain integer arithmetic and need no store.
 */
#include "qel_game/families/intro2_type17/type17_common_dying_production.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/families/common/common_dying_live.hpp"
#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/type17_scheduler_tail.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::type17_common_dying_production {

namespace {

namespace fm = qel_formats::fixed_math;
namespace ecs = entity_collision_state;
namespace sdl = actor_standard_death_live;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Block = Type17CommonDyingProductionBlock;
using BKind = Block::Kind;
using Tick = Type17CommonDyingTick;

constexpr std::uint32_t REMOTE_OWNED = 0x80000000u;
// The bits that must be resolved before a frame can be planned. A flag word pairs its value with a
// known mask, and a clear value bit means nothing unless its known bit is set.
constexpr std::uint32_t OWNER_STATE_BITS = REMOTE_OWNED | CALLBACKS_BIT | RELATION_BIT;
// Covers 0x80000000, 0x20000000 and 0x4000. The middle one decides late in the frame whether the
// surface timer is written, so it has to be known before the commits.
constexpr std::uint32_t SURFACE_OWNER_BITS = 0xA0004000u;
constexpr std::uint32_t COMMITTED_FRAME_BIT = 0x4;
constexpr std::uint16_t TYPE17_MASS = 100;
constexpr std::uint32_t SUBMERGED_LIFETIME_MS = 2000;
// Compared with the remaining milliseconds times 100, so the cue starts at 1499 ms left (149,900)
// and not at 1500 (150,000).
constexpr std::uint32_t CUE_THRESHOLD = 149'999;
constexpr std::int32_t UNDER_WATER_DEPTH_RAW = 78;

Tick blocked(std::uint32_t id, BKind kind, std::uint64_t actual = 0) {
  Tick t;
  t.kind = Tick::Kind::Blocked;
  t.entity_id = id;
  t.block = {kind, actual};
  return t;
}

Tick dropped(std::uint32_t id, Type17CommonDyingProductionDrop drop) {
  Tick t;
  t.kind = Tick::Kind::Dropped;
  t.entity_id = id;
  t.drop = drop;
  return t;
}

// Null both when Primary has no state and when it holds another task family, so callers need one
// test.
const CommonDyingTaskState* dying_task(const entity::Entity& e) {
  const actor_task_dispatcher::ActorTaskRuntime* state = e.actor_task_state(ActorTaskSlot::Primary);
  return state == nullptr ? nullptr : state->get_if<ActorTaskRuntimeFamily::CommonDying>();
}

}  // namespace

SurfaceLifetimePlan plan_surface_lifetime(std::uint32_t timer_ms, bool under_water, std::uint32_t step_us) {
  // Whole milliseconds are counted and the rest of the step is lost: 20,999 µs moves the timer by
  // 20.
  const std::uint32_t ms = step_us / 1000;
  SurfaceLifetimePlan plan;
  if (!under_water) {
    // Compared before subtracting, so the unsigned timer stops at 0: 15 less 20 gives 0 and does
    // not wrap.
    plan.timer_ms = timer_ms > ms ? timer_ms - ms : 0;
    plan.percentage = ms;
    return plan;
  }
  plan.timer_ms = timer_ms + ms;
  // Signed and 64 bits wide, so a timer past 2000 gives a negative remainder, which `expired`
  // relies on.
  const std::int64_t remaining = std::int64_t{SUBMERGED_LIFETIME_MS} - plan.timer_ms;
  plan.percentage = static_cast<std::uint32_t>(static_cast<std::uint32_t>(remaining) * 100u / SUBMERGED_LIFETIME_MS);
  // The unsigned cast makes a negative remainder huge, so the cue ends once the timer passes 2000:
  // at 2020 ms, -2000 becomes 4,294,965,296. At exactly 2000 ms both `cue` and `expired` are true.
  plan.cue = static_cast<std::uint32_t>(remaining * 100) <= CUE_THRESHOLD;
  plan.expired = remaining <= 0;
  return plan;
}

bool body_under_water(std::int16_t raw_height, std::int32_t sea_level_word) {
  // Drops the low 8 bits of the word and keeps the next 16 as a signed height: 256,000 gives 1000.
  const auto sea = static_cast<std::int16_t>(static_cast<std::uint32_t>(sea_level_word) >> 8);
  // Subtracted in 32 bits, so a very low sea height cannot wrap. The comparison is strict: with
  // the sea at 1000, a height of 922 is above water and 921 is under.
  return std::int32_t{raw_height} < std::int32_t{sea} - UNDER_WATER_DEPTH_RAW;
}

hover::RawVelocity fall_and_drag(const hover::RawVelocity& v, std::uint32_t mass, std::uint32_t step_us) {
  const std::uint32_t m = mass == 0 ? 1 : mass;
  // The drag factor is in 1/32768 parts and shrinks as mass grows: 20,000 µs at mass 100 gives
  // 60,000 / 800 = 75. Mass is the divisor, which is why 0 was replaced by 1.
  const auto drag = static_cast<std::int64_t>(std::uint64_t{step_us} * 3 / (std::uint64_t{m} * 8));
  hover::RawVelocity out = v;
  // Gravity acts on lane 1 alone and comes before drag, so drag works on the new fall speed.
  // 60,000 >> 11 is 29; a step under 683 µs gives 0.
  out[1] = fm::wrap_cast<std::int16_t>(std::int64_t{out[1]} - ((std::int64_t{step_us} * 3) >> 11));
  for (std::int16_t& lane : out) {
    // The shift rounds toward minus infinity, so the sign matters for slow lanes: at factor 75,
    // 400 loses nothing while -400 becomes -399.
    lane = fm::wrap_cast<std::int16_t>(std::int64_t{lane} - ((drag * lane) >> 15));
  }
  return out;
}

bool transition_due_this_frame(const entity::Entity& e, std::uint32_t elapsed_us) {
  const CommonDyingTaskState* task = dying_task(e);
  if (task == nullptr) return false;
  // Looks ahead without advancing the clock; the tick makes the same comparison after its visit
  // has advanced it.
  return fm::wrap_add(task->elapsed_ms, elapsed_us / 1000) >= DYING_LIFETIME_MS + 1;
}

std::expected<Type17DyingFrameStep, Block> plan_detailed_scheduler_prefix(const entity::Entity& e,
                                                                          std::uint32_t elapsed_us) {
  // Checked before planning, so the refusal carries the elapsed time as it was given.
  if (elapsed_us > RETAIL_FRAME_CAP_US) {
    return std::unexpected(Block{BKind::DetailedElapsedExceedsRetailCap, elapsed_us});
  }
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix_without_random(e, elapsed_us);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return std::unexpected(Block{BKind::UnresolvedDetailedSchedulerState});
  }
  // A wait gets a refusal of its own, so the caller never takes a step from a waiting plan.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    return std::unexpected(Block{BKind::UnexpectedDetailedSchedulerWait});
  }
  return Type17DyingFrameStep{std::min(plan.step, RETAIL_FRAME_CAP_US), plan.clock};
}

Type17CommonDyingTick tick_type17_common_dying_owner(const Type17CommonDyingOwner& owner, entity::EntityManager& store,
                                                     const Type17DyingWorld& world, std::uint32_t elapsed_us) {
  using Drop = Type17CommonDyingProductionDrop;
  const std::uint32_t id = owner.entity_id;
  // 1. to 4. The dying follower its owner names.
  entity::Entity* found = store.find_entity(id);
  // Dropped and blocked are different answers: a vanished entity, a wrong task or mismatched
  // metadata drops the owner, while unresolved state or an unsupported step blocks the frame.
  if (found == nullptr) return dropped(id, Drop::EntityUnavailable);
  entity::Entity& e = *found;
  if (store.type_metadata.size() <= sdl::TYPE17) return blocked(id, BKind::MissingTypeMetadata);
  const entity::EntityTypeRuntimeMetadata& m = std::as_const(store.type_metadata)[sdl::TYPE17];
  if (!m.initializer) return blocked(id, BKind::MissingTypeInitializer);
  if (m.initializer->state_policy != sdl::TYPE17_STATE_POLICY) {
    return blocked(id, BKind::UnexpectedType17DefaultStateFlags, m.initializer->state_policy);
  }
  if (!store.fresh_level_one_construction || m.model_slots[0] != sdl::TYPE17_MODEL ||
      m.model_slots[1] != sdl::TYPE17_MODEL || m.initializer->raw_dword_at_0x124 != sdl::ALTERNATE_CLASS) {
    return dropped(id, Drop::Owner);
  }
  // The visit is the actor's dying task in Primary.
  const std::optional<actor_task_owner::ActorTaskId> visit = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  // The task id is kept, because the later begin and finish calls must name this same task.
  if (!visit) return dropped(id, Drop::Owner);
  common_dying_live::CommonDyingLiveCheck check = common_dying_live::CommonDyingLiveCheck::Valid;
  common_dying_live::validate_live_entity(check, e, e.authored_spawn_index, *visit, false);
  if (check != common_dying_live::CommonDyingLiveCheck::Valid) return dropped(id, Drop::Owner);
  if (e.id != id) return dropped(id, Drop::ReceiptMismatch);
  // 5. A local body whose callbacks run.
  const ecs::RetailStateWord word = e.state_flags;
  // The three bits must be known before any is tested. The relation bit is read further down
  // without a known test of its own.
  if ((word.known_mask & OWNER_STATE_BITS) != OWNER_STATE_BITS) {
    return blocked(id, BKind::UnresolvedNormalSchedulerOwnerState);
  }
  if ((word.value & REMOTE_OWNED) != 0) return blocked(id, BKind::RemoteSchedulerOwner);
  if ((word.value & CALLBACKS_BIT) == 0) return blocked(id, BKind::SchedulerCallbackDisabled);
  // 7. The mass the frame falls with.
  if (m.mass != TYPE17_MASS) return blocked(id, BKind::UnexpectedType17Mass, m.mass);
  if ((word.known_mask & DETAILED_BIT) == 0) return blocked(id, BKind::UnresolvedDetailedUpdateState);
  // The sum is cut to 16 bits: 65,536 becomes 0, which the next line turns into 1.
  const std::uint32_t mass = static_cast<std::uint16_t>(TYPE17_MASS + e.attached_particles.attached_mass);
  const std::uint32_t mover_mass = mass == 0 ? 1 : mass;
  // 8. The frame's plan: the coarse frame asks for the end at once, the
  // detailed one once the dying task has run its time.
  const bool detailed = (word.value & DETAILED_BIT) != 0;
  // A detailed frame leaves the cap to its scheduler planner, which reports it under another kind.
  if (!detailed && elapsed_us > RETAIL_FRAME_CAP_US) {
    return blocked(id, BKind::CoarseElapsedExceedsRetailCap, elapsed_us);
  }
  std::uint32_t step = std::min(elapsed_us, RETAIL_FRAME_CAP_US);
  if (detailed) {
    auto prefix = plan_detailed_scheduler_prefix(e, elapsed_us);
    if (!prefix) {
      Tick t = blocked(id, prefix.error().kind, prefix.error().actual);
      return t;
    }
    step = prefix->step_us;
  }
  // The two relations: the owner the body may hang from and the person it
  // may carry. The rest of the frame sees the state after the first.
  auto planned_tail = preflight_type17_scheduler_tail(store, id, m.sub_j, world.terrain);
  if (!planned_tail) return blocked(id, planned_tail.error().kind, planned_tail.error().actual);
  const Type17SchedulerTailPlan& tail = *planned_tail;
  const ecs::RetailStateWord after = tail.state_after;
  const bool relation_held = (after.value & RELATION_BIT) != 0;
  std::uint32_t motion_flags = 0;
  // A coarse body without a relation keeps motion flags of 0 and is not asked for known motion
  // bits.
  if (relation_held || detailed) {
    if ((after.known_mask & MASTER_MOTION_BITS) != MASTER_MOTION_BITS) {
      return blocked(id, BKind::UnresolvedMasterMotionState);
    }
    motion_flags = after.value & MASTER_MOTION_BITS;
  }
  if ((after.known_mask & SURFACE_OWNER_BITS) != SURFACE_OWNER_BITS) {
    return blocked(id, BKind::UnresolvedSurfaceOwnerState);
  }
  if ((after.value & sdl::DYING_BIT) == 0) return blocked(id, BKind::UnexpectedSurfaceLifecycleModelState);
  const auto* timer = e.surface_timer.known_value();
  // Required even when the 0x20000000 bit will later skip the timer's update.
  if (timer == nullptr) return blocked(id, BKind::UnresolvedSurfaceLifetimeTimer);
  const std::uint32_t timer_ms = *timer;
  // Attitude packs two 16-bit angles, one in each half. The basis is taken before the commits and
  // used when the carried person is set down.
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(
      hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
      static_cast<std::uint16_t>(e.attitude >> 16));

  // The second half: from here on the frame is committed. The relation
  // first (a materialiser may join the store, so the body is found again).
  if (!commit_type17_relation_prelude(store, id, tail)) {
    return blocked(id, BKind::Type93Materialiser, id);
  }
  entity::Entity& body_now = *store.find_entity(id);
  // Planned again from the body as the relation left it, and this plan is the one stored. The
  // earlier one supplied the refusals and the step.
  if (detailed) {
    entity_scheduler::store_scheduler_prefix_plan(
        body_now, entity_scheduler::plan_common_scheduler_prefix_without_random(body_now, elapsed_us));
  }
  // The dying task's visit: its clock grows by the frame.
  std::uint32_t task_ms = 0;
  body_now.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *visit,
                                       [&](actor_task_dispatcher::ActorTaskRuntime& state) {
                                         auto* dying = state.get_if<ActorTaskRuntimeFamily::CommonDying>();
                                         if (dying == nullptr) {
                                           qel_core::fatal_stop(
                                               "internal error: entered unreachable code: the exact Common-Dying "
                                               "visit was prevalidated");
                                         }
                                         actor_task_owner::advance_task_clock(dying->elapsed_ms, elapsed_us);
                                         // Copied out because the removal test runs after the
                                         // visit has finished.
                                         task_ms = dying->elapsed_ms;
                                       });
  body_now.actor_tasks.finish_exact_visit(*visit);
  // A detailed body at 9000 ms still continues; 9001 asks for removal.
  const bool requested = !detailed || task_ms >= DYING_LIFETIME_MS + 1;
  // Then the person it carried is set down.
  if (!commit_type17_direct_attachment_tail(store, id, tail.tail, basis, tail.position_raw)) {
    return blocked(id, BKind::UnresolvedDirectAttachmentState, tail.tail.released->child_id);
  }
  entity::Entity& falling = *store.find_entity(id);

  // The fall: gravity and drag, then the master motion.
  const hover::RawVelocity velocity = fall_and_drag(entity::raw_velocity(falling), mover_mass, step);
  entity::set_velocity_raw(falling, velocity);
  // Bits 16 to 31 of the packed position are the height. The master motion has not run yet, so the
  // water test uses the height from before this frame's movement.
  const bool under = body_under_water(
      static_cast<std::int16_t>(static_cast<std::uint16_t>(falling.position_raw() >> 16)), world.sea_level_word);
  if ((after.value & 0x20000000u) == 0) {
    const SurfaceLifetimePlan surface = plan_surface_lifetime(timer_ms, under, step);
    falling.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(surface.timer_ms);
  }

  Tick t;
  t.entity_id = id;
  if (tail.tail.released) t.released_child = tail.tail.released->child_id;
  t.coarse = !detailed;
  t.kind = Tick::Kind::Continue;
  if (requested) {
    // The task clock stays past its end, so a later frame raises the request again once the
    // relation no longer holds the body.
    if (relation_held) {
      t.kind = Tick::Kind::TransitionSuppressed;
    } else {
      // Removal is deferred, so the body is still in the store and gets its motion below in this
      // last frame too.
      common_dying_live::stage_common_dying_terminal_transition(falling);
      store.queue_actor_deferred_destroy(id);
      t.kind = Tick::Kind::DeferredDestroyStaged;
    }
  }
  entity::Entity* body = store.find_entity(id);
  if (body == nullptr) qel_core::fatal_stop("a staged dying body stays in the store until the frame ends");
  body->state_flags.known_mask |= COMMITTED_FRAME_BIT;
  // The bit is marked known first; masking the value with the known mask then keeps unresolved
  // bits at 0.
  body->state_flags.value = (body->state_flags.value | COMMITTED_FRAME_BIT) & body->state_flags.known_mask;
  common_mover::type9_tail::RawPositionWords position{
      static_cast<std::int16_t>(static_cast<std::uint16_t>(body->position_raw())),
      static_cast<std::int16_t>(static_cast<std::uint16_t>(body->position_raw() >> 16)),
      static_cast<std::int16_t>(static_cast<std::uint16_t>(body->position_raw() >> 32))};
  // Velocity is read back from the body, so the plan starts from what is stored after any terminal
  // transition.
  const common_mover::type9_tail::CommonMasterMotionPlan motion =
      common_mover::type9_tail::plan_common_master_motion(position, entity::raw_velocity(*body), motion_flags, step);
  entity::commit_common_master_motion(*body, {.change_mask = motion.change_mask,
                                              .new_bits = motion.new_bits,
                                              .apply_motion = motion.applies,
                                              .position = motion.position,
                                              .velocity = motion.velocity});
  // Read after the commit, so the tick reports the velocity the motion left behind.
  t.linear_velocity_raw = entity::pack_raw_velocity(entity::raw_velocity(*body));
  return t;
}

std::string debug_text(const Type17CommonDyingTick& t) {
  // Reasons and drops are printed as enumerator positions, so inserting a kind earlier in its enum
  // changes the text of those after it.
  switch (t.kind) {
    case Tick::Kind::Continue:
      return fmt::format("Continue {{ entity_id: {} }}", t.entity_id);
    case Tick::Kind::DeferredDestroyStaged:
      return fmt::format("DeferredDestroyStaged {{ entity_id: {} }}", t.entity_id);
    case Tick::Kind::TransitionSuppressed:
      return fmt::format("TransitionSuppressed {{ entity_id: {} }}", t.entity_id);
    case Tick::Kind::Blocked:
      return fmt::format("Blocked {{ entity_id: {}, reason: {} {} }}", t.entity_id, static_cast<unsigned>(t.block.kind),
                         t.block.actual);
    case Tick::Kind::Dropped:
      return fmt::format("Dropped {{ entity_id: {}, drop: {} }}", t.entity_id, static_cast<unsigned>(t.drop));
  }
  return {};
}

}  // namespace qel_game::type17_common_dying_production
