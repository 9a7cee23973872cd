/*
 * Decides whether an actor and its metadata really belong to the type-30 family, and publishes the
 * first behavior of its two members. The checks start from the runtime block the birth installed,
 * whose slot (0 for type 30, 1 for type 33) selects the row in each constant table. Type 33 and
 * two of type 30's classes go through the shared root-class publication; type 30's third class
 * builds its furniture task here.
 */
#include "qel_game/families/native_type30/profile.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/task_setup.hpp"

namespace qel_game::native_type30 {

namespace {

namespace gfc = ground_family_checks;
namespace bc = entity_behavior::behavior_class;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorChoice;

// The third number of each choice is the behavior class, so type 30 can be given classes 5, 7 and
// 26, the three its publication accepts.
constexpr std::array<BehaviorChoice, 3> TYPE30_CHOICES{{{1, 1, 5}, {6, 9, 7}, {1, 4, 26}}};
constexpr std::array<BehaviorChoice, 2> TYPE33_CHOICES{{{1, 1, 6}, {1, 5, 32}}};
constexpr std::array<std::uint16_t, 2> TYPE30_DESCRIPTORS{TYPE30_MODEL, TYPE33_MODEL};
constexpr std::size_t TYPE30_LIMB_COUNT = 10;

// Rows are indexed by slot. The fourth number, 165 or 5, is the same filter word that
// ROOT_CLASS_PARAMETER holds for that slot.
constexpr std::array<gfc::IdentifyingMetadata, 2> TYPE30_IDENTITIES{{
    {TYPE30_MODEL, 1081, 3584, 165, TYPE30_CHOICES, {.count = 10, .first_word = 1u << 30, .second_word = 3u << 28}, true},
    {TYPE33_MODEL, 49, 3072, 5, TYPE33_CHOICES, {.count = 4, .first_word = 1u << 29, .second_word = 1u << 28}, true},
}};

std::expected<void, Type30Block> identified(std::uint8_t slot, const EntityTypeRuntimeMetadata& m) {
  if (!gfc::metadata_identifies(m, identifying_metadata(slot))) return std::unexpected(Type30Block::of(Type30Block::Kind::Metadata));
  return {};
}

native_ground_actor::publication::RootClassType root_type(const EntityTypeRuntimeMetadata& metadata) {
  // Neither member plants infection: the lifetime only has to be known.
  return {metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(0)};
}

std::size_t limb_count(const entity::Entity& creature) {
  // An unknown or null chain counts as 0 limbs, which can never equal the 10 that type 30's
  // publication asks for.
  const auto* chain = creature.sub_h_runtime.known_value();
  return chain != nullptr && *chain ? (*chain)->nodes.size() : 0;
}

// Class 26 of type 30: the furniture task aimed at the actor's own height.
bool publish_type30_trash(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                          const entity_behavior::BehaviorContextRuntime& context,
                          qel_formats::world_random::WorldRandom& random) {
  // Both lower slots are cleared before the metadata is checked, so they stay empty even when the
  // check fails and the fallback behavior is published.
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  creature.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // The check yields a value when it refuses, so a true condition is the failure path.
  if (task_setup::check_wandering_mover_metadata(metadata)) {
    creature.publish_behavior_initializer_failure_fallback(context);
    return false;
  }
  auto* drive = creature.propulsion_runtime.known_value();
  auto* chain = creature.sub_h_runtime.known_value();
  // The drive is dereferenced without a test because publish_type30_acquiring has already refused
  // an unknown or null one; any new caller must do the same.
  native_ground_actor::publication::arm_target_speed(metadata, &**drive, chain != nullptr && *chain ? &**chain : nullptr,
                                                     random);
  // The height sits in bits 16 to 31 of the packed position and is signed: 0xFF9C there becomes
  // -100.
  const auto y = static_cast<std::int16_t>(creature.position_raw() >> 16);
  TrashFurnitureTaskState task;
  task.target_y = entity_collision_state::RetailRuntimeValue<std::int16_t>::known(y);
  // Only the height is meaningful in this target; x and z are left at 0.
  task.target.target_position_raw = {0, y, 0};
  task.kind_filter = TrashFurnitureTaskState::ANY_KIND;
  task.target_y_is_approximation = true;
  creature.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TrashFurniture>(task));
  return true;
}

}  // namespace

