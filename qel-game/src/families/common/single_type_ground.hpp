#pragma once

// The single-type ground creatures (types 18, 28, 40, 56 and 122): each is a
// ground-actor profile of its own, the ground families' profile of a family
// with one member (`SingleTypeProfile<TYPE>`). What differs between the five
// types is one row of `SINGLE_TYPE_ROWS`: descriptor, custody, environment
// flags, the allocation rules of its block, the values that identify its
// metadata, its birth constants and its capture profile value.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <type_traits>

#include "qel_core/change_stamp.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/actors/spawn_record.hpp"
#include "qel_game/families/common/ground_capture_hooks.hpp"
#include "qel_game/families/common/ground_family_birth.hpp"
#include "qel_game/families/common/ground_family_checks.hpp"
#include "qel_game/families/common/ground_family_profile.hpp"
#include "qel_game/families/common/native_ground_actor/publication.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"
#include "qel_game/families/common/single_type_runtime.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"

namespace qel_game::native_type40::search {
// The type-40 task graph of the behaviour its context names.
bool graph_authenticates(const entity::Entity& entity);
}  // namespace qel_game::native_type40::search

namespace qel_game::intro2_type53::aim {
// The type-53 aim step: it follows its target for a while and never fires.
std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_aim(entity::EntityManager& manager,
                                                                          std::uint32_t entity_id,
                                                                          std::uint32_t step_micros, bool hold);
}  // namespace qel_game::intro2_type53::aim

