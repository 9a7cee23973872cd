/*
 * Finishes one frame of a walking actor: checks its setup, sounds it, settles it on the terrain,
 * runs its surface passes, places a held captive and commits its motion. A constant row per family
 * tells finish_walker which profile word, styles, surface mode and surface passes to expect, so
 * one routine serves them all. The steps share the actor in the entity manager, and one stance
 * carries the frame's tick, elapsed time and model extent to both the settling and the surface
 * passes. The order matters: settling needs a body basis and sets the velocity, the surface passes
 * may start a death, and the commit comes last. A refusal ends the frame at that step, and what
 * earlier steps wrote stays written.
 */
#include "qel_game/families/intro2_type16/world.hpp"

#include <algorithm>
#include <array>

#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_terminal.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/intro2_common_dying/surface_lifecycle.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/intro2_type16/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/native_actor_capture/captor_death.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/spawn.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type16::world {

namespace {

namespace ngw = native_ground_actor::world;
namespace surface = intro2_common_dying::surface;

// Tested in two different words: in the frame bits it gates the detailed sound, and in the actor's
// state word finish_walker asks only that the bit be known, whatever its value.
constexpr std::uint32_t DETAILED_BIT = 1u << 25;
constexpr std::uint32_t SOUND_WANTED_BIT = 0x800;
constexpr std::uint32_t BASIS_BIT = 0x4;
constexpr std::uint32_t DETAILED_SOUND_RATE = 0x10000;
// Stands in for the frame address of an actor whose context has no audited style. None of the
// three style lists below holds it, so such an actor is refused.
constexpr std::uint32_t NO_CALLBACK_IDENTITY = 0x4C74F8;
// A drowning type-128 actor's tail runs while fewer than this many percent
// of its surface life are left.
constexpr std::uint32_t DROWNED_TAIL_BELOW = 75;

// These lists hold the frame addresses a row admits, and walker_effective_flags refuses an active
// style whose address is missing from its row's list. A style newly given to a family has to be
// added here, or its actors stop at "effective style flags".
constexpr std::array<std::uint32_t, 10> TYPE16_STYLES = {0x4C7930, 0x4C7A50, 0x4C7A98, 0x4C7E88, 0x4C7FF0,
                                                         0x4C8038, 0x4C8080, 0x4C80C8, 0x4C8110, 0x4C8158};
constexpr std::array<std::uint32_t, 5> TYPE58_STYLES = {0x4C7738, 0x4C7A50, 0x4C7A98, 0x4C7B28, 0x4C7B70};
constexpr std::array<std::uint32_t, 6> TYPE94_STYLES = {0x4C7A50, 0x4C7A98, 0x4C7B28, 0x4C7B70, 0x4C7FF0, 0x4C8038};

std::unexpected<WalkerFrameBlock> refused_runtime(std::string_view text) {
  return std::unexpected(WalkerFrameBlock::runtime(text));
}
WalkerFrameBlock surface_block(intro2_common_dying::Intro2CommonDyingBlock block) { return {frame_block::Surface{std::move(block)}}; }

// The surface passes see the actor as an allocation of types 16/128.
struct Type16SurfaceHead {
  static bool surface_allocation_authenticates(const entity::Entity& actor) {
    return intro2_type16_allocation_authenticates(actor);
  }
};

// The captor's standard death, when its surface life runs out.
class WalkerCaptorDeath final : public surface::CaptorDeathServices {
 public:
  explicit WalkerCaptorDeath(const resource_cache::ResourceCache& cache, std::uint32_t tick)
      : cache_(cache), tick_(tick) {}
  // Runs the captor's death with the effects world of the request and the tick stored at
  // construction. The cache is held by reference, so it must outlive this object; an error is
  // copied into a string of its own.
  std::expected<std::optional<Intro2CommonDyingOwner>, std::string> publish_native_captor_standard_death(
      entity::EntityManager& store, std::uint32_t captor_id, const surface::CaptorDeathRequest& request) const override {
    const native_actor_capture::CaptureHost host{.resource_cache = &cache_, .world_fx = &request.world_fx, .game_tick = tick_};
    auto died = native_actor_capture::captor_death_of_profile(store, captor_id, host);
    if (!died) return std::unexpected(std::string(died.error()));
    return *died;
  }

