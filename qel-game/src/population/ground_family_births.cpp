#include "qel_game/population/ground_family_births.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"

#include "qel_game/families/native_type12/birth.hpp"
#include "qel_game/families/native_type30/birth.hpp"
#include "qel_game/families/native_type31/birth.hpp"
#include "qel_game/families/native_type76/birth.hpp"
#include "qel_game/families/native_type38/construction.hpp"
#include "qel_game/families/intro2_type17/construction.hpp"
#include "qel_game/families/intro2_type53/construction.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/profile.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type58/construction.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/native_type56/construction.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/actors/hover.hpp"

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
    case AuthoredFamily::Type38Family:
      return native_type38::birth_profile(type);
    case AuthoredFamily::Type18:
    case AuthoredFamily::Type28:
    case AuthoredFamily::Type40:
    case AuthoredFamily::Type122:
    case AuthoredFamily::Type53:
    case AuthoredFamily::Type26:
      return single_type_ground::birth_profile_of(type);
    default:
      return nullptr;
  }
}

// A terrain cell's infected flag: an actor born on one wears its model's
// infected variant.
constexpr std::uint8_t OPENING_CELL_INFECTED = 0x10;

// What the construction path prepares of a ground actor before its family
// constructor checks it.
void prepare_ground_actor(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                          const ground_family_checks::IdentifyingMetadata& identity) {
  if (metadata.initial_health) e.health_state = RetailRuntimeValue<std::uint32_t>::known(*metadata.initial_health);
  e.sub_j_runtime = sub_j_attachment_runtime_from_constructor(metadata.sub_j);
  e.actor_common_axis = RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      ground_family_checks::common_axis_of(identity));
  // Its frames time themselves from a scheduler block that starts at zero;
  // the body construction leaves it unresolved.
  e.scheduler_clock = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_step_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_secondary_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
}
void prepare_ground_actor(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                          const ground_family_birth::GroundBirthProfile& profile) {
  prepare_ground_actor(e, metadata, profile.identity);
}

// The constructor input of a spawn record's prepared actor.
GroundConstructorInput spawn_input(Entity& e, const EntityTypeRuntimeMetadata& metadata, std::span<const Entity> entities,
                                   std::span<const std::uint32_t> entity_search_words,
                                   const qel_formats::levels::SpawnFields& f, std::uint64_t allocation_handle,
                                   std::uint32_t entity_id, const qel_formats::terrain::TerrainGrid* terrain,
                                   std::uint32_t surface_bits) {
  return {.entity = e,
          .metadata = metadata,
          .entities = entities,
          .entity_search_words = entity_search_words,
          .entity_type = f.entity_type,
          .descriptor_words = f.model_overrides,
          .spawn_index = f.spawn_index,
          .position_raw = f.packed_position(),
          .pose = f.pose,
          .flag_word = f.initializer_word,
          .plain = f.plain(),
          .allocation_handle = allocation_handle,
          .entity_id = entity_id,
          .terrain = terrain,
          .surface_bits = surface_bits};
}

template <class Result>
std::expected<void, std::string> told(const Result& born) {
  if (!born) return std::unexpected(debug_text(born.error()));
  return {};
}

// A type-17 actor's prepared record: what every ground actor's holds, with
// the type's acquisition axis.
constexpr ground_family_checks::IdentifyingMetadata TYPE17_PREPARED{
    .descriptor = intro2_type17::INTRO2_TYPE17_MODEL, .axis_limit_raw = 2560, .axis_filter_raw = 3};

template <class Result>
std::expected<void, std::string> told_type26(const Result& born) {
  if (!born) return std::unexpected(intro2_type26_defecate_morbex::debug_text(born.error()));
  return {};
}

template <class Result>
std::expected<void, std::string> told_name(const Result& born) {
  if (!born) return std::unexpected(std::string(intro2_type16::debug_name(born.error())));
  return {};
}

// The prepared records of the walking families 16/128, 94 and 58: their
// descriptor and their search record.
constexpr ground_family_checks::IdentifyingMetadata TYPE16_PREPARED{
    .descriptor = intro2_type16::TYPE16_DESCRIPTOR, .axis_limit_raw = 3584, .axis_filter_raw = 3109};
