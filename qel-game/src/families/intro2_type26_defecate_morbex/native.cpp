/*
 * Bears type-26 actors and puts each refusal in the type's own error terms. Two entry points hand
 * a prepared constructor input to the shared single-type publisher and differ in the flag they
 * pass and in how they translate a refusal. The third takes an opening-scene body, checks it step
 * by step, builds the constructor input itself, and goes through the retained birth before
 * rewriting the provenance that birth left. Its checks only read the actor and come before the
 * random generator is handed on, so their order decides which error a body with several faults
 * reports.
 */
#include "qel_game/families/intro2_type26_defecate_morbex/native.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/ground_family_checks.hpp"
#include "qel_game/families/common/single_type_ground.hpp"

namespace qel_game::intro2_type26_defecate_morbex {

namespace {

using K = PublicationError::Kind;
using ground_family_checks::GroundFamilyBlock;
namespace gfb = ground_family_birth;

constexpr std::uint32_t TYPE = 26;

std::unexpected<PublicationError> refused(K kind) { return std::unexpected(PublicationError{.kind = kind}); }

// A refusal of the birth alone in the type's terms: its limb chain could not
// be built, or its behaviour could not be drawn or published.
PublicationError birth_error(const GroundFamilyBlock& block) {
  // The same ComponentStorage kind becomes MetadataMismatch in `constructor_error`, so the two
  // translations cannot be merged.
  if (block.kind == GroundFamilyBlock::Kind::ComponentStorage) return {.kind = K::SubHRuntimeUnavailable};
  return {.kind = K::BehaviorContextUnavailable};
}

// A refusal of the constructor in the type's terms.
PublicationError constructor_error(const GroundFamilyBlock& block) {
  using B = GroundFamilyBlock::Kind;
  // ComponentStorage is answered here before the default is reached, so on this path `birth_error`
  // can only give BehaviorContextUnavailable.
  switch (block.kind) {
    case B::Identity:
    case B::Prefix:
      return {.kind = K::EntityIdentityMismatch};
    case B::Metadata:
    case B::ComponentStorage:
      return {.kind = K::MetadataMismatch};
    case B::AlreadyPublished:
      return {.kind = K::InitialBehaviorAlreadyResolved};
    case B::Runtime:
      // Runtime is split by its text: exactly "constructor terrain" means the terrain, and other
      // wording falls to MetadataMismatch. Rewording that text where the block is made would
      // silently change the error.
      return {.kind = block.text == "constructor terrain" ? K::TerrainUnavailable : K::MetadataMismatch};
    default:
      return birth_error(block);
  }
}

const Intro2Type26Place* place_of(std::uint64_t spawn_index) {
  // The returned pointer aims into the constexpr table, so it stays valid for the whole run. An
  // index other than 10 or 25 gives null.
  const auto found = std::ranges::find(INTRO2_TYPE26_PLACES, spawn_index, &Intro2Type26Place::spawn_index);
  return found != std::end(INTRO2_TYPE26_PLACES) ? &*found : nullptr;
}

bool wears_type26_models(const entity::Entity& e) {
  return std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == INTRO2_TYPE26_MODEL; });
}

}  // namespace

std::string debug_text(const PublicationError& error) {
  // Indexed by the numeric value of Kind, so the names must stay in the enum's order and number.
  // Furniture is 10 and so reads the eleventh name; with code 3 it prints "Furniture(3)".
  constexpr std::string_view NAMES[] = {"TerrainUnavailable",
                                        "EntityIdentityMismatch",
                                        "MetadataMismatch",
                                        "InitialBehaviorAlreadyResolved",
                                        "CurrentBehaviorAlreadyResolved",
                                        "TaskTableNotEmpty",
                                        "SubARuntimeUnavailable",
                                        "SubHRuntimeUnavailable",
                                        "BehaviorContextUnavailable",
                                        "AxisUnavailable",
                                        "Furniture",
                                        "Setup"};
  const std::string_view name = NAMES[static_cast<std::size_t>(error.kind)];
  if (error.kind == K::Furniture || error.kind == K::Setup) return fmt::format("{}({})", name, error.code);
  // The index is printed only when the error carries one: spawn 11 gives
  // "EntityIdentityMismatch(spawn 11)", while a body at the wrong position gives the bare name.
  if (error.kind == K::EntityIdentityMismatch && error.spawn_index) {
    return fmt::format("{}(spawn {})", name, *error.spawn_index);
  }
  return std::string(name);
}

