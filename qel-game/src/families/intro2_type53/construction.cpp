/*
 * Gives birth to one of the scene's type-53 bodies in two stages: a row of checks that only read
 * the body, then the shared ground birth, whose provenance is overwritten with the scene's own
 * values. The first check to fail decides the kind of block returned.
 */
#include "qel_game/families/intro2_type53/construction.hpp"

#include <algorithm>

#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/intro2_type53/profile.hpp"

namespace qel_game::intro2_type53::construction {

namespace {

using Block = ground_family_checks::GroundFamilyBlock;
using K = Block::Kind;

std::unexpected<Block> refused(K kind) { return std::unexpected(Block::of(kind)); }

// Fields whose value is unknown pass here; only a known behaviour or context, a runtime or a task
// in one of the three slots marks the body as already born.
bool fresh(const entity::Entity& e) {
  if (e.type53_runtime) return false;
  if (const auto* chosen = e.initial_behavior.known_value(); chosen != nullptr && chosen->has_value()) return false;
  if (const auto* context = e.behavior_context.known_value(); context != nullptr && context->has_value()) return false;
  using actor_task_owner::ActorTaskSlot;
  return std::ranges::none_of(std::array{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary},
                              [&](ActorTaskSlot slot) { return e.actor_task_state(slot) != nullptr; });
}

// One empty attachment point, and a drive neither absent nor unsupported.
bool storage_holds(const entity::Entity& e) {
  const auto* attachments = e.sub_j_runtime.known_value();
  if (attachments == nullptr || !attachments->has_value() || !(*attachments)->ids.empty() ||
      (*attachments)->authored_slots != 1) {
    return false;
  }
  // This relies on the numeric order of the phases: whatever sorts above UNCONSTRUCTED is refused,
  // so adding or renumbering a phase can change which drives pass.
  return entity::sub_a_phase_of(e.propulsion_runtime) <= entity::sub_a_phase::UNCONSTRUCTED;
}

}  // namespace

const Intro2Type53Place* intro2_type53_place(std::uint64_t spawn_index) {
  const auto found = std::ranges::find(INTRO2_TYPE53_PLACES, spawn_index, &Intro2Type53Place::spawn_index);
  return found != std::end(INTRO2_TYPE53_PLACES) ? &*found : nullptr;
}

std::expected<ground_family_birth::BirthReceipt, Block> publish_intro2_type53(
    entity::Entity& e, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    std::span<const entity::Entity> before, const qel_formats::terrain::TerrainGrid& terrain,
    qel_formats::world_random::WorldRandom& random) {
  const std::optional<std::uint64_t> spawn = ground_family_checks::spawn_index_of(e);
  // A body without a spawn index ends up with no place and is refused as Identity, which also
  // makes the later uses of *spawn and place sound.
  const Intro2Type53Place* place = spawn ? intro2_type53_place(*spawn) : nullptr;
  if (place == nullptr) return refused(K::Identity);
  const entity::RawPosition at = entity::RawPosition::from_packed(e.position_raw());
  if (e.live != 1 || e.entity_type != TYPE53 || at.x != place->x || at.z != place->z ||
      !std::ranges::all_of(e.model_slots, [](const auto& slot) { return slot == INTRO2_TYPE53_MODEL; })) {
    return refused(K::Identity);
  }
  if (!authenticate_metadata(metadata)) return refused(K::Metadata);
  if (!fresh(e)) return refused(K::AlreadyPublished);
  if (!storage_holds(e)) return refused(K::ComponentStorage);
  // Entities without a spawn index pass, and so does an empty span. For spawn 26 an earlier entity
  // at 20 passes, while one at 26 or 38, or one sharing this id, is refused.
  if (!std::ranges::all_of(before, [&](const entity::Entity& earlier) {
        const std::optional<std::uint64_t> other = ground_family_checks::spawn_index_of(earlier);
        return earlier.id != e.id && (!other || *other < *spawn);
      })) {
    return refused(K::Prefix);
  }
  const terrain_queries::GridTerrain queries(terrain);
  // The place was compared with the body's incoming position; the birth uses this position, worked
  // out against the terrain, instead.
  const std::optional<entity::RawPosition> start =
      entity_initializer::constructor_position_raw(metadata, e.position_raw(), queries, false, 0);
  if (!start) return refused(K::Metadata);

  // The attitude word is split into its low and high halves: 0x00020001 gives 1, then 2.
  const ground_family_birth::GroundConstructorInput input{
      .entity = e,
      .metadata = metadata,
      .entities = before,
      .entity_type = TYPE53,
      .spawn_index = spawn,
      .position_raw = start->packed(),
      .pose = {hover::saturating_heading_word_from_radians(e.heading), static_cast<std::uint16_t>(e.attitude),
               static_cast<std::uint16_t>(e.attitude >> 16)},
      .entity_id = e.id,
      .terrain = &terrain};
  // The random source is first used here, so a refusal by the checks above leaves its sequence
  // untouched.
  auto born = publish_birth(input, random);
  if (!born) return born;
  auto& provenance = e.type53_runtime->provenance;
  // Must follow a successful birth, which creates the runtime. Without a retained identity the
  // allocation check accepts the actor only at one of the four spawns; with one it would accept
  // spawn 21 too.
  provenance.retained_identity = false;
  provenance.seed = place->seed;
  provenance.seed_kind = INTRO2_TYPE53_SEED_KIND;
  return born;
}

}  // namespace qel_game::intro2_type53::construction