constexpr ground_family_checks::IdentifyingMetadata TYPE94_PREPARED{
    .descriptor = intro2_type94::TYPE94_DESCRIPTOR, .axis_limit_raw = 4608, .axis_filter_raw = 37};
constexpr ground_family_checks::IdentifyingMetadata TYPE58_PREPARED{
    .descriptor = intro2_type58::TYPE58_DESCRIPTOR, .axis_limit_raw = 4096, .axis_filter_raw = 5};
const ground_family_checks::IdentifyingMetadata* walker_prepared(AuthoredFamily family) {
  switch (family) {
    case AuthoredFamily::Type16: return &TYPE16_PREPARED;
    case AuthoredFamily::Type94: return &TYPE94_PREPARED;
    case AuthoredFamily::Type58: return &TYPE58_PREPARED;
    default: return nullptr;
  }
}

// The model a walking family's actors wear.
std::uint32_t walker_model(AuthoredFamily family) {
  switch (family) {
    case AuthoredFamily::Type16: return intro2_type16::TYPE16_DESCRIPTOR;
    case AuthoredFamily::Type94: return intro2_type94::TYPE94_DESCRIPTOR;
    case AuthoredFamily::Type58: return intro2_type58::TYPE58_DESCRIPTOR;
    default: return 0;
  }
}

// A spawn record that dresses its actor in another model than `own`.
bool wears_other_model(std::uint32_t own, const qel_formats::levels::SpawnFields& f) {
  return std::ranges::any_of(f.model_overrides, [&](std::uint32_t model) { return model != 0 && model != own; });
}
bool wears_other_model(AuthoredFamily family, const qel_formats::levels::SpawnFields& f) {
  return wears_other_model(walker_model(family), f);
}

bool walker_record_fits(AuthoredFamily family, std::uint32_t type, const EntityTypeRuntimeMetadata& metadata) {
  switch (family) {
    case AuthoredFamily::Type16: return intro2_type16::native::authenticate_metadata(type == 128, metadata).has_value();
    case AuthoredFamily::Type94: return intro2_type94::native::authenticate_metadata(metadata).has_value();
    case AuthoredFamily::Type58: return intro2_type58::native::authenticate_metadata(metadata).has_value();
    default: return false;
  }
}

// The birth input of a child born during play, on the body its construction
// placed (a hive's child: its creation record names where and how).
GroundConstructorInput play_input(const PlayFamilyBirth& birth, std::uint32_t entity_type) {
  std::optional<std::uint64_t> spawn_index;
  if (birth.creation && birth.creation->kind == 1) spawn_index = birth.creation->authored_spawn_index;
  return {.entity = birth.body,
          .metadata = birth.metadata,
          .entities = birth.entities,
          .entity_type = entity_type,
          .spawn_index = spawn_index,
          .position_raw = birth.placed.packed(),
          .pose = birth.creation ? birth.creation->pose : std::array<std::uint16_t, 3>{},
          .flag_word = birth.creation ? birth.creation->initializer_pair[0] : 0,
          .plain = birth.creation ? birth.creation->plain : true,
          .allocation_handle = birth.allocation_identity,
          .entity_id = birth.entity_id,
          .surface_bits = birth.surface_bits};
}

// A hive's type-38-family child, on the body the hive path placed: what its
// construction would give it (its drive's storage, its state words and K/L
// components), then the family birth.
std::expected<void, std::string> publish_play_type38_birth(const PlayFamilyBirth& birth, WorldFxAccess world_fx) {
  const ground_family_birth::GroundBirthProfile* profile = native_type38::birth_profile(birth.body.entity_type);
  if (profile == nullptr) return std::unexpected(std::string("Identity"));
  if (auto checked = native_type38::authenticate_metadata(profile->slot, birth.metadata); !checked) {
    return std::unexpected(debug_text(checked.error()));
  }
  prepare_ground_actor(birth.body, birth.metadata, *profile);
  auto components = intro2_common_mover::kl_components::Intro2KlComponents::from_native_constructor(birth.metadata);
  if (!components) return std::unexpected(debug_text(ground_family_checks::GroundFamilyBlock::kl(
                              static_cast<std::uint8_t>(components.error()))));
  birth.body.kl_mover = std::move(*components);
  birth.body.active_model = profile->identity.descriptor;
  const GroundConstructorInput input = play_input(birth, birth.body.entity_type);
  return told(native_type38::publish_birth(input, world_fx.random));
}

