#pragma once

// The proofs every step of the family makes before it acts: the allocation
// check that recognises a live, consistent family actor, the manager lookup
// that also proves its lease, the metadata check against the first
// release's type record, the birth-storage check of a fresh body and the
// check of a hive-born body. All of them only read.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/intro2_type10/records.hpp"

namespace qel_game::intro2_type10 {

// The spawn seed its construction gave the actor, none for a body built
// without a spawn record.
std::optional<std::uint64_t> spawn_seed(const entity::Entity& entity);
// The heading angle word: heading / 2π × 65536, rounded half away from
// zero, saturated (NaN gives 0), its low 16 bits.
std::uint16_t heading_word(const entity::Entity& entity);
// The actor's three angle words: heading word, then its two stored words.
std::array<std::uint16_t, 3> angle_words(const entity::Entity& entity);
// The actor's raw position words (each coordinate × 256, rounded and saturated).
std::array<std::uint16_t, 3> raw_position_words(const entity::Entity& entity);

// The Sub-G descriptor of a variant ('A' to 'E'): the first release's 104 bytes.
ecs::SubGDescriptor sub_g_descriptor(char variant);
// The first release's 28-byte emitter record of the ten emitter fields.
ecs::ProjectileEmitterDescriptor emitter_descriptor(const std::array<std::uint32_t, 10>& fields);
// The family's G/K/L payloads for a slot record: Sub-K bindings 11 and 10
// unless the type has no Sub-K, Sub-L bindings 6 and 7 with bounds 8000 and
// `second_bound`.
ecs::CommonMoverGklPayloads gkl_payloads(const SlotRecord& record, bool has_sub_k, std::uint16_t second_bound);
// The component topology: D, E, G and L, and K when the type has it.
ecs::CommonMoverComponentTopology topology(bool has_sub_k);

// A live, consistent family actor: its runtime record names it, its type
// is its slot's, its origin agrees with its spawn seed, its lease (or, for
// the opening scene's two type-10 actors 55 and 56, none) holds, its four
// model words name its model and its Sub-G state is present.
bool intro2_type10_allocation_authenticates(const entity::Entity& entity, const Intro2Type10Body& body);
// The behaviour of a live family actor that passes its allocation check, and
// the frame of its active style; null when it has none.
struct AuthenticatedBehavior {
  const entity_behavior::BehaviorContextRuntime* context = nullptr;
  std::uint32_t style_frame = 0;
};
AuthenticatedBehavior authenticated_behavior(const entity::Entity& entity);
// The same of any entity, without the family's allocation check.
AuthenticatedBehavior behavior_with_style(const entity::Entity& entity);
// The actor with `entity_id` in the store passes the allocation check, and
// a leased one's stamp is the store's current lease of the id.
bool type10_manager_allocation_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id,
                                             const Intro2Type10Body& body);

// What differs between the family's slots and type 57 in the metadata check.
struct MetadataProfile {
  const SlotRecord* record = nullptr;
  bool has_sub_k = true;
  std::uint16_t sub_l_second_bound = 8000;
  bool carries_type81_words = false;  // the two present optional words 82 and 87
  bool strict_extra_words = false;    // three more optional words absent, two 32-bit words zero
};
// The metadata matches the profile's type record, every comparison in order.
std::expected<void, Intro2Type10Error> authenticate_metadata_profile(const MetadataProfile& profile,
                                                                      const ecs::EntityTypeRuntimeMetadata& metadata);
// The optional parameter group after the health is absent and zero.
bool parameter_group_absent(const ecs::EntityTypeRuntimeMetadata& metadata);

namespace native {

MetadataProfile metadata_profile(Intro2Type10Slot slot);
std::expected<void, Intro2Type10Error> authenticate_metadata(Intro2Type10Slot slot,
                                                             const ecs::EntityTypeRuntimeMetadata& metadata);
// The metadata check of `slot` as a row check the type table keeps passed
// answers of; none past the last slot.
entity::TypeMetadataTable::RowCheck metadata_row_check(Intro2Type10Slot slot);
// A freshly constructed body that no birth has published yet.
std::expected<void, Intro2Type10Error> authenticate_birth_storage(Intro2Type10Slot slot, const entity::Entity& entity,
                                                                  const Intro2Type10Body& body);
// The storage steps a type-10 body and a type-57 body share: search record,
// Sub-G state, the stored basis of the three angle words `angles`, retail
// words (health `health`).
bool fresh_components_hold(const entity::Entity& entity, const Intro2Type10Body& body, std::uint32_t range,
                           std::uint32_t filter, std::uint32_t health, const std::array<std::uint16_t, 3>& angles);
// Neither runtime record nor built behaviour nor a live task.
bool unpublished(const entity::Entity& entity, bool has_runtime);

}  // namespace native

// A body built by a hive for the family: the slot on success.
std::expected<Intro2Type10Slot, Intro2Type10Error> authenticate_native_type10_family_body(
    const entity::Entity& entity, std::uint32_t entity_id, const Intro2Type10Body& body,
    const ecs::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_type10
