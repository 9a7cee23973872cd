#include "qel_game/families/common/native_ground_actor/world.hpp"

#include <cmath>
#include <new>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/native_ground_actor/written_velocity.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/scheduler/pass_level.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_ground_actor {

namespace {

namespace fm = qel_formats::fixed_math;
namespace tail = common_mover::type9_tail;
using Block = NativeGroundActorBlock;

// The detailed sound plays at the normal rate.
constexpr std::uint32_t DETAILED_SOUND_RATE = 0x10000;

void set_world_state_bit(entity_collision_state::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t old_mask = word.known_mask;
  word.known_mask = old_mask | bit;
  word.value = (word.value & old_mask) | bit;
}

// The newest loaded record that describes the level: it carries the world's
// wind descriptor, which the store's level environment holds in custody.
bool has_world_wind_descriptor(const resource_cache::ResourceCache& cache) {
  const auto& layers = cache.layers();
  for (auto it = layers.rbegin(); it != layers.rend(); ++it) {
    if (it->level.level_desc) return true;
  }
  return false;
}

std::uint64_t with_height(std::uint64_t position, std::int16_t y) {
  return (position & ~std::uint64_t{0xFFFF0000}) | std::uint64_t{static_cast<std::uint16_t>(y)} << 16;
}

}  // namespace

WrittenVelocity WrittenVelocity::write(entity::Entity& actor, const hover::RawVelocity& velocity) {
  entity::set_velocity_raw(actor, velocity);
  // The raw lanes just written read back as they were written.
#ifndef NDEBUG
  if (entity::raw_velocity(actor) != velocity) qel_core::fatal_stop("a raw velocity reads back as it was written");
#endif
  return {velocity, actor.velocity};
}

WrittenVelocity WrittenVelocity::held(const entity::Entity& actor, const hover::RawVelocity& velocity) {
#ifndef NDEBUG
  if (entity::raw_velocity(actor) != velocity) qel_core::fatal_stop("a held raw velocity is the actor's");
#endif
  return {velocity, actor.velocity};
}

hover::RawVelocity WrittenVelocity::read(const entity::Entity& actor) const {
  // Equal floats (neither NaN) round to equal raw lanes, zero of either sign too.
  if (actor.velocity != written_) return entity::raw_velocity(actor);
#ifndef NDEBUG
  if (entity::raw_velocity(actor) != raw_) qel_core::fatal_stop("a kept raw velocity is the actor's");
#endif
  return raw_;
}

namespace live {

namespace {

// The frame's motion of an actor whose raw velocity the caller holds.
std::expected<void, NativeGroundActorBlock> commit_motion_with(entity::Entity& actor, std::uint32_t elapsed_micros,
                                                               const hover::RawVelocity& velocity) {
  if ((actor.state_flags.known_mask & tail::motion_bit::ALL) != tail::motion_bit::ALL) {
    return std::unexpected(Block::runtime("state bits"));
  }
  const entity::RawPosition p = entity::raw_position(actor);
  const tail::RawPositionWords position = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  const tail::CommonMasterMotionPlan plan = tail::plan_common_master_motion(
      position, velocity, actor.state_flags.value & tail::motion_bit::ALL, elapsed_micros);
  actor.attached_particles.update_flag = 0;
  actor.attached_particles.attached_mass = 0;
  entity::commit_common_master_motion(actor, {.change_mask = plan.change_mask,
                                              .new_bits = plan.new_bits,
                                              .apply_motion = plan.applies,
                                              .position = plan.position,
                                              .velocity = plan.velocity});
  return {};
}

}  // namespace

std::expected<void, NativeGroundActorBlock> commit_motion(entity::Entity& actor, std::uint32_t elapsed_micros) {
  return commit_motion_with(actor, elapsed_micros, entity::raw_velocity(actor));
}

}  // namespace live