// A record that common dying reads, stated where still unknown: the common
// dying class, no death sound and none carried along, no world effects, and
// the environment flags the type was born with.
void state_common_dying(entity_collision_state::CommonDyingTypeRecord& dying, std::uint32_t environment_flags) {
  if (dying.alternate_class) return;
  dying.alternate_class = intro2_common_dying::COMMON_DYING_CLASS;
  if (dying.death_sound_tag == 2) dying.death_sound_tag = 0;
  if (dying.death_sound_attachment == 2) dying.death_sound_attachment = 0;
  if (!dying.world_effects_profile) dying.world_effects_profile = 0;
  if (!dying.expected_effective_flags) dying.expected_effective_flags = environment_flags;
}

constexpr std::uint32_t GROUND_BIRTHS_GUNNER_TYPE = 47;

void state_gunner_dying(EntityTypeRuntimeMetadata& metadata) {
  entity_collision_state::CommonDyingTypeRecord& dying = metadata.common_dying;
  // The class its record names (the common dying, 12, which the gunner's
  // metadata check has compared).
  if (!dying.alternate_class) dying.alternate_class = metadata.initializer->raw_dword_at_0x124;
  if (!dying.world_effects_profile) dying.world_effects_profile = 0;
  if (!dying.expected_effective_flags) dying.expected_effective_flags = metadata.initializer->state_policy;
  if (metadata.surface_effects.is_unresolved()) {
    metadata.surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  }
}

// The splitting types 31 and 40 drown: three seconds under the water line
// and their surface lifetime has run out; the surface then lets them go with
// the environment flags they were born with, and they die their own deaths.
constexpr std::uint32_t SPLITTING_TYPES[] = {31, 40};
constexpr entity_collision_state::SurfaceEffects DROWNING{.lifetime_ms = 3000, .selector = 1};

void state_drowning(EntityTypeRuntimeMetadata& metadata, std::uint32_t environment_flags) {
  if (metadata.surface_effects.is_unresolved()) {
    metadata.surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known(DROWNING);
  }
  entity_collision_state::CommonDyingTypeRecord& record = metadata.common_dying;
  if (!record.surface_release_initializer) {
    record.surface_release_initializer = true;
    record.surface_release_flags = environment_flags;
  }
}

// A type-43 or type-35 actor as its construction path prepares it: the
// ground actor's prepared record with the variant's reach, its default flags,
// its mass and the body basis of its authored pose; then its own birth.
std::expected<void, std::string> publish_authored_type43(const AuthoredFamilyRecord& record,
                                                         const qel_formats::levels::SpawnFields& f,
                                                         WorldFxAccess world_fx) {
  const native_type43::Type43Variant* variant = native_type43::variant_of_type(f.entity_type);
  if (variant == nullptr) return std::unexpected(std::string("Identity"));
  Entity& e = record.entity;
  prepare_ground_actor(e, record.metadata,
                       ground_family_checks::IdentifyingMetadata{.axis_limit_raw = static_cast<std::uint32_t>(variant->axis_limit),
                                                                 .axis_filter_raw = 1});
  native_type43::native::prepare_construction(e, *variant, record.metadata);
  const native_type43::native::Type43BirthInput input{
      .entity = e,
      .metadata = record.metadata,
      .record_type = f.entity_type,
      .spawn_index = f.spawn_index,
      .descriptor_words = f.model_overrides,
      .x = f.x,
      .z = f.z,
      .pose = f.pose,
      .flag_word = f.initializer_word,
      .pre_health_buffer = 0,
      .plain = f.plain(),
      .terrain = record.terrain,
      .allocation = record.allocation_identity,
      .expected_id = record.entity_id,
      .surface_bits = record.surface_bits,
  };
  auto born = native_type43::native::publish_authored_type43(input, world_fx.random);
  if (!born) return std::unexpected(std::string(native_type43::debug_name(born.error())));
  return {};
}

}  // namespace

