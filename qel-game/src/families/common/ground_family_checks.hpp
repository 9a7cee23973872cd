#pragma once

// The checks the four native ground families (12, 30, 31 and 76) share: what
// an actor's spawn record and model words must say, and the comparison of a
// type's metadata with the values that identify a profile's type. Every
// check is a pure predicate; a family answers with its own error value.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::ground_family_checks {

// Why a ground family refused an actor or a birth. The families of types 12,
// 30 and 76 name it `Type12Block`, `Type30Block` and `Type76Error`; each uses
// the variants its checks and births can give.
struct GroundFamilyBlock {
  enum class Kind : std::uint8_t {
    Identity,
    Metadata,
    ComponentStorage,
    Kl,  // the K/L components' failure code
    Prefix,
    AlreadyPublished,
    Selection,
    Runtime,  // with a static text
    Ground,   // a ground-actor block
    NearbyEvidence,  // the single types' nearby selector refused the candidates
  };
  Kind kind = Kind::Metadata;
  std::string text{};  // Runtime
  std::uint8_t kl_code = 0;
  std::optional<native_ground_actor::NativeGroundActorBlock> ground{};

  static GroundFamilyBlock of(Kind kind) { return {kind}; }
  static GroundFamilyBlock runtime(std::string_view text) { return {Kind::Runtime, std::string(text)}; }
  static GroundFamilyBlock ground_block(native_ground_actor::NativeGroundActorBlock block) {
    return {Kind::Ground, {}, 0, std::move(block)};
  }
  static GroundFamilyBlock kl(std::uint8_t code) { return {Kind::Kl, {}, code}; }
  friend bool operator==(const GroundFamilyBlock&, const GroundFamilyBlock&) = default;
};
// `Identity`, `Kl(3)`, `Runtime("constructor surface bits")`, `Ground(Runtime("nearby selector"))`.
std::string debug_text(const GroundFamilyBlock& block);

// The class word of every consistent native ground actor.
inline constexpr std::uint32_t GROUND_CLASS_WORD = 8;

// The authored spawn index of an actor a level spawn record placed; none for
// one created during play.
std::optional<std::uint64_t> spawn_index_of(const entity::Entity& entity);
// All four descriptor words are present and name `descriptor`.
bool descriptor_words_are(const entity::Entity& entity, std::uint16_t descriptor);
// The block's copy of the spawn index mirrors the entity's (both absent, or
// both present and equal).
bool spawn_mirror_holds(const entity::Entity& entity, const std::optional<std::uint64_t>& origin);
// The conditions every family's allocation check shares: live, of `type`,
// allocated under its own id, its descriptor words `descriptor`, class word 8.
bool allocation_common_holds(const entity::Entity& entity, std::uint32_t type, std::uint32_t allocation_entity_id,
                             std::uint16_t descriptor);
// The lease the store hands the actor `id` now.
inline bool lease_holds(const entity::EntityManager& manager, std::uint32_t id, std::uint64_t handle) {
  return handle == manager.actor_lease(id);
}

// The task kind a slot holds: none when the slot has no id, or an id whose
// task is gone.
std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> task_kind(const entity::Entity& entity,
                                                                       actor_task_owner::ActorTaskSlot slot);
// The three slots hold exactly these kinds (none: empty).
bool slots_are(const entity::Entity& entity, std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> primary,
               std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> secondary,
               std::optional<actor_task_dispatcher::ActorTaskRuntimeFamily> tertiary);
// The actor's behaviour context, when it has one and its carrying list is
// known to be absent (it carries nothing and has no storage to carry);
// otherwise null. The families that decide their own task graphs start there.
const entity_behavior::BehaviorContextRuntime* context_carrying_nothing(const entity::Entity& entity);

// How the 20-byte limb descriptors of a type must read: their count, their
// two step words (node `odd_node` takes `odd_first_word` instead of the first),
// their link bytes (none: not compared) and their three numbers (the rule
// 110 + i, 118 + i, 126 + i, or not compared); the last word is always 0.
struct LimbDescriptorRule {
  std::uint8_t count = 0;  // 0: the type has no descriptor list at all
  std::uint32_t first_word = 0;
  std::uint32_t second_word = 0;
  std::optional<std::uint8_t> odd_node{};
  std::uint32_t odd_first_word = 0;
  std::span<const std::array<std::uint8_t, 4>> links{};
  bool numbered_from_110 = false;
  // Non-zero: node i carries numbered_from + i, numbered_from + 8 + i and
  // numbered_from + 16 + i (types 18 and 28).
  std::uint16_t numbered_from = 0;
};

// The values that identify a profile's type in its metadata.
struct IdentifyingMetadata {
  std::uint16_t descriptor = 0;
  std::uint32_t policy_word = 0;
  std::uint32_t axis_limit_raw = 0;
  std::uint32_t axis_filter_raw = 0;
  std::span<const entity_behavior::BehaviorChoice> choices{};
  LimbDescriptorRule limbs{};
  bool builds_kl_components = false;  // types 12, 127, 30 and 33
};

// True when every identifying value matches (and the mover topology and
// G/K/L payloads are resolved, the K/L components can be built where the
// type has them).
bool metadata_identifies(const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                         const IdentifyingMetadata& expected);

// The common axis the identifying values give a new actor.
entity_collision_state::CommonAxisDescriptor common_axis_of(const IdentifyingMetadata& expected);

}  // namespace qel_game::ground_family_checks
