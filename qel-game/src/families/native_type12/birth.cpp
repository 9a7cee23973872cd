/*
 * Holds the birth constants of types 12 and 127 and feeds them to the shared ground birth code.
 * Both entry points look up the row by the input's entity type and differ in one flag, which has
 * the constructor run its checks and the plain birth go without them. The rows carry function
 * pointers back into this code, through which the shared birth can install the runtime block on an
 * entity and test for it.
 */
#include "qel_game/families/native_type12/birth.hpp"

#include <array>

namespace qel_game::native_type12 {

namespace {

bool has_block(const entity::Entity& e) { return e.type12_runtime.has_value(); }

// Builds the block in a local and assigns it to the entity last, so the entity never holds a
// half-filled one. An existing block is replaced.
void install_block(entity::Entity& e, const GroundConstructorInput& in, const ground_family_birth::GroundBirthProfile& profile) {
  const wander_near_location::RawPositionWords home = wander_near_location::unpack_position_words(in.position_raw);
  Type12Runtime block;
  // The shared fill comes first; the three assignments after it therefore have the last word on
  // origin, variant and start position.
  ground_family_birth::fill_birth_block(block, in, profile);
  block.origin = in.spawn_index;
  // The one difference between members written here: slot 0 (type 12) stores false, slot 1 (type
  // 127) true.
  block.variant = profile.slot == 1;
  block.start_position_raw = home;
  e.type12_runtime = block;
}

// The rows share health, state value, limbs and flags. They differ in type, slot, identity,
// choices and publish function, and in both ranges: 3584 for type 12, 4096 for type 127. Within a
// row, the slot, the identifying_metadata index and the profile class must name the same member,
// since each is written out separately.
const std::array<ground_family_birth::GroundBirthProfile, 2> BIRTH_PROFILES{{
      {.entity_type = 12,
       .slot = 0,
       .health = 10000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = true,
       .spawn_index_required = false,
       .builds_kl_components = true,
       .limbs = 8,
       .player_range = 3584,
       .people_range = 3584,
       .candidate_list = true,
       .choices = identifying_metadata(0).choices,
       .selection_errors = false,
       .environment_flags = 0x39,
       .shape_words = {24, 82},
       .identity = identifying_metadata(0),
       .publish = &Type12Profile::publish_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
      {.entity_type = 127,
       .slot = 1,
       .health = 10000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = true,
       .spawn_index_required = false,
       .builds_kl_components = true,
       .limbs = 8,
       .player_range = 4096,
       .people_range = 4096,
       .candidate_list = true,
       .choices = identifying_metadata(1).choices,
       .selection_errors = false,
       .environment_flags = 0x39,
       .shape_words = {24, 82},
       .identity = identifying_metadata(1),
       .publish = &Type127Profile::publish_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
}};

}  // namespace

// Searches by entity type, not by slot: 127 finds the row whose slot is 1. The pointer refers into
// the constant table, so callers never free it.
const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type) {
  return ground_family_birth::find_birth_profile(BIRTH_PROFILES, entity_type);
}

std::expected<BirthReceipt, Type12Block> publish_native_type12(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  // The flag `true` selects the checked constructor path; the row pointer is passed on as the
  // lookup gave it.
  return ground_family_birth::family_birth<Type12Block>(birth_profile(input.entity_type), true, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

std::expected<BirthReceipt, Type12Block> publish_birth(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  // Same call with the flag `false`, for a caller that has already had the entity checked.
  return ground_family_birth::family_birth<Type12Block>(birth_profile(input.entity_type), false, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

}  // namespace qel_game::native_type12