void prepare_fresh_type17_follower(Entity& follower, const EntityTypeRuntimeMetadata& metadata) {
  prepare_ground_actor(follower, metadata, TYPE17_PREPARED);
  intro2_type17::construction::settle_pair_damage_modifier(follower);
  // Its default flags are its record's, as an authored follower's birth
  // gives them.
  if (metadata.initializer) {
    follower.effective_flags = RetailRuntimeValue<std::uint32_t>::known(metadata.initializer->state_policy);
  }
  // The body sounds the death its type record names.
  const entity_collision_state::CommonDyingTypeRecord& dying = metadata.common_dying;
  if (dying.death_sound_tag != 2 && (dying.death_sound_tag & 1) != 0) {
    follower.checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(dying.death_sound_id);
  }
}

std::expected<void, std::string> publish_authored_ground_family(const AuthoredFamilyRecord& record,
                                                                WorldFxAccess world_fx) {
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(record.spawn);
  // A walker whose type does not carry the family's record, or whose spawn
  // record dresses it in another model, is not one of the family's actors:
  // its body stays as the level built it.
  if (walker_prepared(record.family) != nullptr &&
      (!walker_record_fits(record.family, f.entity_type, record.metadata) || wears_other_model(record.family, f))) {
    return {};
  }
  if (const ground_family_birth::GroundBirthProfile* profile = ground_birth_profile(record.family, f.entity_type)) {
    prepare_ground_actor(record.entity, record.metadata, *profile);
  } else if (record.family == AuthoredFamily::Type17) {
    prepare_ground_actor(record.entity, record.metadata, TYPE17_PREPARED);
  } else if (const ground_family_checks::IdentifyingMetadata* walker = walker_prepared(record.family)) {
    prepare_ground_actor(record.entity, record.metadata, *walker);
    intro2_type16::walkers::make_birth_storage(record.entity, f.entity_type);
  }
  const GroundConstructorInput input = spawn_input(record.entity, record.metadata, record.entities, record.entity_search_words, f,
                                                   record.allocation_identity, record.entity_id, &record.terrain,
                                                   record.surface_bits);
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
    case AuthoredFamily::Type38Family:
      return told(native_type38::publish_authored_type38(input, world_fx.random));
    case AuthoredFamily::Type17:
      return told(intro2_type17::construction::publish_authored_type17(input, world_fx.random));
    case AuthoredFamily::Type43:
      return publish_authored_type43(record, f, world_fx);
    case AuthoredFamily::Type16:
      return told_name(intro2_type16::native::publish_authored_type16(input, world_fx.random));
    case AuthoredFamily::Type94:
      return told_name(intro2_type94::native::publish_authored_type94(input, world_fx.random));
    case AuthoredFamily::Type58:
      return told(intro2_type58::construction::publish_authored_type58(input, record.objects, world_fx.random));
    case AuthoredFamily::Type26:
      return told_type26(intro2_type26_defecate_morbex::publish_authored_type26(input, world_fx.random, furniture));
    case AuthoredFamily::Type18:
    case AuthoredFamily::Type28:
    case AuthoredFamily::Type40:
    case AuthoredFamily::Type122:
    case AuthoredFamily::Type53:
      return told(single_type_ground::publish_single_type(f.entity_type, true, input, world_fx.random, furniture));
    default:
      return {};
  }
}

Type31Block publish_split_type31_child(Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                       const Type31FamilyBirthRecord& record,
                                       qel_formats::world_random::WorldRandom& random) {
  // The split's construction prepares the child as a spawn's prepares every
  // actor of the family: its type's health, its profile's common axis and a
  // scheduler block at zero, from which its frames time themselves.
  prepare_ground_actor(child, metadata, native_type31::identifying_metadata(record.family_slot));
  auto born = native_type31::publish_split_child(child, metadata, record.placed.packed(), record.allocation_handle, random);
  if (!born) return born.error();
  return Type31Block::published();
}

