#pragma once

// A class-0 body whose carrier vanished under it: it is released where it
// hangs and handed to a new materialiser, which takes it down to the ground.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity::cargo_runtime {

// Builds the type-93 materialiser that takes a dropped body, at a packed raw
// point on the terrain: its id, or none when it cannot be built.
class Type93MaterialiserBuilder {
 public:
  virtual ~Type93MaterialiserBuilder() = default;
  virtual std::optional<std::uint32_t> construct(EntityManager& store, std::uint64_t point_raw,
                                                 const qel_formats::terrain::TerrainGrid& terrain,
                                                 world_fx::WorldFx& world_fx) const = 0;
};

// The game's builder: the materialiser of the store's type-93 record; without
// that record none is built and the drop answers "FUN_004180F0's Type93".
const Type93MaterialiserBuilder& shipped_type93_materialiser_builder();

// Releases the body where it is, builds a materialiser on the terrain below
// it and attaches the body to it: the materialiser's id, else the reason
// ("FUN_004180F0's release", "the body", "FUN_004180F0's Type93" or
// "FUN_00408F00's attach").
std::expected<std::uint32_t, std::string_view> drop_class0_body_whose_parent_is_gone(
    EntityManager& store, std::uint32_t body_id, const qel_formats::terrain::TerrainGrid& terrain,
    world_fx::WorldFx& world_fx, const Type93MaterialiserBuilder& materialisers);

}  // namespace qel_game::entity::cargo_runtime
