/*
 * Gives a ground creature a new root behaviour class: it checks the creature, publishes the
 * behaviour context, merges the program's state bits, stores the kind mask for the classes that
 * use it, and then fills the task slots. Installation branches by class, and a failure there hands
 * the context to the creature's initializer-failure fallback. Most branches work on the creature's
 * drive and optional limb chain, and they draw speeds from the shared random stream, so the order
 * of checks and draws matters. The infection builder at the end supplies the component tasks for
 * the DEFECATE_MORBEX setup.
 */
#include "qel_game/families/common/native_ground_actor/publication.hpp"

#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/run_away.hpp"
#include "qel_game/families/common/task_setup.hpp"

namespace qel_game::native_ground_actor::publication {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace bc = entity_behavior::behavior_class;

constexpr std::uint32_t SHARED_RETARGET_LIFETIME_MS = 5000;
// Both trash classes run the same neighbour-supplied task and differ only in this filter: 3 for
// TRASH_BUILDINGS, all bits set for TRASH_FURNITURE.
constexpr std::uint32_t TRASH_BUILDINGS_KIND_FILTER = 3;
constexpr std::uint32_t TRASH_ANY_KIND_FILTER = 0xFFFFFFFF;

// A class missing from this list is refused with the creature untouched. A new class needs an
// entry here and a case in `install_class`, whose default branch would otherwise give it the
// acquiring pair.
bool publishable_class(std::uint32_t c) {
  switch (c) {
    case bc::DEFECATE_MORBEX:
    case bc::MOVE_ABOUT_AIMLESSLY:
    case bc::WANDER_NEAR_LOCATION:
    case bc::SEARCH_AND_ATTACK_TARGET:
    case bc::CAPTURE_PEOPLE:
    case bc::RUN_AWAY:
    case bc::TRASH_BUILDINGS:
    case bc::TRASH_FURNITURE:
    case bc::GUARD_LOCATION:
    case bc::FOLLOW_BEACONS:
      return true;
    default:
      return false;
  }
}

// These classes share `install_acquiring_pair`, which takes the program's initializer argument as
// its filter, so that argument must be resolved for them.
bool run_away_class(std::uint32_t c) {
  return c == bc::SEARCH_AND_ATTACK_TARGET || c == bc::CAPTURE_PEOPLE || c == bc::RUN_AWAY;
}
// GUARD_LOCATION also stores the kind mask in the common axis, but it has its own task setup and
// needs no initializer argument.
bool axis_class(std::uint32_t c) { return run_away_class(c) || c == bc::GUARD_LOCATION; }
bool trash_class(std::uint32_t c) { return c == bc::TRASH_BUILDINGS || c == bc::TRASH_FURNITURE; }

// Null covers both an unresolved runtime and one known to be absent. Code that must tell the two
// apart asks `known_value()` itself, as the Sub-H checks do.
entity::SubAPropulsionRuntime* propulsion_of(entity::Entity& creature) {
  auto* known = creature.propulsion_runtime.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}
sub_h_external_frame::SubHRuntimeState* sub_h_of(entity::Entity& creature) {
  auto* known = creature.sub_h_runtime.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// A creature carries a limb chain exactly when its type's topology asks for one.
bool sub_h_consistent(const entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata) {
  // An unknown topology counts as asking for no chain, so it passes with a chain known to be
  // absent. An unresolved chain fails even where none is wanted.
  const auto* topology = metadata.topology.known_value();
  const auto* chain = creature.sub_h_runtime.known_value();
  if (chain == nullptr) return false;
  const bool wants_chain = topology != nullptr && topology->sub_h;
  return chain->has_value() == wants_chain;
}

// The trash path's own Sub-H rule: a chain the topology does not ask for is
// accepted, a missing one the topology asks for is not.
bool trash_sub_h_acceptable(const entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata) {
  // Unlike `sub_h_consistent`, this also accepts an unresolved chain when the topology asks for
  // none.
  const auto* chain = creature.sub_h_runtime.known_value();
  if (chain != nullptr && chain->has_value()) return true;
  const auto* topology = metadata.topology.known_value();
  return !(topology != nullptr && topology->sub_h);
}

// The creature's own position becomes the first target, and the rest of the private state keeps
// its defaults.
wander_near_location::WanderNearPrivateState wander_from(const wander_near_location::RawPositionWords& own) {
  wander_near_location::WanderNearPrivateState state;
  state.target_position_raw = own;
  return state;
}

// The checks every refusal makes before the creature is touched.
bool refused_before_change(const entity::Entity& creature, const RootClassType& type,
                           const entity_behavior::BehaviorProgram& program) {
  const std::uint32_t c = program.class_id;
  if (c > bc::FOLLOW_BEACONS || !publishable_class(c)) return true;
  // Asked of every class, although only the DEFECATE_MORBEX branch reads the value; that branch
  // dereferences it without a test.
  if (type.infection_lifetime_ms.is_unresolved()) return true;
  if (axis_class(c) && creature.actor_common_axis.is_unresolved()) return true;
  // The trash classes leave before the drive and chain checks because `install_trash_class` makes
  // its own, with the looser chain rule.
  if (trash_class(c)) return false;
  if (creature.propulsion_runtime.known_value() == nullptr || !*creature.propulsion_runtime.known_value()) return true;
  if (!sub_h_consistent(creature, type.metadata)) return true;
  if (run_away_class(c) && program.initializer_argument_raw.is_unresolved()) return true;
  return false;
}

bool install_wander_class(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata, std::uint32_t c,
                          const wander_near_location::RawPositionWords& own,
                          qel_formats::world_random::WorldRandom& random) {
  // The outer slots are emptied before the metadata check, so a refusal below leaves them empty
  // while Primary keeps its earlier task.
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  if (task_setup::check_wandering_mover_metadata(metadata)) return false;
  // The speed is drawn only after the metadata is accepted, so a refusal takes nothing from the
  // random stream.
  arm_target_speed(metadata, propulsion_of(creature), sub_h_of(creature), random);
  if (c == bc::MOVE_ABOUT_AIMLESSLY) {
    SharedRetargetTaskState retarget;
    retarget.private_state = wander_from(own);
    retarget.lifetime_ms = SHARED_RETARGET_LIFETIME_MS;
    creature.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(retarget));
  } else {
    creature.actor_tasks.replace_prepared_with_retirement(
        ActorTaskSlot::Primary,
        ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{wander_from(own)}));
  }
  return true;
}

