/*
 * Gives an actor the furniture-seeking task. A check of its metadata and runtime records comes
 * first; an actor that passes loses its Tertiary and Secondary tasks, has a target speed armed,
 * and gets the new task in Primary. The other overloads differ in where the random generator comes
 * from and in whether the actor's height is used, and end in the same function.
 */
#include "qel_game/families/trash_furniture/publish.hpp"

#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::trash_furniture {

namespace {

using actor_task_owner::ActorTaskSlot;
using Status = TrashFurniturePublishStatus;

// Returns Published to mean no objection. Null metadata is tested first because the later checks
// read through it. The function changes nothing.
Status refusal(const entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata* metadata) {
  if (metadata == nullptr) return Status::MetadataUnavailable;
  using task_setup::TaskSetupFailure;
  if (const auto failed = task_setup::check_wandering_mover_metadata(*metadata)) {
    switch (*failed) {
      case TaskSetupFailure::PropulsionUnresolved: return Status::SubADescriptorUnresolved;
      case TaskSetupFailure::PropulsionAbsent: return Status::SubADescriptorAbsent;
      default: return Status::UnsupportedTopology;
    }
  }
  if (entity::sub_a_phase_of(actor.propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
    return Status::SubARuntimeUnavailable;
  }
  const auto* chain = actor.sub_h_runtime.known_value();
  // A chain is demanded only when the topology calls for one; otherwise a missing chain passes,
  // and the publication hands on a null pointer in its place.
  if (metadata->topology.known_value()->sub_h && (chain == nullptr || !chain->has_value())) {
    return Status::SubHRuntimeUnavailable;
  }
  return Status::Published;
}

}  // namespace

// A given height goes to three places that must agree: the raw target, the known value and the
// flag. Without one, target_y keeps its default and the flag is false.
TrashFurnitureTaskState trash_furniture_task_state(std::int32_t kind_filter, std::optional<std::int16_t> approximate_y) {
  TrashFurnitureTaskState task;
  task.target.direction = 1;
  if (approximate_y) {
    task.target.target_position_raw[1] = *approximate_y;
    task.target_y = entity_collision_state::RetailRuntimeValue<std::int16_t>::known(*approximate_y);
  }
  task.target_y_is_approximation = approximate_y.has_value();
  task.kind_filter = kind_filter;
  return task;
}

Status publish_trash_furniture(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                               std::int32_t kind_filter, bool approximate,
                               qel_formats::world_random::WorldRandom& random) {
  // Refusal comes before the first change, so a refused actor keeps its tasks and no random number
  // is drawn.
  if (const Status refused = refusal(actor, metadata); refused != Status::Published) return refused;
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  auto* chain = actor.sub_h_runtime.known_value();
  auto* drive = actor.propulsion_runtime.known_value();
  native_ground_actor::publication::arm_target_speed(*metadata, &**drive,
                                                     chain != nullptr && *chain ? &**chain : nullptr, random);

  // Bits 16 to 31 of the raw position are y, read as signed: 0xFFF0 becomes -16.
  const std::optional<std::int16_t> approximate_y =
      approximate ? std::optional(static_cast<std::int16_t>(actor.position_raw() >> 16)) : std::nullopt;
  const TrashFurnitureTaskState task = trash_furniture_task_state(kind_filter, approximate_y);
  actor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary,
      actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::TrashFurniture>(
          task));
  return Status::Published;
}

Status publish_trash_furniture(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                               std::int32_t kind_filter, bool approximate, world_fx::WorldFx& world_fx) {
  return publish_trash_furniture(actor, metadata, kind_filter, approximate, world_fx.random);
}

Status publish_trash_furniture(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                               std::int32_t kind_filter, world_fx::WorldFx& world_fx) {
  return publish_trash_furniture(actor, metadata, kind_filter, false, world_fx.random);
}

Status publish_trash_furniture(entity::Entity& actor, const entity_collision_state::EntityTypeRuntimeMetadata* metadata,
                               std::int32_t kind_filter, bool approximate, std::uint32_t& random_state) {
  // The generator works on a local copy, so its state must be written back for the caller's
  // sequence to advance; after a refusal, the value written is the one passed in.
  qel_formats::world_random::WorldRandom random{random_state};
  const Status status = publish_trash_furniture(actor, metadata, kind_filter, approximate, random);
  random_state = random.state;
  return status;
}

}  // namespace qel_game::trash_furniture
