/*
 * Turns a contact between a type-17 actor and another body into new routes for the actor's
 * descriptor tasks, in three steps. `authenticate` copies what planning needs out of the actor, or
 * refuses the actor as a whole. `plan` works on that copy alone and appends one plan for each slot
 * it holds, and `apply_type17_descriptor_plan` later writes a plan back to the actor. The actor
 * may change between the steps, so a plan names its task by id and the task is looked up again
 * when the plan is applied.
 */
#include "qel_game/families/intro2_type17/descriptor_contact.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/entity_pair_callbacks.hpp"

namespace qel_game::intro2_type17 {

namespace nadc = native_actor_descriptor_contact;
using actor_task_dispatcher::ActorTaskRuntimeFamily;

namespace {

constexpr std::uint32_t CONTACT_OWNER_TYPE = 17;

// Leaves out the route's `first_value`, which the plan carries separately as `route_value`;
// `dc_route_of` joins the two again.
Type17DescriptorTarget dc_target_of(const nadc::RouteDescriptor& route) {
  return {.direction_multiplier = route.direction_multiplier,
          .third_value = route.third_value,
          .target = route.target,
          .last_value = route.last_value};
}

nadc::RouteDescriptor dc_route_of(const Type17DescriptorPlan& plan) {
  return {.first_value = plan.route_value,
          .direction_multiplier = plan.route_target.direction_multiplier,
          .third_value = plan.route_target.third_value,
          .target = plan.route_target.target,
          .last_value = plan.route_target.last_value};
}

}  // namespace

std::optional<Type17DescriptorContactOwner> Type17DescriptorContactOwner::authenticate(
    const entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  if (e.entity_type != CONTACT_OWNER_TYPE || !e.intro2_type17_allocation) return std::nullopt;
  const Type17DescriptorContactState& own = e.type17_descriptor;
  // The comparison relies on the order of the tag constants: `TAG_UNRESOLVED` and every tag above
  // it are refused.
  if (own.target_tag >= Type17DescriptorContactState::TAG_UNRESOLVED || !own.switch_on) return std::nullopt;
  const auto basis = entity_pair_callbacks::component_body_basis(e);
  if (!basis) return std::nullopt;
  const auto topology = nadc::contact_topology(e, metadata);
  if (!topology) return std::nullopt;

  Type17DescriptorContactOwner owner{.entity_id = e.id,
                                     .entity_type = CONTACT_OWNER_TYPE,
                                     .spawn_index = e.authored_spawn_index,
                                     .basis = *basis,
                                     .topology = *topology,
                                     .counter = own.counter};
  // An empty slot, or a task that contacts pass by, leaves its entry unset and gets no plan. One
  // descriptor task without a readable route, or one task of another family, refuses the whole
  // actor.
  for (std::size_t i = 0; i < actor_task_owner::ACTOR_TASK_SLOTS.size(); ++i) {
    const auto slot = actor_task_owner::ACTOR_TASK_SLOTS[i];
    const auto* task = e.actor_task_state(slot);
    if (task == nullptr) continue;
    const ActorTaskRuntimeFamily family = task->family();
    if (nadc::is_descriptor_task(family)) {
      const auto route = nadc::private_state(*task);
      if (!route) return std::nullopt;
      owner.slots[i] = Type17DescriptorSlot{*e.actor_tasks.task_in_slot(slot), *route};
    } else if (!nadc::contact_passes_task(family)) {
      return std::nullopt;
    }
  }
  return owner;
}

Type17ContactPlanning Type17DescriptorContactOwner::plan(std::uint32_t other_id,
                                                         const std::array<std::int16_t, 3>& other_position,
                                                         qel_formats::world_random::WorldRandom& random,
                                                         std::vector<Type17DescriptorPlan>& plans) const {
  // A sum of exactly 0 still counts as ahead. Leaving here takes no random draw.
  if (nadc::half_space_sum(basis, other_position) < 0) return Type17ContactPlanning::Behind;
  // Plans gather here first, so a later slot that cannot be planned leaves `plans` untouched,
  // although `random` may already have advanced for earlier slots.
  std::array<Type17DescriptorPlan, 3> made{};
  std::size_t count = 0;
  for (const auto& slot : slots) {
    if (!slot) continue;
    const auto planned = nadc::plan_ahead(basis, other_id, other_position, slot->route, topology, random);
    if (!planned) return Type17ContactPlanning::Unplannable;
    // Each slot's plan takes its counter from the same copied value: from 4, two slots both carry
    // 5, not 5 and 6. 255 wraps to 0.
    made[count++] = Type17DescriptorPlan{.entity_id = entity_id,
                                         .spawn_index = spawn_index,
                                         .task_id = slot->task_id,
                                         .route_target = dc_target_of(planned->route),
                                         .route_value = planned->route.first_value,
                                         .counter = static_cast<std::uint8_t>(counter + 1u),
                                         .counts = planned->detail != 0,
                                         .heading = planned->heading,
                                         .roll = planned->roll};
  }
  plans.insert(plans.end(), made.begin(), made.begin() + static_cast<std::ptrdiff_t>(count));
  return Type17ContactPlanning::Planned;
}

// Does nothing if the planned task is gone. When an actor has several plans, the last one applied
// decides its stored target, heading and roll.
void apply_type17_descriptor_plan(entity::Entity& e, const Type17DescriptorPlan& plan) {
  actor_task_dispatcher::ActorTaskRuntime* task = e.actor_tasks.state_mut(plan.task_id);
  if (task == nullptr) return;
  // A rolling boulder's task keeps its own course; the actor still turns.
  if (task->family() != ActorTaskRuntimeFamily::BoulderRolling &&
      (!nadc::is_descriptor_task(task->family()) || !nadc::write_private_state(*task, dc_route_of(plan)))) {
    // The condition above also performs the route write, so passing it means the task is already
    // updated.
    qel_core::fatal_stop("internal error: entered unreachable code: authenticated descriptor task");
  }
  Type17DescriptorContactState& own = e.type17_descriptor;
  own.target = plan.route_target;
  own.target_tag = Type17DescriptorContactState::TAG_SET;
  // The target is stored either way; the counter moves only for a counting plan while the switch
  // is still on.
  if (plan.counts && own.switch_on) own.counter = plan.counter;
  nadc::write_heading_and_roll(e, plan.heading, plan.roll);
}

}  // namespace qel_game::intro2_type17
