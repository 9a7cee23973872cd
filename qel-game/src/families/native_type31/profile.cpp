/*
 * Tests whether an entity, its metadata and its running tasks fit one of the family's four
 * members, and publishes a member's acquiring tasks. The tables here are indexed by slot, where 0
 * to 3 stand for types 31, 105, 73 and 109, so their rows must keep that order. Publishing and the
 * later graph check read the same lifetime array, which is why a published infection graph passes
 * graph_authenticates for its own slot. The checks take their entity as const;
 * publish_type31_acquiring alone takes one it may change.
 */
#include "qel_game/families/native_type31/profile.hpp"

#include <algorithm>

#include "qel_game/families/common/native_ground_actor/publication.hpp"

namespace qel_game::native_type31 {

namespace {

namespace gfc = ground_family_checks;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorChoice;

constexpr std::array<BehaviorChoice, 3> TYPE31_CHOICES{{{2, 8, 10}, {1, 1, 4}, {1, 2, 5}}};
constexpr std::array<BehaviorChoice, 2> TYPE105_CHOICES{{{2, 8, 10}, {1, 1, 4}}};
constexpr std::array<BehaviorChoice, 3> TYPE73_CHOICES{{{1, 20, 6}, {2, 100, 10}, {1, 20, 4}}};
constexpr std::array<BehaviorChoice, 3> TYPE109_CHOICES{{{1, 10, 6}, {2, 100, 10}, {1, 20, 4}}};
// Type 31's fourteen limbs step at 2^30, all but the ninth, which steps at 2^26.
constexpr gfc::LimbDescriptorRule TYPE31_LIMBS{
    .count = 14, .first_word = 1u << 30, .second_word = 3u << 28, .odd_node = 8, .odd_first_word = 1u << 26};

// Several columns repeat arrays of profile.hpp and must change with them: the first equals
// TYPE31_FAMILY_DESCRIPTORS, the second ENVIRONMENT_FLAGS (1081 is 0x439, 57 is 0x39) and the
// fourth ROOT_CLASS_PARAMETER.
constexpr std::array<gfc::IdentifyingMetadata, 4> TYPE31_IDENTITIES{{
    {279, 1081, 2560, 5, TYPE31_CHOICES, TYPE31_LIMBS, false},
    {280, 57, 2048, 5, TYPE105_CHOICES, {}, false},
    {303, 57, 3584, 3, TYPE73_CHOICES, {}, false},
    {304, 1081, 3584, 3, TYPE109_CHOICES, {}, false},
}};

// Style identities of the family's task graphs.
constexpr std::uint32_t RUN_AWAY_ACQUIRING = 0x4C7618;
constexpr std::uint32_t RUN_AWAY_FLEEING = 0x4C7660;
constexpr std::uint32_t MOVE_ABOUT_AIMLESSLY = 0x4C7930;
constexpr std::uint32_t WANDER_NEAR_LOCATION = 0x4C79C0;
constexpr std::uint32_t DEFECATE_MORBEX = 0x4C7E88;

using ground_family_checks::slots_are;

bool fleeing_graph_holds(const entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context) {
  // The slots come first because the primary task is dereferenced below without a null check,
  // which holds only once it is known to be RunAway.
  if (!slots_are(e, ActorTaskRuntimeFamily::RunAway, std::nullopt, std::nullopt)) return false;
  const auto* target = context.target_handle_at_0x08.known_value();
  // Two ways to have no target: the handle is unknown (null pointer), or it is known to be empty.
  // Neither can match a tracked entity.
  if (target == nullptr || !target->has_value()) return false;
  const auto* run_away = e.actor_task_state(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::RunAway>();
  return run_away->private_state.tracked_entity_handle == **target;
}

bool infection_graph_holds(std::uint8_t slot, const entity::Entity& e) {
  if (!slots_are(e, ActorTaskRuntimeFamily::DefecateMorbexWander, std::nullopt, ActorTaskRuntimeFamily::DefecateMorbexTerrain)) {
    return false;
  }
  const auto* terrain = e.actor_task_state(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::DefecateMorbexTerrain>();
  // The lifetime tells the members apart: 0 for slots 0 and 1, 64 for slots 2 and 3. The array is
  // indexed unchecked, so the slot must be below 4.
  return terrain->lifetime_ms == Type31FamilyDescription::INFECTION_LIFETIME[slot];
}

}  // namespace

// The slot is the position in TYPE31_FAMILY_TYPES, so type 73 gives 2. The list is unsorted, hence
// a linear search.
std::optional<std::uint8_t> slot_of_type(std::uint32_t entity_type) {
  const auto found = std::ranges::find(TYPE31_FAMILY_TYPES, entity_type);
  if (found == TYPE31_FAMILY_TYPES.end()) return std::nullopt;
  return static_cast<std::uint8_t>(found - TYPE31_FAMILY_TYPES.begin());
}

// Leaves the block's allocation_handle unread; a caller that needs the current lease must compare
// it as publish_lethal_split does.
bool allocation_authenticates(const entity::Entity& e) {
  if (!e.type31_runtime) return false;
  const Type31Runtime& block = *e.type31_runtime;
  // The slot is signed and indexes the arrays below, so both ends are tested first.
  if (block.slot < 0 || block.slot > 3) return false;
  const auto slot = static_cast<std::size_t>(block.slot);
  if (!gfc::allocation_common_holds(e, TYPE31_FAMILY_TYPES[slot], block.allocation_entity_id,
                                    static_cast<std::uint16_t>(TYPE31_FAMILY_DESCRIPTORS[slot])) ||
      !gfc::spawn_mirror_holds(e, block.origin)) {
    return false;
  }
  const bool authored = gfc::spawn_index_of(e).has_value();
  const bool placed = block.split_marker == LEVEL_PLACED_MARKER;
  // Type 31 must have a spawn index and the placed marker, type 105 neither. Types 73 and 109 may
  // be placed or split children, so they need both or neither.
  switch (slot) {
    case 0:
      return authored && placed;
    case 1:
      return !authored && !placed;
    default:
      return authored == placed;
  }
}

// The mask wraps a slot above 3, so 4 would read row 0; authenticate_metadata therefore tests the
// range before it asks.
const gfc::IdentifyingMetadata& identifying_metadata(std::uint8_t slot) { return TYPE31_IDENTITIES.at(slot & 3); }

std::expected<void, Type31Block> authenticate_metadata(std::uint8_t slot, const EntityTypeRuntimeMetadata& metadata) {
  if (slot > 3 || !gfc::metadata_identifies(metadata, identifying_metadata(slot))) {
    return std::unexpected(Type31Block::of(Type31Block::Kind::Metadata));
  }
  return {};
}

bool graph_authenticates(std::uint8_t slot, const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = ground_family_checks::context_carrying_nothing(e);
  if (context == nullptr) return false;
  // The active style decides which tasks must be present. The run-away styles suit all four slots,
  // aimless moving only slot 0 and wandering near a location only slots 2 and 3; an unlisted style
  // fails.
  switch (native_ground_actor::frame_address_of(*context)) {
    case RUN_AWAY_ACQUIRING:
      return slots_are(e, ActorTaskRuntimeFamily::SharedRetarget, ActorTaskRuntimeFamily::TargetAcquisition, std::nullopt);
    case RUN_AWAY_FLEEING:
      return fleeing_graph_holds(e, *context);
    case MOVE_ABOUT_AIMLESSLY:
      return slot == 0 && slots_are(e, ActorTaskRuntimeFamily::SharedRetarget, std::nullopt, std::nullopt);
    case WANDER_NEAR_LOCATION:
      return slot >= 2 && slots_are(e, ActorTaskRuntimeFamily::OrdinaryType9Wander, std::nullopt, std::nullopt);
    case DEFECATE_MORBEX:
      return infection_graph_holds(slot, e);
    default:
      return false;
  }
}

bool publish_type31_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                              const entity_behavior::BehaviorProgram& program,
                              const entity_behavior::BehaviorContextRuntime& context,
                              qel_formats::world_random::WorldRandom& random) {
  if (!creature.type31_runtime || creature.type31_runtime->slot < 0 || creature.type31_runtime->slot > 3) return false;
  const auto slot = static_cast<std::uint8_t>(creature.type31_runtime->slot);
  const auto& choices = identifying_metadata(slot).choices;
  // The program must belong to the member's own list; otherwise the creature is left as it was.
  if (std::ranges::none_of(choices, [&](const BehaviorChoice& c) { return c.behavior_class_id == program.class_id; })) {
    return false;
  }
  const native_ground_actor::publication::RootClassType type{
      metadata, entity_collision_state::RetailRuntimeValue<std::uint16_t>::known(
                    Type31FamilyDescription::INFECTION_LIFETIME[slot])};
  return native_ground_actor::publication::publish_shared_root_class(
      creature, type, program, context, Type31FamilyDescription::ROOT_CLASS_PARAMETER[slot], random);
}

}  // namespace qel_game::native_type31