std::expected<void, std::string> publish_opening_single_type(std::uint32_t type, const AuthoredSpawnInput& in,
                                                            qel_formats::world_random::WorldRandom& random) {
  const ground_family_birth::GroundBirthProfile* profile = single_type_ground::birth_profile_of(type);
  if (profile == nullptr || in.index >= in.entities.size() || in.context.terrain == nullptr) {
    return std::unexpected(std::string("Identity"));
  }
  Entity& e = in.entities[in.index];
  prepare_ground_actor(e, in.metadata, *profile);
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(in.spawn);
  const GroundConstructorInput input = spawn_input(e, in.metadata, in.entities.first(in.index), {}, f, in.frame_token,
                                                   in.entity_id, in.context.terrain, in.surface_bits);
  return told(single_type_ground::publish_single_type(type, true, input, random));
}

std::expected<void, std::string> publish_opening_type17(const AuthoredSpawnInput& in,
                                                        qel_formats::world_random::WorldRandom& random) {
  if (in.index >= in.entities.size() || in.context.terrain == nullptr) return std::unexpected(std::string("Identity"));
  Entity& e = in.entities[in.index];
  prepare_ground_actor(e, in.metadata, TYPE17_PREPARED);
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(in.spawn);
  const GroundConstructorInput input = spawn_input(e, in.metadata, in.entities.first(in.index), {}, f, in.frame_token,
                                                   in.entity_id, in.context.terrain, in.surface_bits);
  return told(intro2_type17::construction::publish_authored_type17(input, random));
}

std::expected<void, std::string> publish_opening_type58(const AuthoredSpawnInput& in,
                                                        qel_formats::world_random::WorldRandom& random) {
  if (in.index >= in.entities.size() || in.context.terrain == nullptr) return std::unexpected(std::string("Identity"));
  Entity& e = in.entities[in.index];
  const qel_formats::levels::SpawnFields f = qel_formats::levels::spawn_fields(in.spawn);
  if (!walker_record_fits(AuthoredFamily::Type58, f.entity_type, in.metadata) ||
      wears_other_model(AuthoredFamily::Type58, f)) {
    return {};
  }
  prepare_ground_actor(e, in.metadata, TYPE58_PREPARED);
  intro2_type16::walkers::make_birth_storage(e, intro2_type58::TYPE58);
  // The scene's own hand-placed one is born without a lease.
  if (f.spawn_index == intro2_type58::OPENING_SEED) {
    return told(intro2_type58::native::publish_intro2_type58(e, in.metadata, in.entities.first(in.index),
                                                             *in.context.terrain, in.context.objects, random));
  }
  const GroundConstructorInput input = spawn_input(e, in.metadata, in.entities.first(in.index), {}, f, in.frame_token,
                                                   in.entity_id, in.context.terrain, in.surface_bits);
  return told(intro2_type58::construction::publish_authored_type58(input, in.context.objects, random));
}

namespace {

// The body of one of the opening scene's hand-placed walkers, prepared as the
// walking families' construction prepares it; none for an index past the store.
Entity* prepared_opening_walker(std::span<Entity> entities, std::size_t index, const EntityTypeRuntimeMetadata& metadata,
                                const ground_family_checks::IdentifyingMetadata& identity) {
  if (index >= entities.size()) return nullptr;
  prepare_ground_actor(entities[index], metadata, identity);
  intro2_type16::walkers::make_birth_storage(entities[index], entities[index].entity_type);
  return &entities[index];
}

std::unexpected<std::string> opening_walker_missing() {
  return std::unexpected(std::string(intro2_type16::debug_name(intro2_type16::Intro2Type16Error::Identity)));
}

}  // namespace

