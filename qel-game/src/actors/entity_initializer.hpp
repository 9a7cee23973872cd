#pragma once

// What a newly built entity starts as: its initial behaviour, its behaviour
// context when one can already be set up, and the state bits known at birth.
//
// The first release drew an entity's initial behaviour at random at birth.
// The state bits must be known before that draw, so the initializer computes
// the state word that every possible outcome of the draw agrees on and leaves
// everything else unknown. It draws nothing itself.
//
// The constructor routines place a new entity: its height on the terrain and
// whether it starts below or above the water surface.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/terrain_queries.hpp"

namespace qel_game::entity_initializer {

using entity::RawPosition;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;
using entity_behavior::BehaviorSelection;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::RetailStateWord;

struct EntityInitializerInput {
  const EntityTypeRuntimeMetadata* metadata = nullptr;  // none: the type has no metadata
  // The level terrain's cells; none without a level terrain.
  std::optional<std::span<const qel_formats::terrain::TerrainCell>> terrain_cells;
  std::uint32_t flag = 0;   // non-zero sets state bit 24
  std::uint16_t raw_x = 0;  // the position, which selects the terrain cell
  std::uint16_t raw_z = 0;
  RetailRuntimeValue<bool> bit31;  // state bit 31 known clear, known set, or unresolved
};

// The behaviour a construction path already knows (power-ups, weapons,
// factories, materialisers).
struct ExplicitBehaviorSelection {
  const BehaviorProgram* program = nullptr;  // none: no behaviour
  std::size_t choice_index = 0;
};

struct ResolvedEntityInitializer {
  RetailOptional<BehaviorSelection> initial_behavior;
  RetailOptional<BehaviorContextRuntime> behavior_context;
  RetailStateWord state;  // the construction path merges in its surface bits and its own bits

  friend bool operator==(const ResolvedEntityInitializer&, const ResolvedEntityInitializer&) = default;
};

// Never fails: inconsistent authored data (bad rules, negative weights,
// unknown classes, too many choices) gives unresolved behaviour values and the
// least state word, with only bit 2 known (and set).
ResolvedEntityInitializer resolve_entity_initializer_inner(
    const EntityInitializerInput& input, const std::optional<ExplicitBehaviorSelection>& explicit_selection);

// The state words a program's initialization can end in: one, or two when its
// component setup may succeed and set further bits.
struct BehaviorProgramStates {
  std::array<RetailStateWord, 2> words{};
  std::size_t count = 0;

  std::span<const RetailStateWord> candidates() const { return std::span(words).first(count); }
};
BehaviorProgramStates apply_behavior_program_state(std::uint32_t value, std::uint32_t known_mask,
                                                   const BehaviorProgram& program);

// The spawn position: the authored x and z, and the authored height or, when
// the type's state policy asks for it (bit 0x20), the terrain height plus the
// base (supplied by the caller under bit 0x40) and the lift's clearance. None
// without an initializer, without a base that the policy needs, or with an
// unresolved lift.
std::optional<RawPosition> constructor_position_raw(const EntityTypeRuntimeMetadata& metadata,
                                                    std::uint64_t authored_raw,
                                                    const terrain_queries::TerrainQueries& terrain, bool base_supplied,
                                                    std::uint16_t base);

// Whether a new entity starts below (0x200000) or above (0x400000) the water
// surface, or on it (0). The surface is the sea level, or the wave surface at
// `tick` over a water cell when `use_wave` is set. None only when the terrain
// lacks the position's cell.
std::optional<std::uint32_t> constructor_surface_bits_at_tick(std::uint64_t raw_position,
                                                              const terrain_queries::TerrainQueries& terrain,
                                                              std::uint32_t tick, bool use_wave);
// The same against the still sea level; none over a water cell.
std::optional<std::uint32_t> constructor_surface_bits_without_wave(std::uint64_t raw_position,
                                                                   const terrain_queries::TerrainQueries& terrain);

}  // namespace qel_game::entity_initializer