 private:
  const resource_cache::ResourceCache& cache_;
  std::uint32_t tick_;
};

// False for an id not in the store, for a sub_j that is unknown or absent, and for one whose id
// list is empty, so the caller needs no checks of its own.
bool holds_captive(const entity::EntityManager& manager, std::uint32_t id) {
  const entity::Entity* actor = manager.find_entity(id);
  const auto* sub_j = actor != nullptr ? actor->sub_j_runtime.known_value() : nullptr;
  return sub_j != nullptr && *sub_j && !(*sub_j)->ids.empty();
}

// Sets the bit in both mask and value, and clears value bits that were not known, so that widening
// the mask cannot leave stray ones. With mask 0x1, value 0x9 and bit 0x4, the mask becomes 0x5 and
// the value (0x9 & 0x1) | 0x4 = 0x5.
void set_known_bit(entity_collision_state::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t old_mask = word.known_mask;
  word.known_mask = old_mask | bit;
  word.value = (word.value & old_mask) | bit;
}

// Type 128's surface passes: the head, on expiry the release and the
// drowning, then the tail.
WalkerResult type128_surface(entity::EntityManager& manager, std::uint32_t id,
                             const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                             const surface::ActorSurfaceContext& surface_context, WalkerTickContext& context) {
  world_fx::WorldFx& fx = *context.world_fx;
  const surface::SurfaceHeadResult head = surface::run_actor_surface_head<Type16SurfaceHead>(manager, id, surface_context);
  if (!head) return std::unexpected(surface_block(head.error()));
  // Holds only while the surface life has not expired; on expiry the percentage test below
  // replaces it.
  bool in_surface = surface::surface_tail_enabled(*head);
  if (head->kind == surface::SurfaceHeadOutcome::Kind::Expired) {
    const auto& record = metadata.common_dying;
    // The relation is released before the drowning runs, and a failure of either returns before
    // the tail.
    if (auto released = surface::release_surface_relation(manager, id, record.surface_release_initializer,
                                                           record.surface_release_flags);
        !released) {
      return std::unexpected(surface_block(released.error()));
    }
    if (auto drowned = class63_drowning(manager, id, context); !drowned) return drowned;
    // The comparison is strict: at 74 percent the tail runs as in the surface, at 75 it does not.
    // The tail is called either way and gets this as a flag.
    in_surface = head->percent < DROWNED_TAIL_BELOW;
  }
  if (!world_fx::TerrainCollisionContext::available_in(*context.resource_cache)) {
    return refused_runtime("particle terrain context");
  }
  if (auto tail = surface::run_actor_surface_tail(manager, id, in_surface, head->percent,
                                                  surface_context.model_extent_raw, surface_context.birth_context,
                                                  context.tick, fx);
      !tail) {
    return std::unexpected(surface_block(tail.error()));
  }
  return {};
}

}  // namespace

// The row is a function-local static, built on the first call, so the returned reference stays
// valid for the rest of the run. Types 16 and 128 share it; finish_walker tells them apart by
// type16_row.
const WalkerWorldRow& type16_world_row() {
  static const WalkerWorldRow ROW{.type_record = 16,
                                  .surface = WalkerWorldRow::Surface::Captor,
                                  .carried_pose = true,
                                  .profile_word = 1081,
                                  .styles = TYPE16_STYLES};
  return ROW;
}
const WalkerWorldRow& type58_world_row() {
  static const WalkerWorldRow ROW{.type_record = 58, .profile_word = 57, .styles = TYPE58_STYLES};
  return ROW;
}
const WalkerWorldRow& type94_world_row() {
  static const WalkerWorldRow ROW{.type_record = 94, .surface_mode = 1, .profile_word = 1081, .styles = TYPE94_STYLES};
  return ROW;
}