std::expected<void, std::string> publish_opening_type16(const Intro2Type16Seed& seed, const EntityTypeRuntimeMetadata& metadata,
                                                        std::span<Entity> entities, std::size_t index,
                                                        const qel_formats::terrain::TerrainGrid& terrain,
                                                        qel_formats::world_random::WorldRandom& random) {
  namespace fm = qel_formats::fixed_math;
  Entity* e = prepared_opening_walker(entities, index, metadata, TYPE16_PREPARED);
  if (e == nullptr) return opening_walker_missing();
  if (auto stored = intro2_type16::native::authenticate_birth_storage(*e); !stored) return told_name(stored);
  const intro2_type16::MoverBlock seeded =
      intro2_type16::mover_block_with(fm::wrap_cast<std::uint8_t>(seed.ordinal), fm::wrap_cast<std::uint8_t>(seed.value));
  return told_name(intro2_type16::native::publish_birth(*e, false, metadata, entities.first(index), terrain, seeded,
                                                       std::nullopt, random));
}

std::expected<void, std::string> publish_opening_type94(const EntityTypeRuntimeMetadata& metadata,
                                                        std::span<Entity> entities, std::size_t index,
                                                        const qel_formats::terrain::TerrainGrid& terrain,
                                                        qel_formats::world_random::WorldRandom& random) {
  Entity* e = prepared_opening_walker(entities, index, metadata, TYPE94_PREPARED);
  if (e == nullptr) return opening_walker_missing();
  return told_name(intro2_type94::native::publish_intro2_type94(*e, metadata, entities.first(index), terrain, random));
}

namespace {

// The body of an actor the opening scene bears itself, as the type's
// constructor leaves it: what every ground actor's prepared record holds,
// and the state words and model of the type (the infected variant on an
// infected cell).
void prepare_opening_body(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                          const ground_family_birth::GroundBirthProfile& profile,
                          const qel_formats::terrain::TerrainGrid* terrain) {
  prepare_ground_actor(e, metadata, profile);
  if (terrain == nullptr || !metadata.initializer) return;
  const RawPosition at = RawPosition::from_packed(e.position_raw());
  const std::size_t cell = terrain_queries::cell_index(at.x, at.z);
  std::uint32_t value = profile.state_value | (e.state_flags.value & state_bit::SURFACE_BITS);
  if (cell < terrain->cells.size() && (terrain->cells[cell][2] & OPENING_CELL_INFECTED) != 0) value |= state_bit::DYING_MODEL;
  const entity_behavior::StatePolicyBits policy = entity_behavior::translate_state_policy(metadata.initializer->state_policy);
  e.state_flags = {(value & ~policy.clear) | policy.set, 0xFFFFFFFF};
  e.active_model = profile.identity.descriptor;
}

}  // namespace

std::expected<void, std::string> publish_opening_type26(
    Entity& e, const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid* terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random) {
  namespace t26 = intro2_type26_defecate_morbex;
  Entity prepared = e;
  prepare_opening_body(prepared, metadata, *single_type_ground::birth_profile_of(t26::TYPE26), terrain);
  auto born = t26::publish_intro2_type26(prepared, metadata, terrain, objects, random);
  if (!born) return std::unexpected(t26::debug_text(born.error()));
  e = std::move(prepared);
  return {};
}

std::expected<void, std::string> publish_opening_type53(const AuthoredSpawnInput& in,
                                                        qel_formats::world_random::WorldRandom& random) {
  if (in.index >= in.entities.size() || in.context.terrain == nullptr) return std::unexpected(std::string("Identity"));
  Entity& e = in.entities[in.index];
  const std::optional<std::uint64_t> spawn = ground_family_checks::spawn_index_of(e);
  if (!spawn || intro2_type53::construction::intro2_type53_place(*spawn) == nullptr) {
    return publish_opening_single_type(intro2_type53::TYPE53, in, random);
  }
  Entity prepared = e;
  prepare_opening_body(prepared, in.metadata, *single_type_ground::birth_profile_of(intro2_type53::TYPE53),
                       in.context.terrain);
  auto born = intro2_type53::construction::publish_intro2_type53(prepared, in.metadata, in.entities.first(in.index),
                                                                 *in.context.terrain, random);
  if (!born) return std::unexpected(debug_text(born.error()));
  e = std::move(prepared);
  return {};
}

