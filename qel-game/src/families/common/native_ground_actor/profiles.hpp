#pragma once

// The creature profiles the ground-actor module is written over. A profile
// is a marker type with four constants and a few static operations (the
// `sealed::Sealed` concept); every generic operation of the module is
// instantiated once per profile and binds its calls at compile time. What
// else differs between the 24 profiles (accepted programs, task-graph rule,
// allocation origin, surface death) is one table, `ground_profile_row`,
// indexed by the entity type.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_ground_actor {

// What a ground creature's family recorded of the actor's allocation: an
// authored spawn record (and which), or a run-time allocation (and its lease).
struct NativeGroundFamilyRecord {
  enum class Kind : std::uint8_t { Authored, Dynamic };
  Kind kind = Kind::Authored;
  std::uint64_t spawn_index = 0;    // Authored
  MainBaseAbortActorLease lease{};  // Dynamic
  friend constexpr bool operator==(const NativeGroundFamilyRecord&, const NativeGroundFamilyRecord&) = default;
};

namespace sealed {

// The profile interface. Every profile answers these; the optional steps
// (capture pursuit, aim, turret, ...) are asked for by the stages that need
// them, and only of the profiles whose row says they have them.
template <class P>
concept Sealed = requires(const entity::EntityManager& manager, const entity::Entity& entity,
                          const EntityTypeRuntimeMetadata& metadata, std::uint32_t id) {
  { P::ENTITY_TYPE } -> std::convertible_to<std::uint32_t>;
  { P::CUSTODY_KIND } -> std::convertible_to<GroundCustodyKind>;
  { P::ENVIRONMENT_FLAGS } -> std::convertible_to<std::uint32_t>;
  { P::HAS_WANDER_ANCHOR } -> std::convertible_to<bool>;
  // The type metadata is exactly the one the profile was built for.
  { P::metadata_authenticates(metadata) } -> std::same_as<bool>;
  // The entity `id` is a live, consistent actor of the profile in `manager`.
  { P::manager_authenticates(manager, id) } -> std::same_as<bool>;
  // The family's allocation check of the entity alone, with the profile's
  // selector (variant byte or family slot).
  { P::allocation_authenticates(entity) } -> std::same_as<bool>;
  // The family record of the entity, when it holds one.
  { P::family_record(entity) } -> std::same_as<std::optional<NativeGroundFamilyRecord>>;
};

// A profile whose manager check also takes an actor the caller has already
// found, so that it is not looked up again.
template <class P>
concept ChecksFoundActor = requires(const entity::EntityManager& manager, const entity::Entity& entity) {
  { P::manager_authenticates(manager, entity) } -> std::same_as<bool>;
};

// P's manager check of `actor`, which the caller found in `manager` by its id.
template <class P>
bool manager_authenticates_found(const entity::EntityManager& manager, const entity::Entity& actor) {
  if constexpr (ChecksFoundActor<P>) {
    return P::manager_authenticates(manager, actor);
  } else {
    return P::manager_authenticates(manager, actor.id);
  }
}

}  // namespace sealed

// --- the table of the profiles ----------------------------------------------------------

// How adoption checks the actor's task graph.
enum class GroundGraphRule : std::uint8_t {
  None,            // any slots and any frame address, once the program key is accepted
  FrameAddresses,  // the listed cases of the shared rule
  Type31Family,    // the type-31 family's own rule, with the family slot
  Type40,          // the type-40 profile's own rule
};
// How adoption derives the allocation origin from the family record.
enum class GroundOriginRule : std::uint8_t { Authored, Dynamic, ByRecordKind };
// What a run-out surface lifetime ends in (surface pass and terminal surface).
enum class GroundSurfaceDeath : std::uint8_t {
  CommonDying,        // 30, 33, 76, 77
  NeedsStaticWorld,   // 12, 127: refused without the static world
  Class49,            // the type-38 family
  Captor,             // 53, 122, 18, 28
  Type31Split,        // 31
  QuietType31Family,  // 105, 73, 109
  Type40Split,        // 40
  Type56,             // 56
};