std::expected<gfb::BirthReceipt, PublicationError> publish_retained_birth(const gfb::GroundConstructorInput& input,
                                                                          qel_formats::world_random::WorldRandom& random,
                                                                          const gfb::FurnitureSearch& furniture) {
  // The false flag goes with `birth_error`: a refusal here is either SubHRuntimeUnavailable or
  // BehaviorContextUnavailable, never an identity or terrain error.
  auto born = single_type_ground::publish_single_type(TYPE, false, input, random, furniture);
  if (!born) return std::unexpected(birth_error(born.error()));
  return *born;
}

std::expected<gfb::BirthReceipt, PublicationError> publish_authored_type26(const gfb::GroundConstructorInput& input,
                                                                           qel_formats::world_random::WorldRandom& random,
                                                                           const gfb::FurnitureSearch& furniture) {
  // With true the constructor takes part, so its identity, metadata and terrain blocks can come
  // back and need the wider translation.
  auto born = single_type_ground::publish_single_type(TYPE, true, input, random, furniture);
  if (!born) return std::unexpected(constructor_error(born.error()));
  return *born;
}

std::expected<gfb::BirthReceipt, PublicationError> publish_intro2_type26(
    entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const qel_formats::terrain::TerrainGrid* terrain,
    std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects,
    qel_formats::world_random::WorldRandom& random) {
  const std::optional<std::uint64_t> spawn = ground_family_checks::spawn_index_of(e);
  const Intro2Type26Place* place = spawn ? place_of(*spawn) : nullptr;
  // This refusal alone carries the spawn index. An actor with no spawn index gets here too, with
  // the field left empty.
  if (place == nullptr) return std::unexpected(PublicationError{.kind = K::EntityIdentityMismatch, .spawn_index = spawn});
  if (e.live != 1 || e.entity_type != TYPE || !wears_type26_models(e)) return refused(K::EntityIdentityMismatch);
  // Two layers are tested: a field that is not known passes, and so does one known to hold no
  // selection. Only a known, present selection refuses; the behaviour context below follows the
  // same rule.
  if (const auto* chosen = e.initial_behavior.known_value(); chosen != nullptr && chosen->has_value()) {
    return refused(K::InitialBehaviorAlreadyResolved);
  }
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) {
    return refused(K::CurrentBehaviorAlreadyResolved);
  }
  using actor_task_owner::ActorTaskSlot;
  // All three slots must be empty, since the birth publishes the behaviour's tasks into this
  // table.
  for (const auto slot : {ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    if (e.actor_task_state(slot) != nullptr) return refused(K::TaskTableNotEmpty);
  }
  if (!single_type_ground::authenticate_metadata_of(TYPE, metadata)) return refused(K::MetadataMismatch);
  if (terrain == nullptr) return refused(K::TerrainUnavailable);
  const entity::RawPosition at = entity::RawPosition::from_packed(e.position_raw());
  // The match is exact in raw units: for spawn 25, x 0xC200 passes and 0xC201 does not. Height is
  // not compared because the terrain's height replaces it below.
  if (at.x != place->x || at.z != place->z) return refused(K::EntityIdentityMismatch);
  if (e.actor_common_axis.known_value() == nullptr) return refused(K::AxisUnavailable);
  // This relies on the numeric order of the phases: ABSENT counts as above UNCONSTRUCTED, so a
  // drive without its record is refused along with one already under way.
  if (entity::sub_a_phase_of(e.propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
    return refused(K::SubARuntimeUnavailable);
  }

  // Born standing on the terrain where the scene placed it.
  const entity::RawPosition ground{at.x, terrain->bilinear_height_raw(at.x, at.z), at.z};
  // The attitude packs two 16-bit words, low word first: 0x00030002 becomes 0x0002 and then 0x0003
  // in the pose.
  const gfb::GroundConstructorInput input{
      .entity = e,
      .metadata = metadata,
      .entity_type = TYPE,
      .spawn_index = spawn,
      .position_raw = ground.packed(),
      .pose = {hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
               static_cast<std::uint16_t>(e.attitude >> 16)},
      .entity_id = e.id,
      .terrain = terrain};
  const gfb::TerrainFurnitureSearch furniture(terrain, objects);
  auto born = publish_retained_birth(input, random, furniture);
  if (!born) return born;
  // A birth can succeed and still report its root as unpublished. By now the birth has run, so
  // this refusal, unlike the checks above, comes after the actor may have changed.
  if (born->root_not_published) return refused(K::BehaviorContextUnavailable);
  // Must follow a successful birth, which creates the block and marks its identity as retained.
  // Clearing that mark makes later allocation checks go by the spawn index instead of comparing
  // the block's origin.
  auto& provenance = e.type26_runtime->provenance;
  provenance.retained_identity = false;
  provenance.seed = place->seed;
  provenance.seed_kind = INTRO2_TYPE26_SEED_KIND;
  return born;
}

}  // namespace qel_game::intro2_type26_defecate_morbex