std::expected<void, std::string> publish_opening_type30(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                        const Intro2Type30Birth& birth,
                                                        qel_formats::world_random::WorldRandom& random) {
  const ground_family_birth::GroundBirthProfile* profile = native_type30::birth_profile(e.entity_type);
  if (profile == nullptr) return std::unexpected(std::string("Identity"));
  prepare_ground_actor(e, metadata, *profile);
  // The construction has checked the actor's angles against its spawn's.
  const GroundConstructorInput input{
      .entity = e,
      .metadata = metadata,
      .entities = birth.earlier,
      .entity_type = e.entity_type,
      .spawn_index = birth.spawn_index,
      .position_raw = e.position_raw(),
      .pose = {hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
               static_cast<std::uint16_t>(e.attitude >> 16)},
      .allocation_handle = birth.frame_token,
      .entity_id = birth.entity_id};
  return told(native_type30::publish_birth(input, random));
}

std::optional<std::string> authenticate_play_ground_metadata(PlayBirthFamily family,
                                                             const EntityTypeRuntimeMetadata& metadata,
                                                             std::uint32_t child_type) {
  // A type-38-family child's record is checked by its birth, against the
  // body's own type (`publish_play_type38_birth`).
  if (family == PlayBirthFamily::Type38Family) return std::nullopt;
  // A hive's type-76-family child: its member's record (76 → 0, 77 → 1).
  if (family == PlayBirthFamily::Type76Family) {
    if (auto checked = native_type76::authenticate_metadata(static_cast<std::uint8_t>(child_type), metadata); !checked) {
      return debug_text(checked.error());
    }
    return std::nullopt;
  }
  const std::uint32_t type = family == PlayBirthFamily::Type18 ? 18 : family == PlayBirthFamily::Type56 ? 56 : 0;
  if (type == 0) return std::nullopt;
  if (auto checked = single_type_ground::authenticate_metadata_of(type, metadata); !checked) {
    return debug_text(checked.error());
  }
  return std::nullopt;
}