namespace qel_game::single_type_ground {

namespace gfc = ground_family_checks;
using entity_collision_state::EntityTypeRuntimeMetadata;
using intro2_capture_pursuit::Intro2CaptureProfile;
using SingleTypeError = gfc::GroundFamilyBlock;

// How a type's block names the entity's authored spawn index.
enum class OriginRule : std::uint8_t {
  Mirror,    // both absent, or both present and equal (type 18)
  Required,  // the entity has one and the block's copy equals it (28, 40, 122)
  Absent,    // the entity has none (56, born only from a split)
};

// What the allocation check asks of a type's block.
struct AllocationRules {
  OriginRule origin = OriginRule::Mirror;
  bool second_id = true;           // the block's second copy of the id must agree
  bool descriptor_copies = false;  // the block mirrors the four descriptor words
  bool type_copy = false;          // the block's copy of the type must be the type
};

// Everything that tells the five types apart.
struct SingleTypeRow {
  std::uint32_t entity_type = 0;
  native_ground_actor::GroundCustodyKind custody = native_ground_actor::GroundCustodyKind::NoCustody;
  std::uint32_t environment_flags = 0;
  AllocationRules rules{};
  gfc::IdentifyingMetadata identity{};  // descriptor, policy word, axis, choices, limbs
  // The birth: health, state word, limb chain, evidence ranges, whether the
  // prepared record carries storage for one person, the block's shape words.
  std::int32_t health = 0;
  std::uint32_t state_value = 0x6068801;
  bool applies_state_policy = false;
  std::uint8_t limbs = 0;
  std::uint32_t player_range = 0;
  std::uint32_t people_range = 0;
  std::uint32_t furniture_range = 0;
  bool carries_people = false;
  std::array<std::uint32_t, 2> shape_words{};
  // The capture profile value of a type that hunts people, and whether it
  // carries those it catches (a native captor).
  std::optional<Intro2CaptureProfile::Kind> capture{};
  bool native_captor = false;
};

namespace rows_detail {
namespace gc = entity_behavior::ground_choices;
using Custody = native_ground_actor::GroundCustodyKind;
using K = Intro2CaptureProfile::Kind;
inline constexpr gfc::LimbDescriptorRule FOURTEEN_LIMBS{
    .count = 14, .first_word = 1u << 30, .second_word = 3u << 28, .odd_node = 8, .odd_first_word = 1u << 26};
// The six limbs of type 53, each bound to four of the others.
inline constexpr std::array<std::array<std::uint8_t, 4>, 6> TYPE53_LINKS{
    {{1, 2, 3, 4}, {0, 2, 3, 5}, {0, 1, 4, 5}, {0, 1, 4, 5}, {0, 2, 3, 5}, {1, 2, 3, 4}}};
}  // namespace rows_detail

inline constexpr std::array<SingleTypeRow, 7> SINGLE_TYPE_ROWS{{
    {.entity_type = 18,
     .custody = rows_detail::Custody::CaptureCustody,
     .environment_flags = 0x431,
     .rules = {OriginRule::Mirror, true, false, false},
     .identity = {35, 1073, 4352, 37, rows_detail::gc::TYPE18,
                  {.count = 8, .first_word = 1u << 29, .second_word = 1u << 28, .numbered_from = 60}},
     .health = 8000,
     .limbs = 8,
     .player_range = 4352,
     .people_range = 4352,
     .furniture_range = 1088,
     .carries_people = true,
     .shape_words = {20, 69},
     .capture = rows_detail::K::Type18,
     .native_captor = true},
    {.entity_type = 28,
     .custody = rows_detail::Custody::CaptureCustody,
     .environment_flags = 0x439,
     .rules = {OriginRule::Required, true, false, false},
     .identity = {31, 1081, 3840, 5, rows_detail::gc::TYPE28,
                  {.count = 8, .first_word = 1u << 29, .second_word = 1u << 28, .numbered_from = 24}},
     .health = 5000,
     .limbs = 8,
     .people_range = 3840,
     .furniture_range = 960,
     .carries_people = true,
     .capture = rows_detail::K::Type28,
     .native_captor = true},
    {.entity_type = 40,
     .custody = rows_detail::Custody::NativeGroundCustody,
     .environment_flags = 0x39,
     .rules = {OriginRule::Required, true, true, false},
     .identity = {1040, 57, 5120, 3, rows_detail::gc::TYPE40, rows_detail::FOURTEEN_LIMBS},
     .health = 8000,
     .state_value = 0x6078801,
     .applies_state_policy = true,
     .limbs = 14,
     .shape_words = {1, 2},
     .capture = rows_detail::K::Type40},
    {.entity_type = 56,
     .custody = rows_detail::Custody::NoCustody,
     .environment_flags = 0x39,
     .rules = {OriginRule::Absent, false, false, true},
     .identity = {1041, 57, 3072, 1, rows_detail::gc::TYPE56, rows_detail::FOURTEEN_LIMBS},
     .player_range = 3072,
     .shape_words = {30, 70}},
    {.entity_type = 122,
     .custody = rows_detail::Custody::CaptureCustody,
     .environment_flags = 0x439,
     .rules = {OriginRule::Required, true, true, false},
     .identity = {274, 1081, 4608, 3077, rows_detail::gc::TYPE122_AND_53,
                  {.count = 6, .first_word = 1u << 29, .second_word = 3u << 28}},
     .health = 7000,
     .state_value = 0x6078801,
     .applies_state_policy = true,
     .limbs = 6,
     .player_range = 4608,
     .people_range = 4608,
     .carries_people = true,
     .shape_words = {24, 70},
     .capture = rows_detail::K::Type122,
     .native_captor = true},
    // Type 53 has no gun: its aim step only follows its target for a while.
    {.entity_type = 53,
     .custody = rows_detail::Custody::CaptureCustody,
     .environment_flags = 0x39,
     .rules = {OriginRule::Required, true, true, false},
     .identity = {302, 57, 3840, 3077, rows_detail::gc::TYPE122_AND_53,
                  {.count = 6, .first_word = 1u << 29, .second_word = 3u << 28, .links = rows_detail::TYPE53_LINKS}},
     .health = 3000,
     .state_value = 0x6078801,
     .applies_state_policy = true,
     .limbs = 6,
     .player_range = 3840,
     .people_range = 3840,
     .carries_people = true,
     .shape_words = {24, 70},
     .capture = rows_detail::K::Type53,
     .native_captor = true},
    // Type 26 spreads the infection, wrecks furniture or follows beacons.
    {.entity_type = 26,
     .custody = rows_detail::Custody::NoCustody,
     .environment_flags = 0x439,
     .rules = {OriginRule::Mirror, true, false, false},
     .identity = {267, 1081, 3840, 549, rows_detail::gc::TYPE26,
                  {.count = 6, .first_word = 1u << 29, .second_word = 3u << 28}},
     .health = 5000,
     .state_value = 0x6078801,
     .applies_state_policy = true,
     .limbs = 6,
     .furniture_range = 960,
     .shape_words = {24, 70}},
}};

// The row of one of the five types; another type does not compile.
consteval const SingleTypeRow& single_type_row(std::uint32_t type) {
  for (const SingleTypeRow& row : SINGLE_TYPE_ROWS) {
    if (row.entity_type == type) return row;
  }
  throw "not a single-type ground creature";
}
// The row at run time, or null.
const SingleTypeRow* find_single_type_row(std::uint32_t type);

// Where the entity keeps the type's block.
template <std::uint32_t TYPE>
constexpr auto block_member() {
  if constexpr (TYPE == 18) return &entity::Entity::type18_runtime;
  else if constexpr (TYPE == 28) return &entity::Entity::type28_runtime;
  else if constexpr (TYPE == 40) return &entity::Entity::type40_runtime;
  else if constexpr (TYPE == 56) return &entity::Entity::type56_runtime;
  else if constexpr (TYPE == 53) return &entity::Entity::type53_runtime;
  else if constexpr (TYPE == 26) return &entity::Entity::type26_runtime;
  else return &entity::Entity::type122_runtime;
}
// The box the entity keeps the type's block in.
template <std::uint32_t TYPE>
using SingleTypeBlock = std::remove_reference_t<decltype(std::declval<entity::Entity&>().*block_member<TYPE>())>;

// The seed kind of a type-26 actor not yet born.
inline constexpr std::uint8_t TYPE26_UNBORN_SEED_KIND = 14;

// The part of the allocation check that reads the entity's identity words
// (`entity::IdentityWord`) and the block's allocation id, made again only when
// one of them was written since it last held.
template <std::uint32_t TYPE>
bool identity_holds(const entity::Entity& e, const SingleTypeRuntime<TYPE>& block, const SingleTypeRow& row) {
  if (block.identity_held_stamp.value == e.identity_stamp.value() &&
      block.identity_held_id.value == block.allocation_entity_id) {
#ifndef NDEBUG
    // A checked build makes the check beside the kept answer: a writer of an
    // identity word that did not draw a stamp stops here.
    if (!gfc::allocation_common_holds(e, TYPE, block.allocation_entity_id, row.identity.descriptor)) {
      qel_core::fatal_stop("an actor of unchanged identity stamps holds its identity as it did");
    }
#endif
    return true;
  }
  if (!gfc::allocation_common_holds(e, TYPE, block.allocation_entity_id, row.identity.descriptor)) return false;
  block.identity_held_stamp.value = e.identity_stamp.value();
  block.identity_held_id.value = block.allocation_entity_id;
  return true;
}

// The allocation check of one record against its block, by the type's rules
// (`row` is the type's row).
template <std::uint32_t TYPE>
bool allocation_holds(const entity::Entity& e, const SingleTypeBlock<TYPE>& block,
                      const SingleTypeRow& row) {
  if (!block || !identity_holds<TYPE>(e, *block, row)) return false;
  if (row.rules.second_id && block->entity_id != e.id) return false;
  const std::optional<std::uint64_t> spawn = entity::spawn_record_of(e);
  if constexpr (TYPE == 26) {
    // An actor the opening scene placed retains no identity: it is one of
    // the scene's two spawns, and born.
    if (block->provenance.seed_kind == TYPE26_UNBORN_SEED_KIND) return false;
    if (!block->provenance.retained_identity) return spawn == 10 || spawn == 25;
  }
  if constexpr (TYPE == 53) {
    // One of the opening scene's four, its spawn index its block's.
    if (!block->provenance.retained_identity && !(spawn == 20 || spawn == 26 || spawn == 38 || spawn == 41)) {
      return false;
    }
  }
  switch (row.rules.origin) {
    case OriginRule::Mirror:
      if (spawn != block->origin) return false;
      break;
    case OriginRule::Required:
      if (!spawn || spawn != block->origin) return false;
      break;
    case OriginRule::Absent:
      if (spawn) return false;
      break;
  }
  if (row.rules.descriptor_copies) {
    // Every model slot holds the descriptor (checked above), so each copy is
    // held to the descriptor itself.
    for (const std::optional<std::uint64_t>& copy : block->descriptor_copies) {
      if (copy != std::uint64_t{row.identity.descriptor}) return false;
    }
  }
  return !row.rules.type_copy || block->entity_type_copy == TYPE;
}

// The description `GroundFamilyProfile` takes: a family of one member.
template <std::uint32_t TYPE>
struct SingleTypeDescription {
  static constexpr const SingleTypeRow& ROW = single_type_row(TYPE);
  using Runtime = SingleTypeRuntime<TYPE>;
  static constexpr std::array<std::uint32_t, 1> TYPES{TYPE};
  static constexpr std::array<native_ground_actor::GroundCustodyKind, 1> CUSTODY{ROW.custody};
  static constexpr std::array<std::uint32_t, 1> ENVIRONMENT_FLAGS{ROW.environment_flags};
  static constexpr std::array<bool, 1> WANDER{false};

