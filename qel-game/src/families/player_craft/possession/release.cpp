/*
 * Ends a possession in two halves that report separately: `release` first restores the body's
 * saved behaviour and asks `ReleasedBodyOwners` to take it up again, then has `bear_mind_ball`
 * build a new entity at the body's position. A failure in the first half is kept as text and
 * doesn't stop the second, which needs only the body itself to be in the store. Both halves work
 * on the store and random stream held in `ReleaseContext`, so the order of the draws affects which
 * behaviour the ball starts with.
 */
#include "qel_game/families/player_craft/possession/release.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::possession::live {

namespace {

namespace ipc = entity::in_play_construction;

// The mind ball's surface bits (21 below the water, 22 above) are its own.
constexpr std::uint32_t MIND_BALL_WATER_BITS = 0x600000;

// A bit counts only when the known mask covers it: value bit 14 set with a known mask of 0 reads
// as not dying, and the body takes the living path.
bool body_dying(const entity::Entity& body) {
  return (body.state_flags.known_mask & POSSESSED_DYING_BIT) != 0 && (body.state_flags.value & POSSESSED_DYING_BIT) != 0;
}

}  // namespace

std::optional<std::string> NoReleasedBodyOwners::dying(ReleaseContext&, const Possession&) {
  return std::string("dying alternate: Type17 metadata");
}

std::optional<std::string> NoReleasedBodyOwners::living(ReleaseContext&, const Possession&) {
  return std::string("Metadata");
}

// The one instance has no state and lives until the program ends, so the header can bind it as a
// default argument.
ReleasedBodyOwners& no_released_body_owners() {
  static NoReleasedBodyOwners none;
  return none;
}

// Indexed by the enumerator's value, so the names must stay in the order `MindBallBlock` declares
// them, and a new enumerator needs its name here.
std::string debug_text(MindBallBlock block) {
  constexpr const char* NAMES[] = {"Metadata", "Terrain", "Selection", "Allocation"};
  return NAMES[static_cast<std::size_t>(block)];
}

// Every check comes before the first change to the store, so a block leaves no ball and uses up no
// id. When several things are missing, the order of the checks decides which block is reported.
std::variant<std::uint32_t, MindBallBlock> bear_mind_ball(ReleaseContext& context,
                                                          const resource_cache::ResourceCache& cache,
                                                          std::uint32_t body_id) {
  entity::EntityManager& store = context.store;
  const entity::Entity* body = store.find_entity(body_id);
  if (body == nullptr) return MindBallBlock::Metadata;  // the caller says "the body is gone" first
  const std::uint64_t position_raw = body->position_raw() & 0xFFFF'FFFF'FFFFull;
  const entity::EntityTypeRuntimeMetadata* row =
      ipc::level_matched_metadata(store, cache, MIND_BALL_TYPE, MIND_BALL_TYPE + 1);
  if (row == nullptr) return MindBallBlock::Metadata;
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(cache);
  if (terrain == nullptr) return MindBallBlock::Terrain;
  const terrain_queries::GridTerrain queries(*terrain);
  const std::optional<std::uint32_t> surface = entity_initializer::constructor_surface_bits_at_tick(
      position_raw, queries, context.now, store.environment.wave_flag != 0);
  if (!surface) return MindBallBlock::Terrain;
  // The id is only looked at here and taken near the end, once nothing can block the birth any
  // more. A counter of 0 means id 1.
  const std::uint32_t id = store.next_entity_id == 0 ? 1 : store.next_entity_id;
  if (store.find_entity(id) != nullptr) return MindBallBlock::Allocation;
  if (!row->initializer) return MindBallBlock::Metadata;
  // The draw comes after the other checks, so a ball blocked by its type row, the terrain or a
  // taken id leaves the random stream where it was.
  const auto drawn = entity_behavior::select_initial_behavior(row->initializer->behavior_choices,
                                                              entity_behavior::BehaviorRuleContext::counting_zero(),
                                                              entity_behavior::world_draw(context.fx.random));
  if (!drawn || !drawn->selection) return MindBallBlock::Selection;

  const entity::RawPosition position = entity::RawPosition::from_packed(position_raw);
  entity::Entity ball;
  entity::native_instance_body(ball, id, std::nullopt, *row, terrain, {MIND_BALL_TYPE, position, 0},
                               entity_initializer::ExplicitBehaviorSelection{drawn->selection->program,
                                                                             drawn->selection->choice_index});
  ball.set_motion_raw(position_raw, 0);
  ball.heading = 0.0f;
  ball.attitude = 0;
  ball.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
  // Both water bits become known, whatever the new body knew of them. Their old values are cleared
  // and replaced by the surface's: with only bit 22 set there, 0x400000 is set and 0x200000 is
  // clear. The final `& mask` keeps value bits from standing outside the known mask.
  const std::uint32_t mask = ball.state_flags.known_mask | MIND_BALL_WATER_BITS;
  ball.state_flags = {((ball.state_flags.value & ~MIND_BALL_WATER_BITS) | (*surface & MIND_BALL_WATER_BITS)) & mask,
                      mask};
  // The ball already carries `id`, so the counter must hand out that same number; with any other,
  // the store's count and its entities would disagree.
  if (store.take_next_entity_id() != id) qel_core::fatal_stop("a mind ball keeps the entity id it was given");
  store.append_live_entity(std::move(ball));
  return id;
}

Released release(ReleaseContext& context, const resource_cache::ResourceCache& cache, const Possession& possession,
                 ReleasedBodyOwners& owners) {
  entity::EntityManager& store = context.store;
  const std::uint32_t body_id = possession.possessed_entity_id;
  Released released{.body = body_id, .controller = possession.controller};

  // The body's own behaviour comes back first, whatever follows.
  entity::Entity* body = store.find_entity(body_id);
  if (body != nullptr) {
    body->behavior_context =
        entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(possession.saved_behavior);
  }
  // This draw's value is dropped, but it moves the shared stream on before the ball's behaviour is
  // chosen. It happens even when the body is gone.
  context.fx.random.next();

  // The null test must come first: it guards the dereference here and, by sending a missing body
  // down the held branch, the one in `body_dying` below.
  const bool holding = body == nullptr || !hold_empty(*body);
  if (holding) {
    released.own_behavior = HELD_RELEASE_TEXT;
  } else if (body_dying(*body)) {
    released.own_behavior = owners.dying(context, possession);
  } else {
    released.own_behavior = owners.living(context, possession);
  }

  // Looked up afresh because the owners were handed the mutable store, so neither the earlier
  // pointer nor the body's presence can be relied on after their call.
  if (store.find_entity(body_id) == nullptr) {
    released.mind_ball = std::string("the body is gone");
    return released;
  }
  const auto ball = bear_mind_ball(context, cache, body_id);
  if (const auto* id = std::get_if<std::uint32_t>(&ball)) {
    released.mind_ball = *id;
  } else {
    released.mind_ball = debug_text(std::get<MindBallBlock>(ball));
  }
  return released;
}

}  // namespace qel_game::possession::live
