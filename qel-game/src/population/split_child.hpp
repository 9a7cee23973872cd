#pragma once

// The children an actor leaves when it splits on its death (type-56 actors of
// a dying type 40, the pieces of a rolling boulder): the request the split
// hands over for each child, and the birth both kinds share. The split itself
// decides how many children there are and where they go.

#include <cstdint>
#include <expected>
#include <string>

#include "qel_game/population/family_services.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::split_child {

struct SplitChildRequest {
  std::uint32_t requested_handle = 0;  // must be 0
  std::uint32_t child_type = 0;
  std::uint32_t position_xy = 0;  // raw x (bits 0-15) and signed y (bits 16-31)
  std::uint16_t position_z = 0;
  std::array<std::int16_t, 3> velocity{};  // raw 8.8 x, y, z
  std::array<std::uint16_t, 3> pose{};     // heading angle word, then the two further angle words
  std::uint8_t flag = 0;                   // the source's state bit 24
};

// Why the shared birth refused a child; each kind's constructor gives it
// back in its own block.
struct SplitRefusal {
  enum class Kind : std::uint8_t {
    Identity,
    Metadata,
    Allocation,
    Model,
    Constructor,  // with "constructor terrain", "constructor surface" or "constructor position"
    Runtime,      // with a message
    Family,       // the family's own value in its debug form
  };
  Kind kind = Kind::Metadata;
  std::string detail;
};

// How the two kinds differ.
struct SplitChildKind {
  PlayBirthFamily family = PlayBirthFamily::Type56;
  std::uint32_t member = 0;              // the boulder's flagged bit
  std::optional<std::uint32_t> model;   // the one model a boulder needs; none: all four of the type's
  std::uint32_t constant_state = 0;
  bool takes_steering_slot = false;     // type 56
};

// Builds, publishes and appends one child of a checked type: the id it was
// appended under. Its adoption is the caller's.
std::expected<std::uint32_t, SplitRefusal> birth_split_child(EntityManager& manager, const SplitChildRequest& request,
                                                            const SplitChildKind& kind,
                                                            const resource_cache::ResourceCache& cache,
                                                            world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                            LevelFamilyServices& families);
// Builds, publishes, appends and adopts one child of a checked type.
std::expected<PlayFamilyOwner, SplitRefusal> construct_split_child(EntityManager& manager,
                                                                  const SplitChildRequest& request,
                                                                  const SplitChildKind& kind,
                                                                  const resource_cache::ResourceCache& cache,
                                                                  world_fx::WorldFx& world_fx, std::uint32_t tick,
                                                                  LevelFamilyServices& families);

}  // namespace qel_game::entity::split_child