// Computes nothing: it returns the row's profile word once the actor is shown to run under it. For
// the type-58 row, known flags of 57 with an active style at 0x4C7B28 give 57, while flags of 1081
// are refused as "default flags" before the style is looked at.
std::expected<std::uint32_t, WalkerFrameBlock> walker_effective_flags(const WalkerWorldRow& row,
                                                                      const entity::Entity& actor) {
  const std::uint32_t* flags = actor.effective_flags.known_value();
  if (flags == nullptr || *flags != row.profile_word) return refused_runtime("default flags");
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(actor);
  if (context == nullptr) return std::unexpected(WalkerFrameBlock::graph());
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  const std::uint32_t identity = style != nullptr ? style->frame_address : NO_CALLBACK_IDENTITY;
  if (std::ranges::find(row.styles, identity) == row.styles.end()) return refused_runtime("effective style flags");
  return row.profile_word;
}

std::expected<std::uint32_t, WalkerFrameBlock> effective_flags(const entity::Entity& actor) {
  return walker_effective_flags(type16_world_row(), actor);
}

// Expects elapsed_micros, frame_bits and flags to belong to the same frame, since they feed the
// sound, the attitude and the commit alike. Success is an empty result; any refusal names the step
// that stopped.
WalkerResult finish_walker(const WalkerWorldRow& row, entity::EntityManager& manager, std::uint32_t id,
                           const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                           WalkerTickContext& context, std::uint32_t elapsed_micros, std::uint32_t frame_bits,
                           std::uint32_t flags, WalkerDyingSlot& dying) {
  // 1. and 2. The wind and the actor.
  if (manager.environment.mode != entity::LevelEnvironment::None) return refused_runtime("wind mode");
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
  entity::Entity& actor = *found;
  if (context.resource_cache == nullptr || context.world_fx == nullptr) return refused_runtime("terrain");
  const resource_cache::ResourceCache& cache = *context.resource_cache;
  world_fx::WorldFx& fx = *context.world_fx;

  // 3. The detailed sound, in view only.
  if ((frame_bits & DETAILED_BIT) != 0) {
    // Only the presence of the type record is tested here; the sound itself is planned from the
    // metadata passed in. This runs before the terrain and model checks, so a frame refused by
    // those may already have queued its sound.
    if (cache.global_entity_type(row.type_record) == nullptr) return std::unexpected(WalkerFrameBlock::metadata());
    if (auto failed = play_detailed_sound(actor, metadata, elapsed_micros, fx)) return refused_runtime(*failed);
  }

  // 4. to 7. The terrain, the model, the lift and the basis.
  if (context.terrain == nullptr) return refused_runtime("terrain");
  const qel_formats::terrain::TerrainGrid& terrain = *context.terrain;
  const qel_formats::models::ModelEntry* model = actor.active_model ? cache.global_model(*actor.active_model) : nullptr;
  if (model == nullptr) return refused_runtime("active model");
  const auto* lift = metadata.lift.known_value();
  if (lift == nullptr || !*lift) return std::unexpected(WalkerFrameBlock::metadata());
  if ((*lift)->surface_mode_raw != row.surface_mode) return refused_runtime("Sub-C surface mode");
  // settle_on_terrain writes 0 here again on each pass, so a nonzero value means something else
  // has set the matrix since.
  if (actor.physical_body_matrix != 0) return refused_runtime("physical basis");
  // A body not yet turned stands on the basis of its angle words.
  if (!actor.body_basis) {
    // The attitude word packs pitch in its low half and roll in its high half: 0x00200010 is pitch
    // 0x10 and roll 0x20. The basis must exist before settle_on_terrain, which dereferences it
    // unchecked.
    actor.body_basis = hover::HoverBasis::from_angle_words(intro2_common_mover::wrapping_heading_word(actor.heading),
                                                           static_cast<std::uint16_t>(actor.attitude),
                                                           static_cast<std::uint16_t>(actor.attitude >> 16));
  }
  if ((actor.state_flags.known_mask & DETAILED_BIT) == 0) return refused_runtime("state bits");

  // 8. and 9. The attitude on the terrain, the basis rebuilt from it, gravity and drag.
  const TerrainStance stance{.model_extent = static_cast<std::uint16_t>(model->height_offset()),
                             .probe_flags = frame_bits,
                             .clamp_flags = flags,
                             .tick = context.tick,
                             .elapsed_micros = elapsed_micros,
                             .wave = entity::in_play_construction::level_wave_flag(cache).value_or(false)};
  // The first step that writes the actor's heading, attitude and velocity; the surface passes
  // below therefore see the settled body, not last frame's.
  settle_on_terrain(manager, actor, terrain, stance);

  // 10. and 11. The surface passes.
  if (!world_fx::TerrainCollisionContext::available_in(cache)) return refused_runtime("particle terrain context");
  const surface::ActorSurfaceContext surfaced_at = surface_context(terrain, metadata, stance);
  if (row.surface == WalkerWorldRow::Surface::Living) {
    if (auto surfaced = surface::run_living_actor_surface(manager, id, surfaced_at, fx, dying); !surfaced) {
      return std::unexpected(surface_block(surfaced.error()));
    }
  } else if (type16_row(actor) == 1) {
    // Row 1 is type 128, which drowns through class63_drowning when its surface life expires; type
    // 16 takes the branch below and dies the captor's standard death instead.
    if (auto surfaced = type128_surface(manager, id, metadata, surfaced_at, context); !surfaced) return surfaced;
  } else {
    // The service and the error slot are locals that the pass reaches through the inputs, so both
    // have to stay alive until it returns. A filled slot means the death itself failed and is
    // reported as a capture block; an empty one leaves the pass's own error to report.
    const WalkerCaptorDeath death(cache, context.tick);
    std::optional<std::string> death_error;
    const surface::CaptorDeathInputs inputs{.services = death, .error_slot = &death_error};
    if (auto surfaced = surface::run_actor_surface_with_death<Type16SurfaceHead>(manager, id, surfaced_at, fx, dying,
                                                                                 inputs);
        !surfaced) {
      if (death_error) return std::unexpected(WalkerFrameBlock{frame_block::Capture{{"captor surface death", true}}});
      return std::unexpected(surface_block(surfaced.error()));
    }
  }

  // 12. A captor's captive on its carrying slot (a captor that holds no one
  // has nothing to place).
  if (row.carried_pose && holds_captive(manager, id)) {
    // Asked after the surface passes, because a death there may have changed who is held.
    if (auto posed = native_actor_capture::update_carried_pose(manager, id); !posed) {
      return std::unexpected(WalkerFrameBlock{frame_block::Capture{posed.error()}});
    }
  }

  // 13. The commit.
  entity::Entity* after = manager.find_entity(id);
  // Looked up afresh, since the surface passes worked on the store through the manager; the
  // earlier reference to the actor is not used past them.
  if (after == nullptr) return std::unexpected(WalkerFrameBlock::allocation());
  // Comes last so that it moves the actor with the velocity that gravity and drag have already
  // changed this frame.
  if (auto moved = live::commit_motion(*after, elapsed_micros); !moved) {
    return std::unexpected(walker_block_of(moved.error(), std::nullopt));
  }
  return {};
}

