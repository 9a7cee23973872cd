/*
 * Turns a freshly spawned entity into a working Main Base and later lets its behavior be selected
 * anew. Publication first checks the type metadata, the spawn record, the parameter block and the
 * entity's starting state, and only then draws a random number and writes to the entity. What it
 * writes includes a MainBaseRuntime holding the facts fixed at that moment. Later authentication
 * and reselection compare the live entity with that record, so they succeed only after
 * publication. Both paths install the behavior context and tasks through the same graph step.
 */
#include "qel_game/families/main_base_runtime/native.hpp"

#include <algorithm>
#include <array>

#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/main_base_abort/level_one_metadata.hpp"

namespace qel_game::main_base_runtime {

namespace {

namespace lo = main_base_level_one_metadata;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using Kind = MainBaseError::Kind;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

std::unexpected<MainBaseError> main_base_failure(Kind kind) { return std::unexpected(MainBaseError::of(kind)); }

constexpr std::array<std::uint16_t, 4> MAIN_BASE_MODELS{0x011E, 0x00E1, 0x011E, 0x00E1};
constexpr entity_behavior::BehaviorChoice MAIN_BASE_ROWS[] = {{1, 1, MAIN_BASE_PROGRAM}};

// The runtime and the entity agree on everything publication fixed.
bool runtime_describes(const Entity& e) {
  const MainBaseRuntime* runtime = e.main_base_runtime ? &*e.main_base_runtime : nullptr;
  // The null test must come first, since the later terms read through the pointer. A change to the
  // entity's id, spawn link or model slots after publication makes this false, and reselection is
  // then refused.
  return runtime != nullptr && e.live == 1 && e.entity_type == MAIN_BASE_TYPE && runtime->entity_id == e.id &&
         native::link_field(e) == runtime->spawn_link && runtime->model_slots == e.model_slots &&
         e.base_factory_progression.selector <= 1;
}

bool progression_initial(const BaseFactoryProgression& p) { return p == BaseFactoryProgression{}; }

}  // namespace

std::string debug_text(const MainBaseError& error) {
  // Indexed by the enumerator's number, so the names must stay in the order of Kind, and a new
  // kind needs its name here too.
  static constexpr std::string_view NAMES[] = {"Identity",         "Metadata",  "Config", "ComponentStorage",
                                               "AlreadyPublished", "Selection", "Runtime"};
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  if (error.kind != Kind::Runtime) return std::string(name);
  return std::string(name) + "(\"" + error.message + "\")";
}

namespace native {

std::optional<std::uint64_t> link_field(const Entity& e) {
  return entity::spawn_record_of(e);
}

bool main_base_allocation_authenticates(const Entity& e) { return runtime_describes(e); }

// Adds the lease to the entity's own check: the identity stored at publication must equal the
// manager's present lease for this id, so a runtime left from another allocation under the same id
// does not pass. The order matters, because runtime_describes is what proves main_base_runtime is
// set before it is dereferenced.
bool main_base_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const Entity* e = manager.find_entity(id);
  return e != nullptr && runtime_describes(*e) && e->main_base_runtime->allocation_identity == manager.actor_lease(id);
}

std::expected<void, MainBaseError> authenticate_metadata(const entity::EntityTypeRuntimeMetadata& m) {
  constexpr entity_collision_state::CommonMoverComponentTopology BASE_TOPOLOGY{.sub_m = true};
  // The initializer is tested first because the later terms dereference it.
  const bool holds = m.initializer && m.model_slots == MAIN_BASE_MODELS && m.mass == MASS &&
                     m.initial_health == FRESH_HEALTH && m.initializer->state_policy == CLASS_WORD &&
                     m.initializer->raw_dword_at_0xc8 == 0 && m.initializer->raw_dword_at_0xcc == 0 &&
                     std::ranges::equal(m.initializer->behavior_choices, MAIN_BASE_ROWS) &&
                     lo::topology_is(m, BASE_TOPOLOGY);
  if (!holds) return main_base_failure(Kind::Metadata);
  return {};
}

std::expected<MainBaseSelection, MainBaseError> publish_main_base(Entity& e, std::uint64_t allocation_identity,
                                                                  std::uint32_t entity_id,
                                                                  const entity::EntityTypeRuntimeMetadata& metadata,
                                                                  const qel_formats::levels::EntitySpawn& spawn,
                                                                  const qel_formats::terrain::TerrainGrid& terrain,
                                                                  qel_formats::world_random::WorldRandom& random) {
  if (auto checked = authenticate_metadata(metadata); !checked) return std::unexpected(checked.error());

  // Identity against the spawn record.
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(spawn);
  bool same = e.live == 1 && e.entity_type == MAIN_BASE_TYPE && f.entity_type == MAIN_BASE_TYPE && e.id == entity_id &&
              link_field(e) == f.spawn_index && f.plain();
  // An override of 0 means the type's own model. With metadata 0x011E in slot 0, override 0
  // expects 0x011E, while override 0x0200 expects 0x0200. The loop stops at the first mismatch.
  for (std::size_t i = 0; same && i < 4; ++i) {
    const std::uint32_t number = f.model_overrides[i] != 0 ? f.model_overrides[i] : metadata.model_slots[i];
    const std::optional<std::uint16_t> expected =
        number != 0 ? std::optional(static_cast<std::uint16_t>(number)) : std::nullopt;
    same = e.model_slots.value()[i] == expected;
  }
  // The raw position packs x in bits 0 to 15, height in bits 16 to 31 and z in bits 32 to 47. Only
  // x and z are compared, as the height is replaced from the terrain below.
  const std::uint64_t raw = e.position_raw();
  same = same && e.active_model == e.model_slots[0] &&
         hover::saturating_heading_word_from_radians(e.heading) == f.pose[0] &&
         e.attitude == (std::uint32_t{f.pose[1]} | std::uint32_t{f.pose[2]} << 16) && (raw & 0xFFFF) == f.x &&
         ((raw >> 32) & 0xFFFF) == f.z;
  if (!same) return main_base_failure(Kind::Identity);

  // The parameter block: all zero, or zero but for a last 64-bit word of 31.
  if (!spawn.block) return main_base_failure(Kind::Config);
  const auto& block = *spawn.block;
  std::uint64_t tail = 0;
  // Reads the last eight bytes as a little-endian word: 31 in the first of them gives 31, but 31
  // in the last gives 31 << 56 and is refused.
  for (std::size_t i = 0; i < 8; ++i) tail |= std::uint64_t{block[PARAMETER_BLOCK_BYTES - 8 + i]} << (8 * i);
  const bool head_zero = std::all_of(block.begin(), block.end() - 8, [](std::uint8_t b) { return b == 0; });
  if (!head_zero || (tail != 0 && tail != PARAMETER_BLOCK_TAIL)) return main_base_failure(Kind::Config);

  if (e.main_base_runtime || e.actor_tasks_nonempty_for_initial_publication()) {
    return main_base_failure(Kind::AlreadyPublished);
  }

  // The construction leaves the health to the family: unset, or already the fresh 99999.
  const std::uint32_t* health = e.health_state.known_value();
  // A health that is not known passes, but a known 0 does not.
  if (!progression_initial(e.base_factory_progression) || (health != nullptr && *health != FRESH_HEALTH) ||
      e.checked_hit.last_hit_tick != 0) {
    return main_base_failure(Kind::ComponentStorage);
  }
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(MAIN_BASE_PROGRAM);
  if (program == nullptr) return main_base_failure(Kind::Selection);

  // Exactly one draw per publication, taken after the checks above, so a spawn they refuse leaves
  // the random sequence where it was. The number does not steer the selection; only its upper half
  // is reported, 0x12345678 giving 0x1234.
  const std::uint32_t drawn = random.next();
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::from_fresh_weighted_selection(*program);
  if (!context) return main_base_failure(Kind::Selection);

  // On the ground under the record's position.
  const std::int16_t ground = terrain.bilinear_height_raw(f.x, f.z);
  // The mask clears the old height and keeps x and z. Going through uint16_t stops a negative
  // height from spreading its sign into z: x 0x1234, z 0x5678 and ground -2 give 0x5678FFFE1234.
  e.set_position_raw((raw & 0xFFFF'0000'FFFFull) | std::uint64_t{static_cast<std::uint16_t>(ground)} << 16);

  e.pending_callback_latch = false;
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(FRESH_HEALTH);
  // Its frame prefix starts from rest with the graph.
  e.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = entity::SchedulerMode{.tag = 0, .unit_step = 0};
  e.main_base_runtime = MainBaseRuntime{
      .model_slots = e.model_slots,
      .allocation_identity = allocation_identity,
      .entity_id = entity_id,
      .spawn_link = f.spawn_index,
      .parameter_block = block,
  };
  publish_graph(e, *context, allocation_identity);
  return MainBaseSelection{MAIN_BASE_PROGRAM, static_cast<std::uint16_t>(drawn >> 16)};
}

// Replaces the context, empties the two lesser task slots and starts a new primary task bound to
// the allocation. It checks nothing and reports no failure, so callers must finish their checks
// first.
void publish_graph(Entity& e, const BehaviorContextRuntime& context, std::uint64_t allocation_identity) {
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(context);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::MainBase>(
                                  MainBaseTaskState{.allocation_identity = allocation_identity}));
}

// Renews only the context and tasks; health, position, scheduler clocks and the published runtime
// stay as they are.
std::expected<MainBaseSelection, MainBaseError> reselect_main_base(Entity& e,
                                                                   qel_formats::world_random::WorldRandom& random) {
  if (!runtime_describes(e)) return main_base_failure(Kind::Identity);
  const auto* current = e.behavior_context.known_value();
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(MAIN_BASE_PROGRAM);
  // The context can be absent in two ways, not known or known to be empty, and both must be ruled
  // out before the double dereference below.
  if (current == nullptr || !*current || program == nullptr) return main_base_failure(Kind::ComponentStorage);
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::reselect_named_type_default(
      **current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!context) return main_base_failure(Kind::ComponentStorage);
  // Drawn only once the new context exists, so a failed reselection consumes no random number.
  const std::uint32_t drawn = random.next();
  publish_graph(e, *context, e.main_base_runtime->allocation_identity);
  return MainBaseSelection{MAIN_BASE_PROGRAM, static_cast<std::uint16_t>(drawn >> 16)};
}

}  // namespace native
}  // namespace qel_game::main_base_runtime
