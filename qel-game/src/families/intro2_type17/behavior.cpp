/*
 * Chooses a type-17 actor's behaviour and runs the acquisition that belongs to it. `reselect`
 * checks the state bits, context, type record and component storage, and after that hands out the
 * world's generator, plans a choice and publishes the acquiring tasks of the chosen program.
 * `secondary_step` later reads what is in the Secondary slot and lets the pair of behaviour class
 * and task family decide which shared acquisition runs. Both `secondary` overloads lead there and
 * differ in who supplies the type record. Failures of the shared code are turned into the type's
 * own blocks on the way out.
 */
#include "qel_game/families/intro2_type17/behavior.hpp"

#include "qel_game/families/common/ground_capture_hooks.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/intro2_type17/carry_tasks.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type17/type17_follow_beacons_live.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type17::behavior {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
namespace gla = guard_location_owner::acquisition;

constexpr std::uint32_t TYPE17 = 17;
constexpr std::uint32_t DYING_BIT = 0x4000;
constexpr std::uint32_t HELD_BIT = 0x1000;
constexpr std::uint32_t CAPTURE_PEOPLE_CLASS = 9;
constexpr std::uint32_t RUN_AWAY_CLASS = 10;
constexpr std::uint32_t FOLLOW_BEACONS_CLASS = 33;
// `component_storage_holds` wants exactly this many limb nodes, so a chain of 7 fails it just as
// one of 9 does.
constexpr std::size_t TYPE17_LIMB_NODES = 8;
constexpr intro2_capture_pursuit::Intro2CaptureProfile TYPE17_CAPTOR{intro2_capture_pursuit::Intro2CaptureProfile::Kind::Type17};

std::unexpected<Intro2Type17Block> refused(Intro2Type17Block::Value v) { return std::unexpected(Intro2Type17Block{std::move(v)}); }
std::unexpected<Intro2Type17Block> refused_runtime(std::string_view text) { return refused(type17_block::Runtime{text}); }

// Null when row 17 does not pass the type's acceptance check. Otherwise the pointer leads into the
// manager's own table, and nothing is copied.
const entity_collision_state::EntityTypeRuntimeMetadata* type17_metadata(const entity::EntityManager& manager) {
  const entity::TypeMetadataTable& rows = manager.type_metadata;
  return rows.passes(TYPE17, &native::metadata_accepted) ? &rows[TYPE17] : nullptr;
}

// The drive and the limb chain have two layers: the value must be known, and the known value must
// itself be present, since a known absence is an empty optional. The axis has the first layer
// alone. The order of the tests keeps each dereference behind its null check.
bool component_storage_holds(const entity::Entity& e) {
  const auto* axis = e.actor_common_axis.known_value();
  const auto* drive = e.propulsion_runtime.known_value();
  const auto* chain = e.sub_h_runtime.known_value();
  return axis != nullptr && drive != nullptr && *drive && chain != nullptr && *chain &&
         (*chain)->nodes.size() == TYPE17_LIMB_NODES;
}

// The captor families the capture search asks of: type 17 by its own check.
class Type17CaptorChecks final : public intro2_capture_pursuit::CaptorAllocationChecks {
 public:
  // This is the same check `reselect` makes first, so a captor and a reselecting actor are judged
  // by one rule.
  bool type17(const entity::Entity& e) const override { return intro2_type17_allocation_authenticates(e); }
};

// A shared acquisition's block as the type names it; the beacon walk's own
// failure is the follow step's.
Type17Result type17_result_of(const native_ground_actor::behavior::StepResult& step, const entity::EntityManager& manager,
                              std::uint32_t id) {
  // The sense turns round here: an empty `step` means that nothing failed, while the result
  // returned is true on success.
  if (!step) return {};
  // The beacon walk's failure is told from other runtime blocks by its message alone, so the text
  // must stay equal to the shared constant; a runtime block with another message takes the general
  // translation below.
  if (const auto* runtime = std::get_if<native_ground_actor::ground_block::Runtime>(&step->value);
      runtime != nullptr && runtime->message == native_ground_actor::behavior::BEACON_SELECTOR_BLOCK) {
    return refused(type17_block::Follow{});
  }
  // When the store no longer finds the actor, spawn index 0 goes into the block in its place.
  const entity::Entity* e = manager.find_entity(id);
  return std::unexpected(intro2_type17::type17_block_of(*step, e != nullptr ? e->authored_spawn_index : 0));
}