std::expected<void, std::string> publish_play_ground_birth(const PlayFamilyBirth& birth, WorldFxAccess world_fx) {
  if (birth.family == PlayBirthFamily::Type56) {
    if (!birth.ground_runtime) return std::unexpected(std::string("Metadata"));
    const SplitGroundRuntime& split = *birth.ground_runtime;
    native_type56::Type56Runtime block;
    block.allocation_handle = split.allocation_identity;
    block.allocation_entity_id = split.entity_id;
    block.entity_type_copy = 56;
    block.start_position_raw = wander_near_location::unpack_position_words(split.placed.packed());
    block.shape_words = {split.near_word, split.far_word};
    block.sub_d_owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
    // Like every ground actor, a split child walks with its health, its
    // type's common axis and environment flags and its frame timers from zero.
    prepare_ground_actor(birth.body, birth.metadata, single_type_ground::single_type_row(56).identity);
    birth.body.effective_flags = RetailRuntimeValue<std::uint32_t>::known(single_type_ground::single_type_row(56).environment_flags);
    return told(native_type56::construction::publish_birth(birth.body, birth.metadata, birth.entities, block,
                                                           world_fx.random));
  }
  if (birth.family == PlayBirthFamily::Type38Family) return publish_play_type38_birth(birth, world_fx);
  if (birth.family == PlayBirthFamily::Type76Family) {
    const ground_family_birth::GroundBirthProfile* profile = native_type76::birth_profile(birth.body.entity_type);
    if (profile == nullptr) return std::unexpected(std::string("Identity"));
    prepare_ground_actor(birth.body, birth.metadata, *profile);
    return told(native_type76::publish_birth(play_input(birth, birth.body.entity_type), world_fx.random));
  }
  if (birth.family != PlayBirthFamily::Type18) return {};
  prepare_ground_actor(birth.body, birth.metadata, *single_type_ground::birth_profile_of(18));
  return told(single_type_ground::publish_single_type(18, false, play_input(birth, 18), world_fx.random));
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
    if (type == SPLITTING_TYPES[0]) {
      state_drowning(rows[type], native_type31::birth_profile(type)->environment_flags);
    } else if (rows[type].surface_effects.is_unresolved()) {
      rows[type].surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    }
    // The type-30 and type-76 families die by common dying; their members
    // give no death sound and carry none with them, stir no world effects,
    // and keep while dying the environment flags they were born with.
    const ground_family_birth::GroundBirthProfile* dies_commonly =
        type == 30 || type == 33 ? native_type30::birth_profile(type)
        : type == 76 || type == 77 ? native_type76::birth_profile(type)
                                   : nullptr;
    entity_collision_state::CommonDyingTypeRecord& dying = rows[type].common_dying;
    if (dies_commonly != nullptr) state_common_dying(dying, dies_commonly->environment_flags);
  }
  // The walkers (types 16/128, 58 and 94) die by common dying (type 16
  // through its captor's death) with the same neutral record, keeping while
  // dying the world-effects profile of their type's state policy.
  for (const std::uint32_t type : {16u, 128u, 58u, 94u}) {
    if (type >= rows.size() || !rows[type].initializer) continue;
    const bool checked = type == 58   ? intro2_type58::native::authenticate_metadata(rows[type]).has_value()
                         : type == 94 ? intro2_type94::native::authenticate_metadata(rows[type]).has_value()
                                      : intro2_type16::native::authenticate_metadata(type == 128, rows[type]).has_value();
    if (checked) state_common_dying(rows[type].common_dying, rows[type].initializer->state_policy);
  }
  // The opening's and the authored gunners end in common dying too: no world
  // effects, and while dying the flags of their type's state policy; they
  // leave the surface as the other ground types do.
  if (GROUND_BIRTHS_GUNNER_TYPE < rows.size() && rows[GROUND_BIRTHS_GUNNER_TYPE].initializer &&
      shared_type47::authenticate_gunner_metadata(false, rows[GROUND_BIRTHS_GUNNER_TYPE])) {
    state_gunner_dying(rows[GROUND_BIRTHS_GUNNER_TYPE]);
  }
  for (std::uint8_t slot = 0; slot < native_type38::TYPE38_SLOTS; ++slot) {
    const std::uint32_t type = native_type38::TYPE38_FAMILY_TYPES[slot];
    if (type >= rows.size() || !native_type38::authenticate_metadata(slot, rows[type])) continue;
    EntityTypeRuntimeMetadata& metadata = rows[type];
    if (metadata.surface_effects.is_unresolved()) {
      metadata.surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    }
  }
  for (const single_type_ground::SingleTypeRow& row : single_type_ground::SINGLE_TYPE_ROWS) {
    if (row.entity_type >= rows.size() || !ground_family_checks::metadata_identifies(rows[row.entity_type], row.identity)) {
      continue;
    }
    EntityTypeRuntimeMetadata& metadata = rows[row.entity_type];
    if (row.entity_type == SPLITTING_TYPES[1]) {
      state_drowning(metadata, row.environment_flags);
    } else if (metadata.surface_effects.is_unresolved()) {
      metadata.surface_effects = RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    }
    // The captors' standard death ends in common dying, with the same
    // neutral record as the families above; type 26 dies by common dying itself.
    if (row.native_captor || row.entity_type == 26) state_common_dying(metadata.common_dying, row.environment_flags);
    // Types 40 and 56 die by deaths of their own, which play no death sound.
    if (!row.native_captor && metadata.common_dying.death_sound_tag == 2) metadata.common_dying.death_sound_tag = 0;
    // Their acquisitions search the type's axis: its limit as the radius,
    // its word as the filter.
    if (metadata.target_acquisition.search_radius_raw == 0 && metadata.initializer) {
      metadata.target_acquisition.search_radius_raw = metadata.initializer->raw_dword_at_0xc8;
      metadata.target_acquisition.search_filter_raw = metadata.initializer->raw_dword_at_0xcc;
    }
    // The fleeing types (28 and 56) run away without a cry: their records
    // name none.
    const bool flees = std::ranges::any_of(row.identity.choices, [](const entity_behavior::BehaviorChoice& choice) {
      return choice.behavior_class_id == entity_behavior::behavior_class::RUN_AWAY;
    });
    if (flees && metadata.run_away_sound_id.is_unresolved()) {
      metadata.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
      metadata.run_away_sound_period_raw = RetailRuntimeValue<std::uint32_t>::known(0);
    }
  }
}

}  // namespace qel_game::entity::ground_family_births
