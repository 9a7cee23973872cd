/*
 * Runs one boulder for one frame, from checking its owner to committing its motion. Refusals
 * before the scheduler prefix is stored hand the owner back as it came, so the next tick tries
 * again; refusals after it park the owner, because the entity is already partly advanced. Velocity
 * passes from the entity through the style's task, then gravity and drag, and last into master
 * motion. A full tick ends by adopting the entity afresh, because the next tick drops an owner
 * that differs from what adoption gives.
 */
#include "qel_game/families/rolling_boulder/live.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::rolling_boulder {

namespace {

using entity::Entity;
using actor_task_owner::ActorTaskSlot;

RollingBoulderTickOutcome rbl_blocked(RollingBoulderBlock block) { return tick_outcome::Blocked{block}; }
RollingBoulderTickOutcome rbl_runtime(std::string_view message) {
  return rbl_blocked(RollingBoulderBlock::runtime(message));
}

// The visit of the boulder's Primary task; none when it could not be visited
// or finished.
std::optional<bool> rbl_visit(Entity& e, actor_task_owner::ActorTaskId id, hover::RawVelocity& velocity,
                              hover::HoverBasis& basis, std::uint16_t size, std::uint32_t step, bool gate) {
  // The task takes unsigned lanes, so a negative height keeps its low 16 bits: -1 goes in as
  // 65535.
  const entity::RawPosition at = entity::raw_position(e);
  const std::array<std::uint16_t, 3> lanes{at.x, static_cast<std::uint16_t>(at.y), at.z};
  bool result = false;
  const bool began = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, id, [&](ActorTaskRuntime& runtime) {
    if (auto* rolling = runtime.get_if<ActorTaskRuntimeFamily::BoulderRolling>()) {
      result = rolling->step(lanes, velocity, basis, size, step, gate);
    } else if (auto* resting = runtime.get_if<ActorTaskRuntimeFamily::BoulderResting>()) {
      result = rest_step(*resting, velocity, step, gate);
    } else {
      qel_core::fatal_stop("adopted boulder Primary");
    }
  });
  // Finishing is tried only if the visit began. An empty result means the visit failed, while
  // false means the task ran and its style goes on.
  if (!began || !e.actor_tasks.finish_exact_visit(id)) return std::nullopt;
  return result;
}

}  // namespace

