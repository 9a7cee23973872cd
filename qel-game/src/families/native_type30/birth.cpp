/*
 * Describes the births of types 30 and 33 as two rows of constants and hands them to the shared
 * ground-family birth. Both entry points look up the row by the input's entity type, and the row
 * carries the callbacks that install the runtime block and publish the first behavior. What
 * install_block records here is what the allocation checks in profile.cpp later compare with the
 * entity.
 */
#include "qel_game/families/native_type30/birth.hpp"

#include <array>

namespace qel_game::native_type30 {

namespace {

bool has_block(const entity::Entity& e) { return e.type30_runtime.has_value(); }

void install_block(entity::Entity& e, const GroundConstructorInput& in, const ground_family_birth::GroundBirthProfile& profile) {
  const wander_near_location::RawPositionWords home = wander_near_location::unpack_position_words(in.position_raw);
  Type30Runtime block = Type30Runtime::at_birth(home);
  ground_family_birth::fill_birth_block(block, in, profile);
  // A birth without a spawn index records 0. That does not let it pass as spawn 0 later, because
  // the allocation check also demands that the entity has an index.
  block.origin = in.spawn_index.value_or(0);
  // The slot later indexes the family's two-entry tables, so it has to stay 0 or 1.
  block.slot = profile.slot;
  // The block goes in only when all its fields are set, so the entity never holds a half-filled
  // one.
  e.type30_runtime = block;
}

// Several values repeat those of the identity rows in profile.cpp and have to agree with them:
// 0x439 is the 1081 there, 0x31 is the 49, and the limb counts 10 and 4 match too. The rows are
// filled at start-up from that table, which is a compile-time constant and therefore ready
// whatever order the files initialize in.
const std::array<ground_family_birth::GroundBirthProfile, 2> BIRTH_PROFILES{{
      {.entity_type = 30,
       .slot = 0,
       .health = 12000,
       .state_value = 0x6078801,
       .applies_state_policy = true,
       .prefix_checked = true,
       .spawn_index_required = true,
       .builds_kl_components = true,
       .limbs = 10,
       .player_range = 3584,
       .candidate_list = true,
       .choices = identifying_metadata(0).choices,
       .selection_errors = false,
       .environment_flags = 0x439,
       .shape_words = {20, 75},
       .identity = identifying_metadata(0),
       .publish = &Type30Profile::publish_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
      {.entity_type = 33,
       .slot = 1,
       .health = 6000,
       .state_value = 0x6078801,
       .applies_state_policy = true,
       .prefix_checked = true,
       .spawn_index_required = true,
       .builds_kl_components = true,
       .limbs = 4,
       .limb_spare_flag = true,
       .candidate_list = true,
       .choices = identifying_metadata(1).choices,
       .selection_errors = false,
       .environment_flags = 0x31,
       .shape_words = {24, 105},
       .identity = identifying_metadata(1),
       .publish = &Type33Profile::publish_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
}};

}  // namespace

const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type) {
  return ground_family_birth::find_birth_profile(BIRTH_PROFILES, entity_type);
}

std::expected<BirthReceipt, Type30Block> publish_authored_type30(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  // This entry and publish_birth differ only in the bool after the profile: true here, false
  // there.
  return ground_family_birth::family_birth<Type30Block>(birth_profile(input.entity_type), true, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

std::expected<BirthReceipt, Type30Block> publish_birth(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  return ground_family_birth::family_birth<Type30Block>(birth_profile(input.entity_type), false, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

}  // namespace qel_game::native_type30