// The secondary step; `authenticated` is the type's record when the frame
// has already checked it, else it is looked up and checked where needed.
Type17Result secondary_step(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                            world_fx::WorldFx& world,
                            const entity_collision_state::EntityTypeRuntimeMetadata* authenticated) {
  // Called in the run-away and follow branches alone, so a bad type record does not stop the two
  // class-9 branches at this point.
  const auto checked_metadata = [&] { return authenticated != nullptr ? authenticated : type17_metadata(manager); };
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) return refused(type17_block::Allocation{});
  entity::Entity& e = *found;
  const std::optional<actor_task_owner::ActorTaskId> task = e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  // An empty slot is a normal state, for instance after a beacon has taken the actor over, so it
  // counts as success.
  if (!task) return {};
  const auto* wrapper = e.actor_tasks.wrappers().find(*task);
  if (wrapper == nullptr || !wrapper->state) return {};
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return refused(type17_block::Graph{});
  const ActorTaskRuntimeFamily family = wrapper->state->family();
  const std::uint32_t c = program->class_id;
  // Class and family must fit together. Class 9 is served with two families, classes 10 and 33
  // with one each; a pair such as class 33 with `TargetAcquisition` matches no branch and ends in
  // the `Graph` refusal at the bottom.
  if (c == CAPTURE_PEOPLE_CLASS && family == ActorTaskRuntimeFamily::CaptureBeaconAcquisition) {
    return carry_tasks::acquire(manager, id, world);
  }
  if (c == CAPTURE_PEOPLE_CLASS && family == ActorTaskRuntimeFamily::TargetAcquisition) {
    // Built on the first call and shared by the later ones, which works because the object holds
    // no state.
    static const Type17CaptorChecks CHECKS;
    return type17_result_of(ground_capture_hooks::acquire_capture_with(manager, id, tick, world, TYPE17_CAPTOR, CHECKS),
                            manager, id);
  }
  if (c == RUN_AWAY_CLASS && family == ActorTaskRuntimeFamily::TargetAcquisition) {
    const entity_collision_state::EntityTypeRuntimeMetadata* metadata = checked_metadata();
    if (metadata == nullptr) return refused(type17_block::Metadata{});
    if (auto acquired = native_ground_actor::run_away::acquire(manager, id, *metadata, world); !acquired) {
      return std::unexpected(type17_block_of(acquired.error()));
    }
    return {};
  }
  if (c == FOLLOW_BEACONS_CLASS && family == ActorTaskRuntimeFamily::FollowBeaconAcquisition) {
    const entity_collision_state::EntityTypeRuntimeMetadata* metadata = checked_metadata();
    if (metadata == nullptr) return refused(type17_block::Metadata{});
    // The scan runs only on the acquiring graph the type publishes.
    const std::optional<actor_task_owner::ActorTaskId> primary = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
    // The owner is made here from the actor's own two slots, so what the check can still refuse is
    // the graph around them: context, style, axis and components.
    if (!primary || !type17_follow_beacons_live::validate_acquiring_owner({*primary, *task, id}, e, *metadata)) {
      return refused(type17_block::Follow{});
    }
    return type17_result_of(native_ground_actor::behavior::beacon_acquisition(manager, id, TYPE17, world), manager, id);
  }
  return refused(type17_block::Graph{});
}

}  // namespace

Intro2Type17Block type17_block_of(const native_ground_actor::run_away::RunAwayAcquisitionBlock& block) {
  // No actor is at hand to name its record, so spawn index 0 is passed.
  return intro2_type17::type17_block_of(native_ground_actor::run_away::ground_block_of(block), 0);
}

Type17Result reselect(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world,
                      bool from_hit) {
  // 1. to 4. The actor, its state bits.
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !intro2_type17_allocation_authenticates(*found)) return refused(type17_block::Allocation{});
  entity::Entity& e = *found;
  // Just the bits that are read below have to be known: 0x4000 from a hit, where the held bit
  // plays no part, and 0x4000 | 0x1000 = 0x5000 otherwise.
  const std::uint32_t needed = from_hit ? DYING_BIT : DYING_BIT | HELD_BIT;
  if ((e.state_flags.known_mask & needed) != needed) return refused_runtime("state bits");
  // Tested before the dying bit: outside a hit, an actor both held and dying returns success
  // unchanged, while from a hit the same actor is refused as dying.
  if (!from_hit && (e.state_flags.value & HELD_BIT) != 0) return {};
  if ((e.state_flags.value & DYING_BIT) != 0) return refused_runtime("dying reentry belongs to class12");
  // 5. to 7. Its behaviour, its type, its storage.
  const entity_behavior::BehaviorContextRuntime* current = native_ground_actor::behavior_context_of(e);
  if (current == nullptr) return refused(type17_block::Graph{});
  const entity_collision_state::EntityTypeRuntimeMetadata* metadata = type17_metadata(manager);
  if (metadata == nullptr) return refused(type17_block::Metadata{});
  // The last check before the generator is handed out, so a refusal up to here leaves both the
  // actor and the random sequence as they were.
  if (!component_storage_holds(e)) return refused_runtime("initializer component storage");
  // 8. The weighted choice over who stands near: the store's live entities.
  const gla::GuardLocationEntityRef own = gla::guard_location_entity_ref(e);
  const auto planned = selection::plan_type17_weighted_selection({.entity_type = e.entity_type,
                                                                  .active_model = INTRO2_TYPE17_MODEL,
                                                                  .metadata = metadata,
                                                                  .actor = &own,
                                                                  .store = &manager,
                                                                  .tick = tick,
                                                                  .last_hit_tick = e.checked_hit.last_hit_tick},
                                                                 world.random);
  if (!planned) return refused(type17_block::Selection{planned.error()});
  // 9. and 10. The chosen behaviour's context and its acquiring tasks.
  const entity_behavior::BehaviorProgram& program = *planned->program;
  // The next context is derived from the current one and takes the program's initial style. An
  // empty result is refused before `publish_acquiring` gets the actor to write to.
  const std::optional<entity_behavior::BehaviorContextRuntime> next =
      entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
          *current, program, program.initial_style_table_index_raw, program.initial_style);
  if (!next) return refused(type17_block::Graph{});
  if (!native::publish_acquiring(e, *metadata, program, *next, world.random)) return refused_runtime("initializer fallback");
  return {};
}

Type17Result secondary(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world) {
  // Null makes the step look the record up itself, and only where a branch needs it.
  return secondary_step(manager, id, tick, world, nullptr);
}

Type17Result secondary(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick, world_fx::WorldFx& world,
                       const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  return secondary_step(manager, id, tick, world, &metadata);
}

}  // namespace qel_game::intro2_type17::behavior