// Returns the reason for a refusal, or nothing on success, and success includes a frame in which
// no sound was due. The reasons are string literals, so the returned view stays valid.
std::optional<std::string_view> play_detailed_sound(const entity::Entity& actor,
                                                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                    std::uint32_t elapsed_micros, world_fx::WorldFx& fx) {
  const std::uint32_t* health = actor.health_state.known_value();
  if (health == nullptr) return "detailed sound health";
  // An unknown bit is a refusal, but a known bit that is 0 is not: it goes to the plan as not
  // visible.
  if ((actor.state_flags.known_mask & SOUND_WANTED_BIT) == 0) return "state bits";
  const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
      {.type_record = actor_detailed_sound::detailed_sound_fields(metadata.common_dying),
       .health = static_cast<std::int32_t>(*health),
       .elapsed = elapsed_micros,
       .visible = (actor.state_flags.value & SOUND_WANTED_BIT) != 0},
      fx.random.state);
  if (sound.play) fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, actor.position_raw(), DETAILED_SOUND_RATE);
  return std::nullopt;
}

// Needs a body basis already in place. The attitude is planned from the old basis and angles, then
// the basis is rebuilt from the new ones, so angles and basis agree when this returns. The
// position is only read here.
void settle_on_terrain(const entity::EntityManager& manager, entity::Entity& actor,
                       const qel_formats::terrain::TerrainGrid& terrain, const TerrainStance& stance) {
  const std::int32_t heading = ngw::heading_word(actor.heading);
  const terrain_queries::GridTerrain queries(terrain);
  const entity::RawPosition at = entity::raw_position(actor);
  const auto attitude = common_mover::type9_attitude::plan_type9_terrain_attitude_raw({
      .terrain = queries,
      .lateral = actor.body_basis->lateral,
      .forward = actor.body_basis->forward,
      .probe_flags = stance.probe_flags,
      .clamp_flags = stance.clamp_flags,
      .wave_parameter = static_cast<std::int32_t>(stance.tick),
      .elapsed_micros = stance.elapsed_micros,
      .x_raw = at.x,
      .y_raw = at.y,
      .z_raw = at.z,
      .pitch_raw = static_cast<std::uint16_t>(actor.attitude),
      .roll_raw = static_cast<std::uint16_t>(actor.attitude >> 16),
      .half_height_raw = stance.model_extent,
      .water = false,
      .wave = stance.wave,
  });
  actor.heading = ngw::stored_heading(heading);
  // Packs the angles the way they were unpacked above: pitch 0x0010 and roll 0xFFF0 give
  // 0xFFF00010. Widening the roll to 32 bits before the shift keeps its top bit out of a signed
  // integer.
  actor.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;
  actor.body_basis =
      hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(heading), attitude.pitch_raw, attitude.roll_raw);
  actor.physical_body_matrix = 0;
  set_known_bit(actor.state_flags, BASIS_BIT);

  // Works on a copy of the velocity and stores it back, using the actor's mass and the level's air
  // drag; the actor itself does not move until the commit.
  hover::RawVelocity velocity = entity::raw_velocity(actor);
  entity::apply_type13_common_environment_raw(velocity, stance.elapsed_micros, actor.mass, false,
                                              manager.environment.air_drag);
  entity::set_velocity_raw(actor, velocity);
}

