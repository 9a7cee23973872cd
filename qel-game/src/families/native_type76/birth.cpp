/*
 * Builds actors of types 76 and 77 by handing a member's row, looked up by entity type, to the
 * shared ground family birth. A row holds the member's constants plus three callbacks, which seat
 * the runtime block, ask whether a block is present and publish the acquiring behavior. The two
 * publishing functions pass the same row, generator and furniture search and differ in one
 * boolean.
 */
#include "qel_game/families/native_type76/birth.hpp"

#include <array>

namespace qel_game::native_type76 {

namespace {

bool has_block(const entity::Entity& e) { return e.type76_runtime.has_value(); }

// The shared fill runs first and the family's fields are written after it, so these assignments
// have the last word. The block is built in a local and put on the entity in one assignment at the
// end. The profile's allocation check later holds `origin` and both id copies against each other
// and the entity.
void install_block(entity::Entity& e, const GroundConstructorInput& in, const ground_family_birth::GroundBirthProfile& profile) {
  const wander_near_location::RawPositionWords home = wander_near_location::unpack_position_words(in.position_raw);
  Type76Runtime block;
  ground_family_birth::fill_birth_block(block, in, profile);
  block.origin = in.spawn_index;
  block.slot = profile.slot == 1;
  block.entity_id = in.entity_id;
  block.start_position_raw = home;
  e.type76_runtime = block;
}

// The rows differ in type, slot, health, environment flags, first shape word and identity with its
// choices. The flags repeat those in Type76FamilyDescription (0x39 and 0x439), so both places have
// to agree. The calls to identifying_metadata run at start-up, which works in any order of source
// files because the identities they return are constexpr.
const std::array<ground_family_birth::GroundBirthProfile, 2> BIRTH_PROFILES{{
      {.entity_type = 76,
       .slot = 0,
       .health = 7000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = false,
       .spawn_index_required = false,
       .builds_kl_components = false,
       .limbs = 6,
       .speed_after_block = true,
       .furniture_range = 896,
       .candidate_list = false,
       .choices = identifying_metadata(0).choices,
       .unreachable_sub_a = "internal error: entered unreachable code: authenticated Type76-family Sub-A",
       .selection_errors = true,
       .environment_flags = 0x39,
       .shape_words = {24, 70},
       .identity = identifying_metadata(0),
       .publish = &publish_type76_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
      {.entity_type = 77,
       .slot = 1,
       .health = 10000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = false,
       .spawn_index_required = false,
       .builds_kl_components = false,
       .limbs = 6,
       .speed_after_block = true,
       .furniture_range = 896,
       .candidate_list = false,
       .choices = identifying_metadata(1).choices,
       .unreachable_sub_a = "internal error: entered unreachable code: authenticated Type76-family Sub-A",
       .selection_errors = true,
       .environment_flags = 0x439,
       .shape_words = {30, 70},
       .identity = identifying_metadata(1),
       .publish = &publish_type76_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
}};

}  // namespace

const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type) {
  return ground_family_birth::find_birth_profile(BIRTH_PROFILES, entity_type);
}

std::expected<BirthReceipt, Type76Error> publish_native_type76(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  return ground_family_birth::family_birth<Type76Error>(birth_profile(input.entity_type), true, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

std::expected<BirthReceipt, Type76Error> publish_birth(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  return ground_family_birth::family_birth<Type76Error>(birth_profile(input.entity_type), false, input, random, furniture,
                                                  &ground_family_birth::same_block);
}

}  // namespace qel_game::native_type76
