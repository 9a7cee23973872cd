#include "qel_game/population/intro2_publications.hpp"

#include "qel_game/population/ground_family_births.hpp"

namespace qel_game::entity {

Publication ShippedIntro2Publications::publish_native_type40(const AuthoredSpawnInput& input,
                                                             qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(40, input, random);
}

Publication ShippedIntro2Publications::publish_native_type122(const AuthoredSpawnInput& input,
                                                              qel_formats::world_random::WorldRandom& random) {
  return ground_family_births::publish_opening_single_type(122, input, random);
}

}  // namespace qel_game::entity