bool install_trash_class(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata, std::uint32_t c,
                         qel_formats::world_random::WorldRandom& random, const GroundBehaviorNeighbours& neighbours) {
  // All checks here precede the slot changes, so a refusal leaves the creature's tasks as they
  // were.
  if (task_setup::check_wandering_mover_metadata(metadata)) return false;
  if (propulsion_of(creature) == nullptr || !trash_sub_h_acceptable(creature, metadata)) return false;
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  arm_target_speed(metadata, propulsion_of(creature), sub_h_of(creature), random);
  const std::uint32_t filter = c == bc::TRASH_BUILDINGS ? TRASH_BUILDINGS_KIND_FILTER : TRASH_ANY_KIND_FILTER;
  creature.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, neighbours.trash_furniture_task(filter));
  return true;
}

bool install_class(entity::Entity& creature, const RootClassType& type, const entity_behavior::BehaviorProgram& program,
                   qel_formats::world_random::WorldRandom& random, const GroundBehaviorNeighbours& neighbours) {
  const std::uint32_t c = program.class_id;
  const EntityTypeRuntimeMetadata& metadata = type.metadata;
  // Trash goes first because it needs neither the position nor the pointers fetched below, and
  // tests the drive itself.
  if (trash_class(c)) return install_trash_class(creature, metadata, c, random, neighbours);
  const wander_near_location::RawPositionWords own =
      wander_near_location::unpack_position_words(creature.position_raw());
  entity::SubAPropulsionRuntime* propulsion = propulsion_of(creature);
  sub_h_external_frame::SubHRuntimeState* chain = sub_h_of(creature);
  switch (c) {
    case bc::MOVE_ABOUT_AIMLESSLY:
    case bc::WANDER_NEAR_LOCATION:
      return install_wander_class(creature, metadata, c, own, random);
    case bc::DEFECATE_MORBEX: {
      InfectionComponentBuilder builder;
      const defecate_morbex_owner::DefecateMorbexBuilderContext context{own, metadata, random, chain};
      return apply_defecate_morbex_setup_with_component_suffix(creature.actor_tasks,
                                                               *type.infection_lifetime_ms.known_value(), propulsion,
                                                               context, builder)
          .has_value();
    }
    case bc::GUARD_LOCATION:
      return guard_location_owner::native::apply_native_guard_setup(creature.actor_tasks, own,
                                                                    {&metadata, &random, chain, propulsion})
          .has_value();
    case bc::FOLLOW_BEACONS:
      return follow_beacons::apply_follow_beacons_acquiring_task_setup(creature.actor_tasks,
                                                                      {own, metadata, propulsion, chain}, random)
          .has_value();
    default:
      // SEARCH_AND_ATTACK_TARGET, CAPTURE_PEOPLE and RUN_AWAY arrive here. The argument is
      // dereferenced untested, relying on the check in `refused_before_change`.
      return install_acquiring_pair(creature, metadata, *program.initializer_argument_raw.known_value(), random);
  }
}

}  // namespace

// Starts the run-away setup from the creature's current position, with the caller's filter in
// place of a constructor filter. Only success or failure is reported; the setup's error value is
// dropped.
bool install_acquiring_pair(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                            std::uint32_t filter_override, qel_formats::world_random::WorldRandom& random) {
  ::qel_game::run_away::RunAwayAcquiringInputs inputs;
  inputs.position_raw = wander_near_location::unpack_position_words(creature.position_raw());
  inputs.metadata = &metadata;
  inputs.constructor_filter_raw = filter_override;
  inputs.random = &random;
  inputs.runtimes = {sub_h_of(creature), propulsion_of(creature)};
  return ::qel_game::run_away::apply_run_away_task_setup_with_retirement(creature.actor_tasks, inputs).has_value();
}

