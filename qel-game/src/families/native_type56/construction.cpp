/*
 * Turns a prepared entity and its runtime block into a type-56 actor. The block goes in first,
 * then speed and position; the evidence gathered around that position narrows the weighted draw,
 * and the drawn program becomes the initial behaviour whose tasks are published last. One random
 * generator serves the speed, the draw and the publication, so their order decides the results.
 */
#include "qel_game/families/native_type56/construction.hpp"

#include "qel_game/families/native_type56/behavior.hpp"

namespace qel_game::native_type56::construction {

namespace {

namespace gfb = ground_family_birth;
using Type56Kind = Type56Block::Kind;

// What the birth looks for: the player within the type's axis limit.
gfb::GroundBirthProfile type56_evidence_profile() {
  const single_type_ground::SingleTypeRow& row = single_type_ground::single_type_row(56);
  gfb::GroundBirthProfile profile;
  profile.entity_type = 56;
  profile.player_range = row.player_range;
  profile.candidate_list = true;
  profile.seeks_buildings = false;
  return profile;
}

}  // namespace

// The steps are not rolled back: an error after the block is stored leaves it in the entity, and a
// second call on that entity then answers `AlreadyPublished`.
std::expected<BirthReceipt, Type56Block> publish_birth(entity::Entity& e,
                                                             const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                             std::span<const entity::Entity> entities,
                                                             const Type56Runtime& block,
                                                             qel_formats::world_random::WorldRandom& random) {
  if (e.type56_runtime) return std::unexpected(Type56Block::of(Type56Kind::AlreadyPublished));
  e.type56_runtime = block;
  const auto* drive = metadata.propulsion.known_value();
  // Two cases are refused together: a descriptor that is not known, and one known to be absent.
  if (drive == nullptr || !*drive) return std::unexpected(Type56Block::of(Type56Kind::Metadata));
  gfb::draw_birth_speed(e, (*drive)->target_speed_base_raw, random);
  const std::uint64_t start = wander_near_location::pack_position_words(block.start_position_raw);
  e.set_position_raw(start);

  // Built on the first call and shared by later births, since nothing in it depends on the actor.
  static const gfb::GroundBirthProfile EVIDENCE = type56_evidence_profile();
  const gfb::GroundConstructorInput input{.entity = e, .metadata = metadata, .entities = entities, .position_raw = start};
  const auto evidence = gfb::gather_birth_evidence(input, EVIDENCE, gfb::shipped_furniture_search());
  if (!evidence) return std::unexpected(Type56Block::runtime("constructor player predicate"));
  const auto chosen =
      gfb::draw_choice(single_type_ground::single_type_row(56).identity.choices, *evidence, true, random);
  if (!chosen) return std::unexpected(Type56Block::of(Type56Kind::Metadata));
  const auto context = entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(*chosen->program);
  if (!context) return std::unexpected(Type56Block::of(Type56Kind::Metadata));
  e.initial_behavior = entity_collision_state::RetailOptional<entity_behavior::BehaviorSelection>::known(
      entity_behavior::BehaviorSelection{chosen->index, chosen->program});
  // A false result does not fail the birth. The chosen behaviour stays recorded, and the receipt
  // reports the outcome as `root_not_published`.
  const bool published = behavior::publish_selection(e, metadata, *chosen->program, *context, random);
  BirthReceipt receipt;
  receipt.program = chosen->program;
  receipt.choice_index = chosen->index;
  receipt.draw = chosen->draw;
  receipt.player_near = evidence->player_near;
  receipt.root_not_published = !published;
  return receipt;
}

}  // namespace qel_game::native_type56::construction
