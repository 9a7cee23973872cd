/*
 * Holds the birth constants of the family's four members and publishes actors from them through
 * the shared ground birth. Three members sit in a table that level births search; type 105 stands
 * apart and is found by `born_profile` alone, so the two publishing functions differ in the types
 * they find. Each profile carries pointers to the helpers here that install the runtime block and
 * test for it. A split's child goes the same way, with an input built from its own fields.
 * Refusals arrive in the shared checks' terms and are translated into the family's own.
 */
#include "qel_game/families/native_type31/birth.hpp"

#include <array>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"

namespace qel_game::native_type31 {

namespace {

bool has_block(const entity::Entity& e) { return e.type31_runtime.has_value(); }

// Fills a local block and assigns it to the actor in one step, replacing any block that was there.
void install_block(entity::Entity& e, const GroundConstructorInput& in, const ground_family_birth::GroundBirthProfile& profile) {
  const wander_near_location::RawPositionWords home = wander_near_location::unpack_position_words(in.position_raw);
  Type31Runtime block;
  // The shared fill runs first, so the family's own values below stand wherever both write the
  // same field.
  ground_family_birth::fill_birth_block(block, in, profile);
  block.origin = in.spawn_index;
  block.slot = static_cast<std::int8_t>(profile.slot);
  // An authored member was placed by its level.
  block.split_marker = in.spawn_index ? LEVEL_PLACED_MARKER : std::uint8_t{0};
  block.start_position_raw = home;
  e.type31_runtime = block;
  // Types 73 and 109, the level's and a split's alike, carry the split
  // modifier: their lethal hits split them. Types 31 and 105 carry none.
  const bool splits = e.entity_type == 73 || e.entity_type == 109;
  // For types 31 and 105 the modifier is known to be absent, which is not the same as unknown.
  e.checked_hit.damage_modifier = entity::RetailOptional<std::uint32_t>::known(
      splits ? std::optional(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER) : std::nullopt);
}

// Rows are found by `entity_type`, not by position or slot: type 73 is the second row but has slot
// 2, and slot 1 belongs to type 105 outside the table. Within a row, `slot` and the number given
// to `identifying_metadata` must agree, or the actor would be born with another member's choices
// and identity. All three rows require a spawn index.
const std::array<ground_family_birth::GroundBirthProfile, 3> BIRTH_PROFILES{{
      {.entity_type = 31,
       .slot = 0,
       .health = 8000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = true,
       .spawn_index_required = true,
       .builds_kl_components = false,
       .limbs = 14,
       .base_speed = 200,
       .candidate_list = false,
       .choices = identifying_metadata(0).choices,
       .selection_errors = false,
       .environment_flags = 0x439,
       .shape_words = {30, 105},
       .identity = identifying_metadata(0),
       .publish = &publish_type31_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
      {.entity_type = 73,
       .slot = 2,
       .health = 1000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = true,
       .spawn_index_required = true,
       .builds_kl_components = false,
       .limbs = 0,
       .base_speed = 400,
       .candidate_list = false,
       .choices = identifying_metadata(2).choices,
       .selection_errors = false,
       .environment_flags = 0x39,
       .shape_words = {0, 0},
       .identity = identifying_metadata(2),
       .publish = &publish_type31_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
      {.entity_type = 109,
       .slot = 3,
       .health = 1000,
       .state_value = 0x6068801,
       .applies_state_policy = false,
       .prefix_checked = true,
       .spawn_index_required = true,
       .builds_kl_components = false,
       .limbs = 0,
       .base_speed = 800,
       .candidate_list = false,
       .choices = identifying_metadata(3).choices,
       .selection_errors = false,
       .environment_flags = 0x439,
       .shape_words = {16, 64},
       .identity = identifying_metadata(3),
       .publish = &publish_type31_acquiring,
       .install_block = &install_block,
       .has_block = &has_block},
}};

// Type 105 is only ever born of a split: the birth alone knows it.
const ground_family_birth::GroundBirthProfile SPLIT_TYPE105{.entity_type = 105,
                                                            .slot = 1,
                                                            .health = 3000,
                                                            .state_value = 0x6068801,
                                                            .applies_state_policy = false,
                                                            .prefix_checked = true,
                                                            .spawn_index_required = false,
                                                            .builds_kl_components = false,
                                                            .limbs = 0,
                                                            .base_speed = 300,
                                                            .candidate_list = false,
                                                            .choices = identifying_metadata(1).choices,
                                                            .selection_errors = false,
                                                            .environment_flags = 0x39,
                                                            .shape_words = {30, 105},
                                                            .identity = identifying_metadata(1),
                                                            .publish = &publish_type31_acquiring,
                                                            .install_block = &install_block,
                                                            .has_block = &has_block};

// The member's constants for the birth alone: any of the four.
const ground_family_birth::GroundBirthProfile* born_profile(std::uint32_t entity_type) {
  // Type 105 is answered before the table, which has no row for it: 105 gives the profile with
  // slot 1, while 73 falls through to the table's row with slot 2.
  if (entity_type == SPLIT_TYPE105.entity_type) return &SPLIT_TYPE105;
  return ground_family_birth::find_birth_profile(BIRTH_PROFILES, entity_type);
}

// The family's own error value of a refusal of the shared birth.
Type31Block to_type31_block(const ground_family_checks::GroundFamilyBlock& block) {
  using G = ground_family_checks::GroundFamilyBlock::Kind;
  using B = Type31Block::Kind;
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // a newly added kind.
  switch (block.kind) {
    case G::Identity: return Type31Block::of(B::Identity);
    case G::Metadata: return Type31Block::of(B::Metadata);
    // Storage and K/L refusals fold into one kind, so the family's callers cannot tell them apart.
    case G::ComponentStorage:
    case G::Kl: return Type31Block::of(B::ComponentStorage);
    case G::Prefix: return Type31Block::of(B::Prefix);
    case G::AlreadyPublished: return Type31Block::of(B::AlreadyPublished);
    // These three lose their kind and keep their text, which is then the one sign of which of them
    // occurred.
    case G::Selection:
    case G::NearbyEvidence:
    case G::Runtime: return Type31Block::runtime(block.text);
    // The ground detail is optional; without it the block carries an empty text.
    case G::Ground: return Type31Block::ground(block.ground ? native_ground_actor::debug_text(*block.ground) : "");
  }
  // Reached by a kind that matches no case above, which is then reported as a metadata refusal.
  return Type31Block::of(B::Metadata);
}

}  // namespace

// Searches the table alone, so type 105 is not among the profiles found here.
// `publish_native_type31` relies on that to keep split-born members apart from a level's.
const ground_family_birth::GroundBirthProfile* birth_profile(std::uint32_t entity_type) {
  return ground_family_birth::find_birth_profile(BIRTH_PROFILES, entity_type);
}

// Differs from `publish_birth` in two arguments: the profile comes from the table alone, and the
// flag to the shared birth is true where the other passes false.
std::expected<BirthReceipt, Type31Block> publish_native_type31(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  return ground_family_birth::family_birth<Type31Block>(birth_profile(input.entity_type), true, input, random, furniture,
                                                  &to_type31_block);
}

std::expected<BirthReceipt, Type31Block> publish_birth(const GroundConstructorInput& input,
                                                     qel_formats::world_random::WorldRandom& random,
                                                     const ground_family_birth::FurnitureSearch& furniture) {
  return ground_family_birth::family_birth<Type31Block>(born_profile(input.entity_type), false, input, random, furniture,
                                                  &to_type31_block);
}

// The child must already hold its id, type, heading and attitude, because the input is read from
// them. No spawn index is given, so `install_block` leaves the split marker at 0 instead of
// marking the child as placed by a level.
std::expected<BirthReceipt, Type31Block> publish_split_child(entity::Entity& child, const EntityTypeRuntimeMetadata& metadata,
                                                             std::uint64_t position_raw, std::uint64_t allocation_handle,
                                                             qel_formats::world_random::WorldRandom& random) {
  // Two 16-bit angle words are packed in here, the low one first: 0x00020001 enters the pose as 1
  // and then 2, behind the heading word.
  const auto attitude = child.attitude;
  const GroundConstructorInput input{
      .entity = child,
      .metadata = metadata,
      .entity_type = child.entity_type,
      .position_raw = position_raw,
      .pose = {hover::saturating_heading_word_from_radians(child.heading), static_cast<std::uint16_t>(attitude),
               static_cast<std::uint16_t>(attitude >> 16)},
      .allocation_handle = allocation_handle,
      .entity_id = child.id};
  // Goes through `publish_birth` because a child of type 105 has no row in the level's table. No
  // furniture search is passed, so the declaration's default applies.
  return publish_birth(input, random);
}

}  // namespace qel_game::native_type31