RollingBoulderTick tick_rolling_boulder(entity::EntityManager& manager, const RollingBoulderOwner& owner,
                                        const RollingBoulderTickContext& context) {
  const auto keep = [&](RollingBoulderTickOutcome outcome) { return RollingBoulderTick{std::move(outcome), owner}; };
  // Parking marks a copy of the owner. Every later tick then stops at the first check below,
  // leaving the entity as it is.
  const auto park = [&](RollingBoulderTickOutcome outcome) {
    RollingBoulderOwner parked = owner;
    parked.parked = true;
    return RollingBoulderTick{std::move(outcome), parked};
  };
  // 1. and 2. A parked owner does nothing; one the entity no longer adopts goes.
  if (owner.parked) return keep(rbl_runtime("parked prefix"));
  const std::uint32_t id = owner.entity_id;
  // The parked check comes first, so a parked owner is kept even if its entity would no longer
  // adopt to an equal one.
  const BoulderResult<RollingBoulderOwner> adopted = adopt(manager, id);
  if (!adopted || *adopted != owner) return {tick_outcome::OwnerMismatch{id}, std::nullopt};

  // 3. and 4. The type and its model.
  Entity* e = manager.find_entity(id);
  if (e == nullptr || !e->rolling_boulder) qel_core::fatal_stop("adopted boulder entity");
  // Any nonzero flag becomes 1, and this one value picks the type, the model and the base mass.
  const std::uint8_t flagged = e->rolling_boulder->flagged != 0 ? 1 : 0;
  const std::uint32_t type = boulder_type(flagged);
  if (type >= manager.type_metadata.size()) return keep(rbl_blocked(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Metadata)));
  if (auto checked = authenticate_metadata(flagged, std::as_const(manager.type_metadata)[type]); !checked) {
    return keep(rbl_blocked(checked.error()));
  }
  const std::optional<std::int16_t> extent = entity::in_play_construction::global_model_extent(context.cache, boulder_model(flagged));
  // A model without an extent and one whose extent is 0 both end as the Model block.
  const auto size = static_cast<std::uint16_t>(extent.value_or(0));
  if (size == 0) return keep(rbl_blocked(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Model)));

  // 5. The state the step needs.
  const entity::RetailStateWord& state = e->state_flags;
  // The bits must be known before their values are relied on below.
  if ((state.known_mask & boulder_bit::SCHEDULER_KNOWN) != boulder_bit::SCHEDULER_KNOWN) {
    return keep(rbl_runtime("scheduler state"));
  }
  // The attached text is given only when that is the sole held bit; any other mix gets the second
  // text.
  if (const std::uint32_t held = state.value & boulder_bit::HELD; held != 0) {
    return keep(rbl_runtime(held == boulder_bit::ATTACHED ? "attached body" : "terminal or remote body"));
  }
  // The step below dereferences the basis, so a boulder without one must stop here.
  if (e->physical_body_matrix != 0 || !e->body_basis) return keep(rbl_runtime("physical basis"));

  // 6. and 7. The scheduler prefix.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, context.elapsed_micros, context.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) return keep(rbl_runtime("scheduler prefix"));
  // Stored for a waiting boulder as well as for one that steps; only a blocked plan leaves no
  // trace in the entity.
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // Cleared as at the end of a full tick, since a flag still set would park the boulder at its
    // next task-driven step.
    e->attached_particles.update_flag = 0;
    return keep(tick_outcome::Idle{});
  }
  const std::uint32_t step = plan.step;

  RollingBoulderStyle style = owner.style;
  bool switched = false;
  // Without this bit the task, mass, gravity and drag are skipped, but master motion still runs
  // with the velocity the entity has.
  if ((e->state_flags.value & boulder_bit::TASK_DRIVEN) != 0) {
    // 9. The mass and the gate.
    if (e->attached_particles.update_flag != 0) return park(rbl_runtime("callback B2"));
    const auto extra = static_cast<std::uint16_t>(e->attached_particles.attached_mass);
    // The sum is cut to 16 bits, so a total of 65536 wraps to 0 and is then raised to 1. The
    // stored mass is never 0, which the knock-back of a hit would refuse.
    std::uint16_t mass = static_cast<std::uint16_t>(boulder_base_mass(flagged) + extra);
    if (mass == 0) mass = 1;
    e->mass = mass;
    const bool gate = (e->state_flags.value & boulder_bit::EVERY_FRAME) != 0;

    // 10. The style's task.
    hover::RawVelocity velocity = entity::raw_velocity(*e);
    // The task works on local copies. If the visit fails, the boulder is parked with the entity's
    // velocity and basis unwritten.
    hover::HoverBasis basis = *e->body_basis;
    const std::optional<bool> ends = rbl_visit(*e, *owner.primary_task, velocity, basis, size, step, gate);
    if (!ends) return park(rbl_blocked(RollingBoulderBlock::of(RollingBoulderBlock::Kind::Graph)));
    entity::set_velocity_raw(*e, velocity);
    e->body_basis = basis;

    // 11. The switch to the other style.
    if (*ends) {
      // Parks instead of keeping, because the task has already been visited and a retry would step
      // it twice.
      if ((e->state_flags.known_mask & boulder_bit::ATTACHED) == 0) return park(rbl_runtime("transition gate"));
      style = style == RollingBoulderStyle::Rolling ? RollingBoulderStyle::Resting : RollingBoulderStyle::Rolling;
      if (auto done = switch_style(*e, style); !done) return park(rbl_blocked(done.error()));
      switched = true;
    }

    // 12. Gravity by the style now in force: a resting boulder is weightless.
    const std::uint32_t environment = style == RollingBoulderStyle::Rolling ? ROLLING_ENVIRONMENT : RESTING_ENVIRONMENT;
    // Read again from the entity, because switch_style ran after the last store.
    velocity = entity::raw_velocity(*e);
    entity::apply_common_gravity_and_underwater_raw(
        velocity, step, entity::UnderwaterInput{.environment_flags = environment, .mass = mass, .in_water = false});
    entity::apply_common_no_wind_drag_raw(velocity, step, environment, false, manager.environment.air_drag, mass);
    entity::set_velocity_raw(*e, velocity);
  }

  // 13. Master motion.
  e->attached_particles.update_flag = 0;
  if ((e->state_flags.known_mask & boulder_bit::MASTER_MOTION) != boulder_bit::MASTER_MOTION) {
    return park(rbl_runtime("master motion state"));
  }
  // The unsigned x and z are read as signed for the plan, so 65535 becomes -1.
  const entity::RawPosition at = entity::raw_position(*e);
  const common_mover::type9_tail::CommonMasterMotionPlan motion = common_mover::type9_tail::plan_common_master_motion(
      {static_cast<std::int16_t>(at.x), at.y, static_cast<std::int16_t>(at.z)}, entity::raw_velocity(*e),
      e->state_flags.value & boulder_bit::MASTER_MOTION, step);
  // The plan is worked out first and written in one commit, using the velocity left by gravity and
  // drag.
  entity::commit_common_master_motion(*e, {.change_mask = motion.change_mask,
                                           .new_bits = motion.new_bits,
                                           .apply_motion = motion.applies,
                                           .position = motion.position,
                                           .velocity = motion.velocity});

  // 14. The owner of the boulder as it now stands.
  const BoulderResult<RollingBoulderOwner> fresh = adopt(manager, id);
  if (!fresh) return park(rbl_blocked(fresh.error()));
  return {tick_outcome::Advanced{id, step, style, switched}, *fresh};
}

}  // namespace qel_game::rolling_boulder