namespace world {

std::int32_t heading_word(float heading) {
  const float turns = heading / 6.2831855f;
  // × 65536 rounded without the library call: raw_from_world's × 256 after
  // a × 256 (scaling by a power of two is exact; both overflow alike).
  return fm::raw_from_world(turns * 256.0f);
}

float stored_heading(std::int32_t word) {
  return hover::radians_from_heading_word(static_cast<std::uint16_t>(static_cast<std::uint32_t>(word) & 0xFFFFu));
}

std::string_view absent_sub_j_text(std::uint32_t entity_type) {
  switch (entity_type) {
    case 30:
    case 33:
      return "Type30 absent Sub-J";
    case 76:
    case 77:
      return "Type76-family absent Sub-J";
    case 31:
    case 73:
    case 105:
    case 109:
      return "Type31-family true absent Sub-J";
    case 12:
    case 127:
      return "Type12 true absent Sub-J";
    case 40:
      return "Type40 true absent SubJ";
    case 56:
      return "Type56 true absent SubJ";
    case 38:
    case 2:
    case 32:
    case 107:
    case 119:
    case 121:
    case 129:
      return "Type38 absent Sub-J";
    default:
      return {};
  }
}

bool places_carried_captive(std::uint32_t entity_type) {
  return entity_type == 18 || entity_type == 28 || entity_type == 53 || entity_type == 122;
}

WorldStepResult finish_with(const FinishProfileOps& ops, entity::EntityManager& manager, std::uint32_t entity_id,
                            const EntityTypeRuntimeMetadata& metadata, const NativeGroundFrameContext& context,
                            std::uint32_t elapsed_micros, std::uint32_t frame_state_bits,
                            std::uint32_t effective_flags, NativeGroundTerminalSlot& terminal_slot) {
  const resource_cache::ResourceCache& cache = context.resource_cache;
  world_fx::WorldFx& fx = context.world_fx;

  // 1. The level's wind.
  if (!has_world_wind_descriptor(cache)) return std::unexpected(Block::runtime("world wind descriptor"));
  const common_mover::environment::CommonWindDrag wind = entity::level_wind_drag(manager.environment);

  // 2. The actor.
  entity::Entity* found = manager.find_entity(entity_id);
  if (found == nullptr) return std::unexpected(Block::allocation());
  entity::Entity& actor = *found;

  // 3. The detailed sound.
  if ((frame_state_bits & DETAILED_BIT) != 0) {
    if (cache.global_entity_type(ops.entity_type) == nullptr) return std::unexpected(Block::metadata());
    const std::uint32_t* health = actor.health_state.known_value();
    if (health == nullptr) return std::unexpected(Block::runtime("detailed sound health"));
    if ((actor.state_flags.known_mask & SOUND_WANTED_BIT) == 0) return std::unexpected(Block::runtime("state bits"));
    const actor_detailed_sound::DetailedSoundTypeFields fields = actor_detailed_sound::detailed_sound_fields(metadata.common_dying);
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = fields,
         .health = static_cast<std::int32_t>(*health),
         .elapsed = elapsed_micros,
         .visible = (actor.state_flags.value & SOUND_WANTED_BIT) != 0},
        fx.random.state);
    if (sound.play) {
      fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, actor.position_raw(), DETAILED_SOUND_RATE);
    }
  }

  // 4. The level terrain: the newest level record's, no older one.
  using specialized_actor_task_production::PassLevel;
  const resource_cache::CacheLayer* level = PassLevel::level_layer(context.level, cache);
  if (level == nullptr || !level->level.terrain) return std::unexpected(Block::runtime("terrain"));
  const qel_formats::terrain::TerrainGrid& terrain = *level->level.terrain;

  // 5. to 7. The model, the vertical support and the stored basis.
  if (!actor.active_model) return std::unexpected(Block::runtime("active model"));
  const qel_formats::models::ModelEntry* model = PassLevel::global_model(context.level, cache, *actor.active_model);
  if (model == nullptr) return std::unexpected(Block::runtime("active model"));
  const auto model_height = static_cast<std::uint16_t>(model->height_offset());
  const auto* lift = metadata.lift.known_value();
  if (lift == nullptr || !*lift) return std::unexpected(Block::metadata());
  if (!actor.body_basis || actor.physical_body_matrix != 0) return std::unexpected(Block::runtime("physical basis"));
  // Read where it is kept: nothing writes the stored basis before step 11.
  const hover::HoverBasis& stored_basis = *actor.body_basis;

  // 8. to 10. The terrain attitude.
  const std::int32_t heading = heading_word(actor.heading);
  const bool floats = (*lift)->surface_mode_raw != 0;
  if ((actor.state_flags.known_mask & DETAILED_BIT) == 0) return std::unexpected(Block::runtime("state bits"));
  const terrain_queries::GridTerrain queries(terrain);
  const entity::RawPosition at = entity::raw_position(actor);
  const common_mover::type9_attitude::TerrainAttitudePlan attitude =
      common_mover::type9_attitude::plan_type9_terrain_attitude_raw({
          .terrain = queries,
          .lateral = stored_basis.lateral,
          .forward = stored_basis.forward,
          .probe_flags = actor.state_flags.value & DETAILED_BIT,
          .clamp_flags = effective_flags,
          .wave_parameter = static_cast<std::int32_t>(context.game_tick),
          .elapsed_micros = elapsed_micros,
          .x_raw = at.x,
          .y_raw = at.y,
          .z_raw = at.z,
          .pitch_raw = static_cast<std::uint16_t>(actor.attitude),
          .roll_raw = static_cast<std::uint16_t>(actor.attitude >> 16),
          .half_height_raw = model_height,
          .water = floats,
          .wave = manager.environment.wave_flag != 0,
      });
  actor.heading = stored_heading(heading);
  actor.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;

  // 11. The body basis: kept as stored, or rebuilt from the new words.
  // Either way the basis the wind reads is the one the actor keeps.
  if ((effective_flags & KEEP_BASIS_FLAG) == 0) {
    // Built where the actor keeps it (held since step 7), not built aside
    // and copied over.
    ::new (static_cast<void*>(&*actor.body_basis)) hover::HoverBasis(hover::HoverBasis::from_angle_words(
        static_cast<std::uint16_t>(heading), attitude.pitch_raw, attitude.roll_raw));
    actor.physical_body_matrix = 0;
    set_world_state_bit(actor.state_flags, BASIS_REBUILT_BIT);
  }

  // 12. Gravity and buoyancy. Nothing so far has moved the actor: it stands
  // where the attitude was planned, `at`, until the ground snap. The
  // velocity is the one the frame's mover left, while the actor still holds it.
  hover::RawVelocity velocity =
      context.mover_velocity ? context.mover_velocity->read(actor) : entity::raw_velocity(actor);
