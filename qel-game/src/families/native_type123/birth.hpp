#pragma once

// The type-123 person: the checks every operation on it runs first (is this
// still a well-formed person of the family, is its type's metadata the
// canonical one), the graph it shows the scheduler and the owner built from
// it, its authored birth, and its root: the weighted choice between Attract
// Attention (three in four) and Wander near its birth spot.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/common_mover/actor_abdi.hpp"
#include "qel_game/families/native_type123/type123_runtime.hpp"
#include "qel_game/families/native_type86/birth.hpp"
#include "qel_game/families/native_type86/profile.hpp"
#include "qel_game/scheduler/owners/type123_owner.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type123 {

using native_type86::Type86Block;

inline constexpr std::uint32_t TYPE123 = 123;
inline constexpr std::uint16_t TYPE123_MODEL = 889;
inline constexpr std::uint32_t TYPE123_CAPABILITY_FLAGS = 0x1804;
// The type's fixed values, as the four-choice persons' profiles hold theirs:
// type, model, flags, guard range and candidate filter.
inline constexpr native_type86::ProfileValues TYPE123_VALUES{TYPE123, TYPE123_MODEL, TYPE123_CAPABILITY_FLAGS, 1536, 4};

// Is this entity still a well-formed type-123 person?
bool native_type123_allocation_authenticates(const entity::Entity& person);
// The same, and the person's record holds the store's lease of `entity_id`.
bool native_type123_manager_allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id);

// Is this the canonical type-123 metadata? Its mover topology when it is.
std::expected<common_mover::actor_abdi::ActorAbdiTopology, Type86Block> validate_metadata(
    const entity::EntityTypeRuntimeMetadata& metadata);
// The canonical metadata itself (what the sample installation writes and the
// tests start from).
entity::EntityTypeRuntimeMetadata canonical_metadata();
// States what the type record does not carry: it has no surface effects.
// Rows that are not the canonical metadata are left alone.
void state_type123(std::vector<entity::EntityTypeRuntimeMetadata>& rows);

// The graph the person shows now, or none when its slots and its behaviour
// style do not form one of the family's shapes.
std::optional<Type123PublishedGraph> published_graph(const entity::Entity& person);
// An owner from the person as it stands, or none.
std::optional<Type123Owner> adopt_published(const entity::Entity& person);
// The owner `take_birth` would take, the person left as it is.
std::optional<Type123Owner> birth_owner(const entity::Entity& person);
// The scheduler's first owner of a newborn person: as `adopt_published`, and
// the birth must be pending and its graph the one the birth (or the last
// relation transaction) published. Clears the pending mark when it accepts.
std::optional<Type123Owner> take_birth(entity::Entity& person);

using native_type86::AttractAttentionReceipt;
using native_type86::NativeComponentRecord;
// A root: the chosen program and row, the draws of its publication, and the
// attract-attention receipt of an Attract Attention root.
using RootOutcome = native_type86::RootSelection;
using AuthoredType123Birth = native_type86::AuthoredType86Birth;

// The native component record a type-123 person is built with.
NativeComponentRecord canonical_components();

// Chooses the person's root with one draw and publishes its tasks.
std::expected<RootOutcome, Type86Block> apply_root(entity::Entity& person, const entity::EntityTypeRuntimeMetadata& metadata,
                                                   world_fx::WorldFx& world_fx);
// A new root for a person of the store; the owner rebuilt from its graph.
std::expected<Type123Owner, Type86Block> reselect(entity::EntityManager& store, std::uint32_t entity_id,
                                                  world_fx::WorldFx& world_fx);

std::expected<void, Type86Block> validate_native_components(const entity::Entity& person,
                                                            const entity::EntityTypeRuntimeMetadata& metadata,
                                                            const NativeComponentRecord& record);
// The birth's last step: the person's record for the scheduler.
std::expected<void, Type86Block> retain_native_type123_runtime(entity::Entity& person, std::uint64_t allocation_identity,
                                                               std::uint32_t entity_id,
                                                               const entity::EntityTypeRuntimeMetadata& metadata,
                                                               const NativeComponentRecord& record);
// Turns the blank entity into a living person with its root and its birth
// record; the Attract Attention root's receipt when that root was chosen.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type123(
    const AuthoredType123Birth& request, world_fx::WorldFx& world_fx);
// An authored type-123 person as the level's construction hands it over:
// the body its type gives it, then its birth.
std::expected<std::optional<AttractAttentionReceipt>, Type86Block> publish_authored_type123_person(
    const native_type86::AuthoredPersonRecord& record, world_fx::WorldFx& world_fx);

}  // namespace qel_game::native_type123
