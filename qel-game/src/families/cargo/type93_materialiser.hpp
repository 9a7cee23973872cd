#pragma once

// The type-93 materialiser: the entity that stands at a delivery point in the
// shape of the actor it delivers, holds that actor in its one attachment slot
// and, half a second later, is removed while the actor is set down there. This
// module checks the type's record, builds and publishes the entity and ties an
// output to it.

#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/cargo_runtime.hpp"

namespace qel_game::entity::type93_materialiser {

using cargo_runtime::MaterialiserRecord;

inline constexpr std::uint32_t MATERIALISER_TYPE = 93;
inline constexpr std::uint32_t MATERIALISER_CLASS = 30;

// The words of the materialiser's record the check holds to, besides its
// behaviour table (one row: rule 1, weight 1, class 30), its one all-zero
// attachment slot and its attachment component alone.
inline constexpr std::uint32_t INITIALIZER_FLAGS = 0x4023;
inline constexpr std::uint32_t INITIALIZER_AXIS_LIMIT = 1;  // the two words after the flags
inline constexpr std::uint32_t INITIALIZER_AXIS_WORD = 2;
inline constexpr std::uint16_t DRAG_DIVISOR = 1;   // the mass word
inline constexpr std::uint32_t HEALTH_WORD = 1;
inline constexpr std::uint32_t LIFETIME_WORD = 1000;
inline constexpr std::uint32_t COLLECTABLE = 0x1000;  // a materialiser is never collectable

// The materialiser's program (class 30) when `metadata` is exactly the
// materialiser's record, else null.
const entity_behavior::BehaviorProgram* authenticate_type93_materialiser_metadata(
    const EntityTypeRuntimeMetadata& metadata);

// The attachment descriptor the record must carry, and the runtime that holds
// one attached id.
entity_collision_state::SubJAttachmentDescriptor type93_attachment_descriptor();
sub_j_attachment::SubJAttachmentRuntime type93_attachment_runtime(std::uint32_t id);

// The entity, not yet in the store: at `position_raw`, unturned and still, with
// the record's models, the given state words, a fresh context on `program` and
// an empty attachment list. None when the record has no attachment component.
std::optional<Entity> build_type93_materialiser_entity(const EntityTypeRuntimeMetadata& metadata, std::uint32_t id,
                                                       std::uint64_t position_raw,
                                                       const entity_behavior::BehaviorProgram& program,
                                                       RetailStateWord state, std::optional<std::uint16_t> network_body);

// Appends the built entity under the store's next id (0 read as 1); the
// entity must carry that id and type 93.
MaterialiserRecord publish_constructed_type93_materialiser(EntityManager& manager, Entity materialiser);

// The id the next publication hands out: the store's next-id word, 0 read
// as 1.
std::uint32_t materialiser_next_id(const EntityManager& manager);

// Builds and publishes a materialiser at the packed raw point, drawing one
// word of `random` for its behaviour. None, and no draw, when the store's
// record of type 93 is missing or not the materialiser's.
std::optional<MaterialiserRecord> construct_type93_materialiser(EntityManager& manager, std::uint64_t point_raw,
                                                                const qel_formats::terrain::TerrainGrid& terrain,
                                                                qel_formats::world_random::WorldRandom& random);

// What a type-17 actor's dying needs to bring its subject down through a
// materialiser when the subject's carrier is gone: the caller's relation
// words, the materialiser's program and state words, who is delivered, the id
// the materialiser will get, and the construction point on the ground under
// the subject.
struct Type17MaterialiserPlan {
  std::uint32_t relation_present = 0;
  std::uint32_t relation_id = 0;
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::uint32_t zero_word = 0;
  RetailStateWord state{};  // the initializer's low and high words
  std::uint32_t subject_id = 0;
  std::uint32_t materialiser_id = 0;
  std::uint32_t word = 57;
  std::uint64_t point_raw = 0;
  friend bool operator==(const Type17MaterialiserPlan&, const Type17MaterialiserPlan&) = default;
};

struct Type17MaterialiserPreflightError {
  enum class Kind : std::uint8_t {
    SubjectUnavailable = 0,
    SubjectStateUnresolvedOrRemote = 1,
    RelationLeaseChanged = 2,
    RelationOwnerPresent = 3,
    MissingType93Metadata = 4,
    UnexpectedType93Metadata = 5,
  };
  Kind kind = Kind::SubjectUnavailable;
  std::uint32_t relation_owner_id = 0;  // with `RelationOwnerPresent`
  friend constexpr bool operator==(const Type17MaterialiserPreflightError&,
                                   const Type17MaterialiserPreflightError&) = default;
};

// Checks that the subject is free of the relation the caller names (or that
// the relation's owner is gone), local and collectable, and that the store
// holds the materialiser's record; reads only.
std::expected<Type17MaterialiserPlan, Type17MaterialiserPreflightError> preflight_type17_missing_relation_materialiser(
    const EntityManager& manager, std::uint32_t subject_id, std::uint32_t relation_present, std::uint32_t relation_id,
    const qel_formats::terrain::TerrainGrid& terrain);

// Ties a dying type-17 body to the materialiser that brings it down: the
// materialiser holds it, takes its model and its place one raw unit higher,
// and a delivery of kind 3 keeps `behavior_flags` for its release. False,
// with nothing changed, unless both exist and differ, the materialiser is of
// type 93 with an empty attachment list that can hold one, the output is
// carried by nobody and its model selection is known, and no delivery names
// either.
bool commit_type93_materialiser_output_link(EntityManager& manager, std::uint32_t materialiser_id,
                                            std::uint32_t output_id, const MaterialiserRecord& receipt,
                                            std::uint32_t behavior_flags);

// Whether an output may be tied to the materialiser: both exist and differ,
// the materialiser is of type 93 with an empty attachment list that can hold
// one, the output is carried by nobody and its model selection is known, and
// no delivery names either. Reads only.
bool output_link_admits(const EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t output_id);

// The output now hangs from the materialiser, which holds it alone, and is
// marked collected.
void hang_output_from_materialiser(EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t output_id);

// The link's last writes, once the output hangs from the materialiser: the
// materialiser takes the output's model and its place `at` one raw unit
// higher, and a delivery of `kind` keeps `behavior_flags`.
void record_output_delivery(EntityManager& manager, std::uint32_t output_id, const MaterialiserRecord& receipt,
                            std::uint64_t at, std::uint32_t kind, std::uint32_t behavior_flags);

// Ties a factory's converted unit to the materialiser that delivers it: the
// unit hangs from the materialiser, marked collected, its own family
// commits its planned attach (`commit_attach(manager)`), and a delivery of
// kind 4 releases it through the cargo callbacks half a second later. False,
// with nothing changed and nothing committed, on any check
// `output_link_admits` makes.
template <class CommitAttach>
bool commit_type93_materialiser_factory_output_link(EntityManager& manager, std::uint32_t materialiser_id,
                                                    std::uint32_t output_id, const MaterialiserRecord& receipt,
                                                    std::uint32_t behavior_flags, CommitAttach&& commit_attach) {
  if (!output_link_admits(manager, materialiser_id, output_id)) return false;
  const std::uint64_t at = manager.find_entity(output_id)->position_raw();
  hang_output_from_materialiser(manager, materialiser_id, output_id);
  commit_attach(manager);
  record_output_delivery(manager, output_id, receipt, at, cargo_runtime::delivery_kind::FACTORY_OUTPUT,
                         behavior_flags);
  return true;
}

}  // namespace qel_game::entity::type93_materialiser