#ifndef NDEBUG
  if (entity::raw_position(actor).packed() != at.packed()) {
    qel_core::fatal_stop("the world step moves no actor before its ground snap");
  }
#endif
  entity::apply_common_gravity_and_underwater_raw(
      velocity, elapsed_micros,
      {.environment_flags = effective_flags,
       .mass_adjustment = 0,
       .y = at.y,
       .surface = entity::common_environment_surface_raw(terrain, at.x, at.z),
       .mass = actor.mass,
       .in_water = floats});

  // 13. and 14. The wind. The heading just stored reads back as its own
  // word.
  common_mover::environment::AngleWords angles{static_cast<std::uint16_t>(heading), attitude.pitch_raw,
                                               attitude.roll_raw};
#ifndef NDEBUG
  if (angles[0] != hover::heading_word_from_radians(actor.heading)) {
    qel_core::fatal_stop("a stored heading reads back as its word");
  }
#endif
  if ((effective_flags & WIND_FLAG) != 0) {
    if (actor.mass == 0) return std::unexpected(Block::runtime("zero environment mass"));
    common_mover::environment::apply_common_wind_drag_raw(
        velocity, angles, wind, {terrain, *actor.body_basis, elapsed_micros, actor.mass, at.x, at.y, at.z});
  }

  // 15. Written back.
  WrittenVelocity written = WrittenVelocity::write(actor, velocity);
  actor.heading = stored_heading(angles[0]);
  actor.attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;

  // 16. The ground snap: exactly onto the bilinear height, also under the sea.
  if ((effective_flags & SNAP_TO_GROUND_FLAG) != 0) {
    const std::int16_t ground = terrain.bilinear_height_raw(at.x, at.z);
    actor.set_position_raw(with_height(actor.position_raw(), ground));
    hover::RawVelocity landed = velocity;
    landed[1] = 0;
    written = WrittenVelocity::write(actor, landed);
    set_world_state_bit(actor.state_flags, GROUND_SNAP_BIT);
  }

  // 17. to 19. The surface environment and the route. Only the surface
  // passes of a frame without a lent world read the environment whole; the
  // lent route checks only that it is there.
  if (!context.has_lent_world()) {
    const world_fx::TerrainCollisionContext collision = PassLevel::collision(context.level, cache);
    if (collision.terrain == nullptr) return std::unexpected(Block::runtime(PARTICLE_TERRAIN_CONTEXT));
    const ActorSurfaceEnvironment environment{
        .kind = ActorSurfaceEnvironment::TERRAIN,
        .collision = collision,
        .metadata = metadata,
        .terrain = terrain,
        .elapsed_micros = elapsed_micros,
        .wave_clock = context.game_tick,
        .model_height = model_height};
    if (auto surfaced = run_surface_with(*ops.surface, manager, entity_id, environment, fx, terminal_slot,
                                         custody_fields(context), cache);
        !surfaced) {
      return surfaced;
    }
  } else {
    if (!world_fx::TerrainCollisionContext::available_in(cache)) {
      return std::unexpected(Block::runtime(PARTICLE_TERRAIN_CONTEXT));
    }
    if (context.custody != GroundCustodyKind::NoCustody && context.custody != GroundCustodyKind::TurretCustody) {
      return std::unexpected(Block::allocation());
    }
    if (!ops.surface->manager_authenticates(manager, entity_id)) return std::unexpected(Block::allocation());
    const intro2_common_dying::surface::ActorSurfaceContext head_context{
        .birth_context = world_fx::BirthContext::over_terrain(terrain, static_cast<std::int32_t>(context.game_tick)),
        .type_metadata = metadata,
        .terrain = terrain,
        .elapsed_micros = elapsed_micros,
        .wave_clock = context.game_tick,
        .model_extent_raw = model_height};
    const intro2_common_dying::surface::SurfaceHeadResult head = ops.surface->head(manager, entity_id, head_context);
    if (!head) return std::unexpected(Block::surface(head.error()));
    const auto& record = metadata.common_dying;
    if (auto ended = run_lent_terminal_surface_with(*ops.surface, manager, entity_id,
                                                    record.surface_release_initializer,
                                                    record.surface_release_flags, model_height,
                                                    continuation_of(*head), context, terminal_slot);
        !ended) {
      return ended;
    }
  }

  // 20. After the route: the captive in its captor's arms, or no Sub-J left.
  const bool carries_captive = places_carried_captive(ops.entity_type);
  if (carries_captive && ops.carried_pose != nullptr) {
    if (auto placed = ops.carried_pose(manager, entity_id, metadata); !placed) {
      return std::unexpected(Block{ground_block::Capture{placed.error()}});
    }
  }
  // Found once after the route: the Sub-J check only reads it.
  entity::Entity* after = manager.find_entity(entity_id);
  if (after == nullptr) return std::unexpected(Block::allocation());
  if (!carries_captive) {
    const auto* sub_j = after->sub_j_runtime.known_value();
    if (sub_j != nullptr && *sub_j) return std::unexpected(Block::runtime(absent_sub_j_text(ops.entity_type)));
  }

  // 21. The commit, of the velocity as the route left it.
  return live::commit_motion_with(*after, elapsed_micros, written.read(*after));
}

}  // namespace world

}  // namespace qel_game::native_ground_actor
