#pragma once

// Fish and sharks: which entity types swim, the checks every fish step runs
// before it touches a fish (its allocation, its type metadata, its mover
// topology, its behaviour table), and the publication that turns a freshly
// built fish into a live one.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::shared_fish {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityInitializerSpec;
using entity_collision_state::EntityTypeRuntimeMetadata;

bool is_fish_type(std::uint32_t entity_type);
// Types 21, 25 and 37: the only fish that die through the dying-shark frame.
bool is_shark_type(std::uint32_t entity_type);
// The entity is a fish or shark: it carries a fish's record, a published
// one or the record a native fish is built with.
bool carries_fish_record(const entity::Entity& e);

bool is_fish_topology(const CommonMoverComponentTopology& topology);
// A shark's gun as the fish record keeps it: the method and the fire sound of
// the type's emitter record (component E), which a fish type carries exactly
// when it shoots. Known absent without the record; unresolved while the
// record is.
struct SubEDescriptor {
  std::uint32_t parameter = 0;         // the emitter's method word
  std::uint16_t second_parameter = 0;  // its fire sound
  friend constexpr bool operator==(const SubEDescriptor&, const SubEDescriptor&) = default;
};
entity_collision_state::RetailOptional<SubEDescriptor> sub_e_descriptor(const EntityTypeRuntimeMetadata& metadata);
// One of the five hostile tables, row for row and word for word.
bool is_hostile_row(const EntityInitializerSpec& table);
// The type metadata a fish step accepts.
bool authenticate_metadata(const EntityTypeRuntimeMetadata& metadata);
// The fish `id` is live and still the fish its record describes.
bool allocation_authenticates(const entity::EntityManager& manager, std::uint32_t id);

struct SharedFishError {
  enum class Kind : std::uint8_t { Allocation, Metadata, AlreadyPublished, Graph, Runtime };
  Kind kind = Kind::Allocation;
  std::string_view message;  // Runtime only
  friend constexpr bool operator==(const SharedFishError&, const SharedFishError&) = default;
};
// `Metadata`, `Runtime("constructor terrain")`.
std::string debug_text(const SharedFishError& error);

// What the construction path built and hands to the publication.
struct FishCreationRecord {
  entity::Entity& entity;
  const EntityTypeRuntimeMetadata& metadata;
  std::optional<std::uint64_t> identity;             // the entity's allocation handle, when it has one
  std::array<std::uint32_t, 4> requested_models{};  // 0: the type's default
  std::uint32_t entity_type = 0;
  std::uint32_t extra_word = 0;  // nonzero sets state bit 24
  std::array<std::uint16_t, 3> position_raw{};
  bool fresh = true;
  std::span<const entity::Entity> entities;  // for the fish rules
  std::uint64_t observation_key = 0;         // the allocation word the store observes for the fish
  std::uint32_t observation_id = 0;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  entity_collision_state::SubDSteeringDescriptor steering{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  std::uint32_t requested_bits = 0;  // only 0x600000 may be asked for
  std::uint32_t game_tick = 0;
};

std::expected<void, SharedFishError> publish_authored_fish(const FishCreationRecord& record,
                                                           qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::shared_fish
