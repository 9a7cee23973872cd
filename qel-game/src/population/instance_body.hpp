#pragma once

// The body of a new entity: every field of its record filled from its type's
// metadata, its initializer and its place, before its construction path
// publishes its first tasks and appends it. Building a body changes nothing in
// the store; the caller gives it its id and allocation handle and appends it.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_initializer.hpp"

namespace qel_game::entity {

// Where a body stands: its type, its raw position (256 raw units to a world
// unit) and the flag byte handed to its initializer.
struct NativeBodyPlacement {
  std::uint32_t entity_type = 0;
  RawPosition position;
  std::uint8_t flag = 0;
};

// The kind code of a body: 0 the player craft, 4 neither drawn nor hit, 5 the rest.
std::uint32_t body_kind_code(std::uint32_t entity_type);

// The initializer's input for a body built on this machine (state bit 31
// known clear) at `position`, over `terrain` when the level has one.
entity_initializer::EntityInitializerInput native_initializer_input(const EntityTypeRuntimeMetadata* metadata,
                                                                    const qel_formats::terrain::TerrainGrid* terrain,
                                                                    RawPosition position, std::uint32_t flag = 0);

// Fills `out` completely. Cannot fail. `selection` is the behaviour the
// construction path already chose; none lets the initializer resolve it from
// the type's table.
void native_instance_body(Entity& out, std::uint32_t entity_id, std::optional<std::uint16_t> allocation_handle,
                          const EntityTypeRuntimeMetadata& metadata, const qel_formats::terrain::TerrainGrid* terrain,
                          const NativeBodyPlacement& placement,
                          const std::optional<entity_initializer::ExplicitBehaviorSelection>& selection = std::nullopt);

// The constructor sound a new body of the type carries: its type's voice
// word, when the type has one, attached from the start; none otherwise.
std::optional<entity_positional_audio::ConstructorSound> type_constructor_sound(
    const EntityTypeRuntimeMetadata& metadata);

// The body a spawn record's construction starts from: as above, with the
// type's model words replaced by the record's non-zero overrides, and without
// metadata for a type that has none. `flag` is the record's initializer word.
void spawn_instance_body(Entity& out, std::uint32_t entity_id, std::optional<std::uint16_t> allocation_handle,
                         const EntityTypeRuntimeMetadata* metadata, const qel_formats::terrain::TerrainGrid* terrain,
                         std::uint32_t entity_type, RawPosition position, std::uint32_t flag,
                         const std::array<std::uint16_t, 4>& model_words);

// What the construction gives a gun turret's body before its publication
// checks it: its type's two words, flags and health, a spawn word of 0, no
// hit yet and the body basis its angles give.
void prepare_gun_turret_body(Entity& turret, const EntityTypeRuntimeMetadata& metadata);

// The model slot that known state bits 13 and 14 select (bit 13 × 2 + bit 14),
// or none while either is unknown.
std::optional<std::uint8_t> state_selected_model_slot(const RetailStateWord& state);

// The creation record several families take from a spawn record.
struct NativeCreationRecord {
  std::uint64_t kind = 1;  // authored
  std::uint64_t authored_spawn_index = 0;
  std::array<std::uint32_t, 4> model_overrides{};
  std::uint32_t entity_type = 0;
  std::array<std::uint32_t, 2> initializer_pair{};  // initializer word, turret variant word
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t z = 0;
  std::array<std::uint16_t, 3> pose{};
  bool plain = false;  // the spawn has no authored override

  static NativeCreationRecord authored(const qel_formats::levels::EntitySpawn& spawn);
  friend constexpr bool operator==(const NativeCreationRecord&, const NativeCreationRecord&) = default;
};

}  // namespace qel_game::entity
