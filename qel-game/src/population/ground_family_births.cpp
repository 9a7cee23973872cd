#include "qel_game/population/ground_family_births.hpp"

#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type76/birth.hpp"

namespace qel_game::entity::ground_family_births {

namespace {

using ground_family_birth::GroundConstructorInput;

const ground_family_birth::GroundBirthProfile* ground_birth_profile(AuthoredFamily family, std::uint32_t type) {
  switch (family) {
    case AuthoredFamily::Type12Family:
      return native_type12::birth_profile(type);
    case AuthoredFamily::Type30Family:
      return native_type30::birth_profile(type);
    case AuthoredFamily::Type31Family:
      return native_type31::birth_profile(type);
    case AuthoredFamily::Type76Family:
      return native_type76::birth_profile(type);
    default:
      return nullptr;
  }
}

// What the construction path prepares of a ground actor before its family
// constructor checks it.
void prepare_ground_actor(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                          const ground_family_birth::GroundBirthProfile& profile) {
  if (metadata.initial_health) e.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  e.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      ground_family_checks::common_axis_of(profile.identity));
  // Its frames time themselves from a scheduler block that starts at zero;
  // the body construction leaves it unresolved.
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
}

template <class Result>
std::expected<void, std::string> told(const Result& born) {
  if (!born) return std::unexpected(debug_text(born.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> publish_authored_ground_family(const AuthoredFamilyRecord& record,
                                                                WorldFxAccess world_fx) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(record.spawn);
  if (const ground_family_birth::GroundBirthProfile* profile = ground_birth_profile(record.family, f.entity_type)) {
    prepare_ground_actor(record.entity, record.metadata, *profile);
  }
  const GroundConstructorInput input{.entity = record.entity,
                                     .metadata = record.metadata,
                                     .entities = record.entities,
                                     .entity_type = f.entity_type,
                                     .descriptor_words = f.model_overrides,
                                     .spawn_index = f.spawn_index,
                                     .position_raw = f.packed_position(),
                                     .pose = f.pose,
                                     .flag_word = f.initializer_word,
                                     .plain = f.plain(),
                                     .allocation_handle = record.allocation_identity,
                                     .entity_id = record.entity_id,
                                     .terrain = &record.terrain,
                                     .surface_bits = record.surface_bits};
  const ground_family_birth::TerrainFurnitureSearch furniture(&record.terrain, record.objects);
  switch (record.family) {
    case AuthoredFamily::Type12Family:
      return told(native_type12::publish_native_type12(input, world_fx.random, furniture));
    case AuthoredFamily::Type30Family:
      return told(native_type30::publish_authored_type30(input, world_fx.random, furniture));
    case AuthoredFamily::Type31Family:
      return told(native_type31::publish_native_type31(input, world_fx.random, furniture));
    case AuthoredFamily::Type76Family:
      return told(native_type76::publish_native_type76(input, world_fx.random, furniture));
    default:
      return {};
  }
}

Type31Block publish_split_type31_child(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                       const Type31FamilyBirthRecord& record,
                                       qel_formats::world_random::WorldRandom& random) {
  auto born = native_type31::publish_split_child(child, metadata, record.placed.packed(), record.allocation_handle, random);
  if (!born) return born.error();
  return Type31Block::published();
}

void state_ground_family_types(std::vector<EntityTypeRuntimeMetadata>& rows) {
  constexpr std::uint32_t TYPES[] = {12, 127, 30, 33, 31, 105, 73, 109, 76, 77};
  for (const std::uint32_t type : TYPES) {
    if (type >= rows.size()) continue;
    const std::optional<std::uint8_t> slot = native_type31::slot_of_type(type);
    const ground_family_checks::IdentifyingMetadata& identity =
        type == 12 || type == 127 ? native_type12::identifying_metadata(type == 127 ? 1 : 0)
        : type == 30 || type == 33 ? native_type30::identifying_metadata(type == 33 ? 1 : 0)
        : type == 76 || type == 77 ? native_type76::identifying_metadata(type == 77 ? 1 : 0)
                                   : native_type31::identifying_metadata(slot.value_or(0));
    if (!ground_family_checks::metadata_identifies(rows[type], identity)) continue;
    if (rows[type].surface_effects.is_unresolved()) {
      rows[type].surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    }
  }
}

}  // namespace qel_game::entity::ground_family_births