// Passes the stance's tick on twice, as the signed time of the birth context and as the wave
// clock, so that effects and waves agree with the tick the attitude was planned for.
intro2_common_dying::surface::ActorSurfaceContext surface_context(
    const qel_formats::terrain::TerrainGrid& terrain, const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
    const TerrainStance& stance) {
  return {.birth_context = world_fx::BirthContext::over_terrain(terrain, static_cast<std::int32_t>(stance.tick)),
          .type_metadata = metadata,
          .terrain = terrain,
          .elapsed_micros = stance.elapsed_micros,
          .wave_clock = stance.tick,
          .model_extent_raw = stance.model_extent};
}

WalkerResult finish(entity::EntityManager& manager, std::uint32_t id,
                    const entity_collision_state::EntityTypeRuntimeMetadata& metadata, WalkerTickContext& context,
                    std::uint32_t elapsed_micros, std::uint32_t frame_bits, std::uint32_t flags,
                    WalkerDyingSlot& dying) {
  return finish_walker(type16_world_row(), manager, id, metadata, context, elapsed_micros, frame_bits, flags, dying);
}

// Requires the scheduler, radar cache, static damage and effects world, and refuses before
// touching the store if one is null. The player world is optional: without one, a
// default-constructed value is passed.
WalkerResult class63_drowning(entity::EntityManager& manager, std::uint32_t id, WalkerTickContext& context) {
  if (context.scheduler == nullptr || context.radar_cache == nullptr || context.static_damage == nullptr ||
      context.world_fx == nullptr) {
    return refused_runtime("Type128 drowning without the lent world");
  }
  const specialized_actor_task_production::PassPlayerWorld player =
      context.player_world != nullptr ? *context.player_world : specialized_actor_task_production::PassPlayerWorld{};
  auto died = class49_terminal::run_class49_standard_death(
      {.pending_calls = {},
       .store = manager,
       .cache = *context.radar_cache,
       .world_fx = *context.world_fx,
       .static_damage = *context.static_damage,
       .time = context.tick,
       .form = class49_terminal::Class49PlayingForm{.scheduler = *context.scheduler,
                                                     .families = specialized_actor_task_production::shipped_family_table(),
                                                     .live = nullptr,
                                                     .player = player}},
      id);
  // A successful death's result is dropped, and the caller goes on to the surface tail; a failure
  // is turned into text and ends the frame.
  if (!died) return std::unexpected(WalkerFrameBlock{frame_block::Class63{class49_terminal::debug_text(died.error())}});
  return {};
}

}  // namespace qel_game::intro2_type16::world