bool native_allocation_authenticates(const entity::Entity& e) {
  if (!e.type30_runtime) return false;
  const Type30Runtime& block = *e.type30_runtime;
  // This must come before the table lookups below, which index two-entry arrays with the slot and
  // do no bounds check of their own.
  if (block.slot > 1) return false;
  const std::optional<std::uint64_t> spawn = gfc::spawn_index_of(e);
  return gfc::allocation_common_holds(e, Type30FamilyDescription::TYPES[block.slot], block.allocation_entity_id,
                                      TYPE30_DESCRIPTORS[block.slot]) &&
         spawn && *spawn == block.origin;
}

bool native_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  // The order matters: the entity's own check proves that the runtime block exists before the
  // lease handle is read from it. An id the manager does not know answers false.
  return e != nullptr && native_allocation_authenticates(*e) &&
         gfc::lease_holds(manager, id, e->type30_runtime->allocation_handle);
}

// Masking keeps the index in range, so a slot of 2 reads row 0 instead of failing. A caller that
// must refuse a bad slot has to test it first, as native_allocation_authenticates does.
const gfc::IdentifyingMetadata& identifying_metadata(std::uint8_t slot) { return TYPE30_IDENTITIES.at(slot & 1); }

std::expected<void, Type30Block> authenticate_metadata(const EntityTypeRuntimeMetadata& m) { return identified(0, m); }
std::expected<void, Type30Block> authenticate_type33_metadata(const EntityTypeRuntimeMetadata& m) {
  return identified(1, m);
}

void store_kl_components(entity::Entity& e, intro2_common_mover::kl_components::Intro2KlComponents components) {
  // The birth block has to be installed before the components are stored; the wrong order stops
  // the program instead of reporting an error.
  if (!e.type30_runtime) qel_core::fatal_stop("a type-30 family actor holds its runtime block");
  e.kl_mover = std::move(components);
}

bool publish_type30_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t c = program.class_id;
  // This test and the next one run before anything is written, so a creature refused by either is
  // left as it was.
  if (c != bc::MOVE_ABOUT_AIMLESSLY && c != bc::SEARCH_AND_ATTACK_TARGET && c != bc::TRASH_FURNITURE) return false;
  const auto* drive = creature.propulsion_runtime.known_value();
  if (creature.actor_common_axis.known_value() == nullptr || drive == nullptr || !*drive ||
      limb_count(creature) != TYPE30_LIMB_COUNT) {
    return false;
  }
  // An unresolved argument for the search class stops the program rather than returning false, so
  // the caller must resolve it beforehand. The other two classes are let through without this
  // test.
  if (c == bc::SEARCH_AND_ATTACK_TARGET && program.initializer_argument_raw.is_unresolved()) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
  if (c != bc::TRASH_FURNITURE) {
    // Classes 5 and 7 take the same steps as the shared root class, class 7
    // with type 30's filter word.
    return native_ground_actor::publication::publish_shared_root_class(
        creature, root_type(metadata), program, context, Type30FamilyDescription::ROOT_CLASS_PARAMETER[0], random);
  }
  // The furniture class bypasses the shared publication, so its context and state policy are
  // written here. Both stay written if the furniture task then fails, so a false result from this
  // path does not mean an unchanged creature.
  creature.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  native_ground_actor::publication::merge_state_policy(creature.state_flags, program);
  return publish_type30_trash(creature, metadata, context, random);
}

bool publish_type33_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random) {
  // Unlike type 30, no class or limb test is made here; the shared publication's answer is
  // returned as it is.
  return native_ground_actor::publication::publish_shared_root_class(
      creature, root_type(metadata), program, context, Type30FamilyDescription::ROOT_CLASS_PARAMETER[1], random);
}

}  // namespace qel_game::native_type30