struct GroundProfileRow {
  std::uint32_t entity_type = 0;
  GroundCustodyKind custody = GroundCustodyKind::NoCustody;
  std::uint32_t environment_flags = 0;
  bool has_wander_anchor = false;
  std::uint8_t family_slot = NO_FAMILY_SLOT;
  std::array<std::uint8_t, 5> program_keys{};  // the first `program_key_count`
  std::uint8_t program_key_count = 0;
  GroundGraphRule graph_rule = GroundGraphRule::None;
  std::array<std::uint32_t, 5> frame_addresses{};  // FrameAddresses: the first `frame_address_count`
  std::uint8_t frame_address_count = 0;
  GroundOriginRule origin = GroundOriginRule::ByRecordKind;
  GroundSurfaceDeath surface_death = GroundSurfaceDeath::CommonDying;
  // Refusal texts of the captor profiles under custody kind 1.
  std::string_view capture_terminal_refusal{};

  static constexpr std::uint8_t NO_FAMILY_SLOT = 0xFF;

  constexpr bool accepts_program_key(std::uint32_t key) const {
    for (std::uint8_t i = 0; i < program_key_count; ++i) {
      if (program_keys[i] == key) return true;
    }
    return false;
  }
  constexpr bool lists_frame_address(std::uint32_t address) const {
    for (std::uint8_t i = 0; i < frame_address_count; ++i) {
      if (frame_addresses[i] == address) return true;
    }
    return false;
  }
  constexpr bool capture_styles() const { return custody == GroundCustodyKind::CaptureCustody; }
  // The flags of an actor in the "Gun Turret" style.
  constexpr std::uint32_t gun_turret_flags() const { return environment_flags | GUN_TURRET_FLAG_BITS; }

  static constexpr std::uint32_t GUN_TURRET_FLAG_BITS = 0x4006;
};

// The 24 rows in the order the families list them.
std::span<const GroundProfileRow> ground_profile_rows();
// The row of a ground creature's entity type, or null.
const GroundProfileRow* find_ground_profile_row(std::uint32_t entity_type);
// The row of a profile; a type outside the table does not compile.
template <sealed::Sealed P>
const GroundProfileRow& ground_profile_row() {
  static const GroundProfileRow& row = [] -> const GroundProfileRow& {
    const GroundProfileRow* found = find_ground_profile_row(P::ENTITY_TYPE);
    if (found == nullptr) qel_core::fatal_stop("a ground profile's entity type has its row");
    return *found;
  }();
  return row;
}

// --- effective flags ----------------------------------------------------------------------

// Frame addresses that the rules of the module name.
inline constexpr std::uint32_t NO_STYLE_FRAME_ADDRESS = 0x4C74F8;
inline constexpr std::uint32_t GUN_TURRET_FRAME_ADDRESS = 0x4C8230;

// The frame address of a behaviour context: its active style's, or the
// no-style identity.
std::uint32_t frame_address_of(const entity_behavior::BehaviorContextRuntime& context);
// The entity's behaviour context, when it has a known one.
const entity_behavior::BehaviorContextRuntime* behavior_context_of(const entity::Entity& entity);

namespace world {

using EffectiveFlagsResult = std::expected<std::uint32_t, NativeGroundActorBlock>;

// The rule behind every profile's instance: `environment_flags` and whether
// the profile accepts the capture sub-styles are all it takes of the profile.
EffectiveFlagsResult effective_flags_with(const entity::Entity& actor, std::uint32_t environment_flags,
                                          bool capture_styles);

// The environment flags the world step applies to the actor this frame.
template <sealed::Sealed P>
EffectiveFlagsResult effective_flags(const entity::Entity& actor) {
  return effective_flags_with(actor, P::ENVIRONMENT_FLAGS, P::CUSTODY_KIND == GroundCustodyKind::CaptureCustody);
}

}  // namespace world

}  // namespace qel_game::native_ground_actor