  static const SingleTypeBlock<TYPE>& block(const entity::Entity& e) { return e.*block_member<TYPE>(); }
  static SingleTypeBlock<TYPE>& block(entity::Entity& e) { return e.*block_member<TYPE>(); }
  static std::uint8_t slot_of(const Runtime&) { return 0; }
  static wander_near_location::RawPositionWords anchor_of(const Runtime& r) { return r.start_position_raw; }
  static bool allocation_authenticates(const entity::Entity& e) { return allocation_holds<TYPE>(e, block(e), ROW); }
  // Whether the block holds the lease its actor was born under (a type-26
  // or type-53 actor the opening scene placed holds none).
  static bool lease_retained(const Runtime& r) {
    if constexpr (TYPE == 26 || TYPE == 53) return r.provenance.retained_identity;
    return true;
  }
  static bool metadata_authenticates(std::uint8_t, const EntityTypeRuntimeMetadata& m) {
    return gfc::metadata_identifies(m, ROW.identity);
  }
};

// The acquiring publication of a drawn behaviour, by type.
bool publish_acquiring_of(std::uint32_t type, entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                          const entity_behavior::BehaviorProgram& program,
                          const entity_behavior::BehaviorContextRuntime& context,
                          qel_formats::world_random::WorldRandom& random);

struct NoCaptureHooks {};

// The standard death of a type-40 or type-56 actor as the ground actors'
// hit and surface deaths take it: a published death ends the actor's owners
// (as does a type-40 death whose split stopped: the actor is removed all the
// same); none when the death was refused or its world not lent.
std::optional<native_ground_actor::NativeGroundStandardDeath> begin_single_type_standard_death(
    std::uint32_t type, entity::EntityManager& manager, std::uint32_t id,
    const native_ground_actor::NativeGroundStandardDeathInputs& inputs);

// A frame of the gun of type `type` (18, 40, 56 or 122: their Aim And Fire
// task); `hold`: only the task ages.
std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_single_type_aim(std::uint32_t type,
                                                                                     entity::EntityManager& manager,
                                                                                     std::uint32_t entity_id,
                                                                                     std::uint32_t step_micros,
                                                                                     bool hold, world_fx::WorldFx& world);

// The profile of type `TYPE`. The types that hunt people have the capture
// pursuit hooks; type 40 also decides its task graph itself.
template <std::uint32_t TYPE>
struct SingleTypeProfile
    : ground_family_profile::GroundFamilyProfile<SingleTypeDescription<TYPE>, 0>,
      std::conditional_t<single_type_row(TYPE).capture.has_value(),
                         ground_capture_hooks::CapturePursuitHooks<
                             SingleTypeProfile<TYPE>, single_type_row(TYPE).capture.value_or(Intro2CaptureProfile::Kind::Type16),
                             single_type_row(TYPE).native_captor>,
                         NoCaptureHooks> {
  static bool publish_acquiring(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                                const entity_behavior::BehaviorProgram& program,
                                const entity_behavior::BehaviorContextRuntime& context,
                                qel_formats::world_random::WorldRandom& random) {
    return publish_acquiring_of(TYPE, creature, metadata, program, context, random);
  }
  // Type 28 carries no gun; type 53 aims without one.
  static std::expected<bool, native_ground_actor::NativeGroundActorBlock> tick_aim(entity::EntityManager& manager,
                                                                                   std::uint32_t id,
                                                                                   std::uint32_t step_micros,
                                                                                   bool hold, world_fx::WorldFx& world)
    requires(TYPE != 28)
  {
    if constexpr (TYPE == 53) {
      return intro2_type53::aim::tick_aim(manager, id, step_micros, hold);
    } else {
      return tick_single_type_aim(TYPE, manager, id, step_micros, hold, world);
    }
  }
  static bool graph_authenticates(const entity::Entity& e)
    requires(TYPE == 40)
  {
    return native_type40::search::graph_authenticates(e);
  }
  // Types 40 and 56 die by their own standard deaths.
  static std::optional<native_ground_actor::NativeGroundStandardDeath> begin_standard_death(
      entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::NativeGroundStandardDeathInputs& inputs)
    requires(TYPE == 40 || TYPE == 56)
  {
    return begin_single_type_standard_death(TYPE, manager, id, inputs);
  }
  // The captors (18, 28 and 122) die by the captor standard death.
  static std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> publish_native_captor_standard_death(
      entity::EntityManager& manager, std::uint32_t id, const native_ground_actor::CaptureRootContext& host)
    requires(single_type_row(TYPE).native_captor)
  {
    return native_actor_capture::captor_death_of_profile(manager, id, host);
  }
  // A captor's person hangs at its pose row after its motion. `identified`
  // is the row the captor's frame checked against this type's identity, the
  // same check its capture kind makes.
  static std::expected<void, native_ground_actor::CaptureBlock> update_carried_pose(
      entity::EntityManager& manager, std::uint32_t id, const EntityTypeRuntimeMetadata* identified = nullptr)
    requires(single_type_row(TYPE).native_captor)
  {
    return native_actor_capture::update_carried_pose(manager, id, native_actor_capture::shipped_captor_kinds(),
                                                     identified);
  }
};

// --- the module functions every type has ----------------------------------------------

template <std::uint32_t TYPE>
bool allocation_authenticates(const entity::Entity& e) {
  return SingleTypeDescription<TYPE>::allocation_authenticates(e);
}
template <std::uint32_t TYPE>
bool manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  return SingleTypeProfile<TYPE>::manager_authenticates(manager, id);
}
// The type's metadata against the values that identify it: success or `Metadata`.
std::expected<void, SingleTypeError> authenticate_metadata_of(std::uint32_t type, const EntityTypeRuntimeMetadata& metadata);

