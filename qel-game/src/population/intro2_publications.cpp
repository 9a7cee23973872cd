#include "qel_game/population/intro2_publications.hpp"

#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/population/ground_family_births.hpp"

namespace qel_game::entity {

std::optional<std::string> ShippedIntro2Publications::authenticate_type30_metadata(
    const EntityTypeRuntimeMetadata& metadata) {
  if (auto checked = native_type30::authenticate_metadata(metadata); !checked) return debug_text(checked.error());
  return std::nullopt;
}

Publication ShippedIntro2Publications::publish_type30_birth(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                            const Intro2Type30Birth& birth,
                                                            qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type30(entity, metadata, birth, random);
}

Publication ShippedIntro2Publications::publish_authored_type17(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type17(input, random);
}

Publication ShippedIntro2Publications::publish_native_type40(const AuthoredSpawnInput& input,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(40, input, random);
}

Publication ShippedIntro2Publications::publish_native_type122(const AuthoredSpawnInput& input,
                                                              qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(122, input, random);
}

Publication ShippedIntro2Publications::publish_authored_type53(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type53(input, random);
}

Publication ShippedIntro2Publications::publish_intro2_type26(Entity& entity, const EntityTypeRuntimeMetadata& metadata,
                                                             const qel_formats::terrain::TerrainGrid* terrain,
                                                             const Intro2ConstructionContext& context,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_type26(entity, metadata, terrain, context.objects, random);
}

Publication ShippedIntro2Publications::publish_authored_type47(const AuthoredSpawnInput& input,
                                                               qel_formats::world_random::WorldRandom& random) {
  if (input.index >= input.entities.size()) return std::unexpected(std::string("Type47(EntityIdentityMismatch)"));
  return shared_type47::publish_type47_spawn({.entity = input.entities[input.index],
                                              .entity_id = input.entity_id,
                                              .allocation_stamp = input.frame_token,
                                              .spawn = input.spawn,
                                              .metadata = input.metadata,
                                              .terrain = input.context.terrain,
                                              .surface_bits = input.surface_bits,
                                              .sub_d_slot = input.steering.slot},
                                             random);
}

}  // namespace qel_game::entity