void merge_state_policy(entity_collision_state::RetailStateWord& word, const entity_behavior::BehaviorProgram& program) {
  const entity_behavior::StatePolicyBits bits = entity_behavior::initial_behavior_state_policy(program);
  // The mask must grow before the value is computed, or a newly set bit would be masked away. With
  // mask 0x1, value 0x1, set 0x4 and clear 0x1, the mask becomes 0x5 and the value 0x4. A bit in
  // both sets ends up set, and bits still unknown are held at zero.
  word.known_mask |= bits.set | bits.clear;
  word.value = word.known_mask & ((word.value & ~bits.clear) | bits.set);
}

void arm_target_speed(const EntityTypeRuntimeMetadata& metadata, entity::SubAPropulsionRuntime* propulsion,
                      sub_h_external_frame::SubHRuntimeState* sub_h_chain,
                      qel_formats::world_random::WorldRandom& random) {
  const auto* topology = metadata.topology.known_value();
  // Both tests are needed: the trash path can bring a chain the topology does not ask for, which
  // is left unmarked, and a wanted chain may be null.
  if (topology != nullptr && topology->sub_h && sub_h_chain != nullptr) task_setup::mark_sub_h_chain_fresh(*sub_h_chain);
  const std::int32_t base = task_setup::sub_a_base_speed(metadata);
  task_setup::draw_drive_speed(random, propulsion,
                               [&](std::uint32_t s) { return task_setup::wandering_speed(base, s); });
}

bool publish_shared_root_class(entity::Entity& creature, const RootClassType& type,
                               const entity_behavior::BehaviorProgram& program,
                               const entity_behavior::BehaviorContextRuntime& context, std::uint32_t kind_mask,
                               qel_formats::world_random::WorldRandom& random,
                               const GroundBehaviorNeighbours& neighbours) {
  // Every refusal comes before the first change: a refused creature keeps
  // its old context and tasks together, instead of a new class over old tasks.
  if (refused_before_change(creature, type, program)) return false;
  creature.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  merge_state_policy(creature.state_flags, program);
  if (axis_class(program.class_id)) {
    // The dereference holds because `refused_before_change` rejects an unresolved axis for these
    // classes. One word of the copy changes and the others are kept; the mask is cut to 16 bits,
    // so 0x12345 is stored as 0x2345.
    auto axis = *creature.actor_common_axis.known_value();
    axis.raw_word_at_0x04 = static_cast<std::uint16_t>(kind_mask);
    creature.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(axis);
  }
  return install_root_class_tasks(creature, type, program, context, random, neighbours);
}

// Installs tasks without repeating the checks of `refused_before_change`. A caller that comes here
// directly must already have a publishable class and the resolved values that class dereferences.
bool install_root_class_tasks(entity::Entity& creature, const RootClassType& type,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random,
                              const GroundBehaviorNeighbours& neighbours) {
  if (install_class(creature, type, program, random, neighbours)) return true;
  creature.publish_behavior_initializer_failure_fallback(context);
  return false;
}

std::optional<ActorTaskRuntime> build_infection_component(
    const defecate_morbex_owner::DefecateMorbexBuilderContext& context,
    const defecate_morbex_owner::DefecateMorbexSetupRequest& request, defecate_morbex_owner::SubARequirementCell& cell) {
  std::optional<ActorTaskRuntime> task;
  if (request == defecate_morbex_owner::defecate_morbex_wander_request()) {
    DefecateMorbexWanderTaskState wander;
    wander.private_state = wander_from(context.position_raw);
    task = ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexWander>(wander);
  } else if (request == defecate_morbex_owner::defecate_morbex_terrain_request(request.parameter)) {
    // The request is compared with a terrain request built from its own parameter, so any
    // parameter matches if the rest does. A parameter of 700 gives a task with a lifetime of 700
    // ms.
    task = ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexTerrain>(
        DefecateMorbexTerrainTaskState{.lifetime_ms = request.parameter});
  } else {
    return std::nullopt;
  }
  // The custody mark: the setup holds the creature's drive.
  if (task_setup::check_wandering_mover_metadata(context.metadata) || cell.value != 1) return std::nullopt;
  // Each component built draws its own speed, so the number and order of the requests decide how
  // far the random stream advances.
  arm_target_speed(context.metadata, cell.runtime, context.sub_h_chain, context.random);
  return task;
}

std::optional<ActorTaskRuntime> InfectionComponentBuilder::build(
    const defecate_morbex_owner::DefecateMorbexSetupRequest& request, defecate_morbex_owner::SubARequirementCell& cell,
    const defecate_morbex_owner::DefecateMorbexBuilderContext& context) {
  return build_infection_component(context, request, cell);
}

}  // namespace qel_game::native_ground_actor::publication