// --- births -----------------------------------------------------------------------------

// The birth constants of types 18, 28, 40 and 122 (type 56 is born only as a
// split child, by a birth of its own); none for another type.
const ground_family_birth::GroundBirthProfile* birth_profile_of(std::uint32_t type);

// The type constructor (`constructor` set) or the birth alone of type `type`;
// the nearby selector's refusal is `NearbyEvidence`.
std::expected<ground_family_birth::BirthReceipt, SingleTypeError> publish_single_type(
    std::uint32_t type, bool constructor, const ground_family_birth::GroundConstructorInput& input,
    qel_formats::world_random::WorldRandom& random,
    const ground_family_birth::FurnitureSearch& furniture = ground_family_birth::shipped_furniture_search());

// --- publication ------------------------------------------------------------------------

// The first step of every single-type publication: the new behaviour context
// stored and the program's flags merged into the state word.
void store_context(entity::Entity& creature, const entity_behavior::BehaviorProgram& program,
                   const entity_behavior::BehaviorContextRuntime& context);
// The common axis written with the type's filter word (its limit kept); false
// when the axis is not known.
bool write_axis_filter(entity::Entity& creature, std::uint32_t filter);
// Whether the creature holds its drive (a Sub-A state) and a limb chain.
bool holds_drive_and_limbs(const entity::Entity& creature);
// The infection lifetime these types' records do not carry: the terrain task
// of their "Defecate Morbex" lasts none.
inline constexpr std::uint16_t SINGLE_TYPE_INFECTION_LIFETIME_MS = 0;
native_ground_actor::publication::RootClassType root_type(const EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::single_type_ground

// The names each single-type module gives its profile and checks.
#define QEL_SINGLE_TYPE_MODULE(N)                                                                         \
  using Type##N##Profile = ::qel_game::single_type_ground::SingleTypeProfile<N>;                          \
  using Type##N##Error = ::qel_game::single_type_ground::SingleTypeError;                                 \
  inline constexpr std::uint32_t TYPE##N = N;                                                             \
  inline bool allocation_authenticates(const ::qel_game::entity::Entity& e) {                             \
    return ::qel_game::single_type_ground::allocation_authenticates<N>(e);                                \
  }                                                                                                       \
  inline bool manager_allocation_authenticates(const ::qel_game::entity::EntityManager& m, std::uint32_t id) { \
    return ::qel_game::single_type_ground::manager_allocation_authenticates<N>(m, id);                    \
  }                                                                                                       \
  inline std::expected<void, Type##N##Error> authenticate_metadata(                                       \
      const ::qel_game::entity_collision_state::EntityTypeRuntimeMetadata& metadata) {                    \
    return ::qel_game::single_type_ground::authenticate_metadata_of(N, metadata);                         \
  }

// The names of a type's constructor and birth.
#define QEL_SINGLE_TYPE_BIRTHS(N)                                                                         \
  inline std::expected<::qel_game::ground_family_birth::BirthReceipt, ::qel_game::single_type_ground::SingleTypeError> \
  publish_native_type##N(const ::qel_game::ground_family_birth::GroundConstructorInput& input,              \
                         ::qel_formats::world_random::WorldRandom& random,                                 \
                         const ::qel_game::ground_family_birth::FurnitureSearch& furniture =               \
                             ::qel_game::ground_family_birth::shipped_furniture_search()) {               \
    return ::qel_game::single_type_ground::publish_single_type(N, true, input, random, furniture);         \
  }                                                                                                       \
  inline std::expected<::qel_game::ground_family_birth::BirthReceipt, ::qel_game::single_type_ground::SingleTypeError> \
  publish_birth(const ::qel_game::ground_family_birth::GroundConstructorInput& input,                       \
                ::qel_formats::world_random::WorldRandom& random,                                          \
                const ::qel_game::ground_family_birth::FurnitureSearch& furniture =                        \
                    ::qel_game::ground_family_birth::shipped_furniture_search()) {                        \
    return ::qel_game::single_type_ground::publish_single_type(N, false, input, random, furniture);        \
  }
