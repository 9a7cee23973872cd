/*
 * Applies the world to a type-43 or type-35 actor at the end of its step: sound, terrain attitude,
 * body basis, gravity, wind, ground snap and surface timer, in that order. effective_flags derives
 * the flags that switch these steps from the variant's defaults and the active style, and finish
 * calls it again midway. Heading, pitch and roll travel through finish as 16-bit words and
 * velocity as a local copy, both stored on the actor after the wind. Missing or unknown state ends
 * the work with a Type43Block, and steps already done are not undone.
 */
#include "qel_game/families/native_type43/world.hpp"

#include "qel_game/actors/common_mover/environment.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type43::world {

namespace {

namespace ngw = native_ground_actor::world;

// 0x13F keeps bits 0 to 5 and bit 8 of the defaults, so the terrain attitude bit 0x10 can pass and
// the model origin bit 0x40 cannot. The pursuing mask differs only in also letting 0x20000
// through.
constexpr std::uint32_t STYLE_MASK = 0x13F;
constexpr std::uint32_t PURSUING_STYLE_MASK = 0x2013F;
constexpr std::uint32_t TERRAIN_ATTITUDE_FLAG = 0x10;
constexpr std::uint32_t MODEL_ORIGIN_FLAG = 0x40;
constexpr std::uint32_t SURFACE_TIMER_BIT = 0x20000000;
constexpr std::uint32_t DETAILED_SOUND_RATE = 0x10000;

// Makes the bit known and set, and clears value bits that were not known before. With mask 0x3,
// value 0x7 and bit 0x8, both mask and value become 0xB.
void set_state_bit(entity_collision_state::RetailStateWord& word, std::uint32_t bit) {
  const std::uint32_t old_mask = word.known_mask;
  word.known_mask = old_mask | bit;
  word.value = (word.value & old_mask) | bit;
}

}  // namespace

// The allocation check comes first because type43_runtime is dereferenced right after it. The
// stored flags must still equal the variant's defaults, so the masked result must not be written
// back to the entity, or the next call would fail wherever the mask dropped a bit.
std::expected<std::uint32_t, Type43Block> effective_flags(const Entity& e) {
  if (!allocation_authenticates(e)) return std::unexpected(Type43Block::allocation());
  const Type43Variant& variant = variant_of(e.type43_runtime->variant == 1);
  const std::uint32_t* defaults = e.effective_flags.known_value();
  if (defaults == nullptr || *defaults != variant.default_flags) return std::unexpected(Type43Block::runtime("default flags"));
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return std::unexpected(Type43Block::graph());
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  const std::uint32_t frame = style != nullptr ? style->frame_address : NO_STYLE_FRAME;
  // Only the acquiring and pursuing styles have a mask; with another style, or none, the flags
  // can't be told and the call fails.
  if (frame == ACQUIRING_FRAME) return *defaults & STYLE_MASK;
  if (frame == PURSUING_FRAME) return *defaults & PURSUING_STYLE_MASK;
  return std::unexpected(Type43Block::runtime("effective style flags"));
}

// The `flags` passed in decide the terrain attitude alone; gravity, wind and the ground snap use
// the value worked out again below.
std::expected<void, Type43Block> finish(EntityManager& manager, std::uint32_t id, const FinishParameters& p,
                                        std::uint32_t elapsed_micros, std::uint32_t flags) {
  // 1. The level's wind.
  const resource_cache::CacheLayer* level = p.cache.level_layer();
  if (level == nullptr || !level->level.level_desc) return std::unexpected(Type43Block::runtime("world wind descriptor"));
  const common_mover::environment::CommonWindDrag wind = entity::level_wind_drag(manager.environment);

  // 2. The actor.
  Entity* found = manager.find_entity(id);
  if (found == nullptr || !allocation_authenticates(*found)) return std::unexpected(Type43Block::allocation());
  Entity& e = *found;
  // An entity type beyond the table gives null here, which is an error only when the detailed
  // sound is wanted.
  const EntityTypeRuntimeMetadata* metadata =
      e.entity_type < manager.type_metadata.size() ? &std::as_const(manager.type_metadata)[e.entity_type] : nullptr;

  // 3. The detailed sound.
  if (p.detailed_sound) {
    if (p.cache.global_entity_type(e.entity_type) == nullptr || metadata == nullptr) {
      return std::unexpected(Type43Block::metadata());
    }
    const std::uint32_t* health = e.health_state.known_value();
    if (health == nullptr) return std::unexpected(Type43Block::runtime("detailed sound health"));
    // A state bit may be read only once known_mask covers it; an unknown bit is an error, not a
    // zero. The same rule guards the detail and surface timer bits below.
    if ((e.state_flags.known_mask & ngw::SOUND_WANTED_BIT) == 0) return std::unexpected(Type43Block::runtime("state bits"));
    const actor_detailed_sound::DetailedSoundPlan sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = actor_detailed_sound::detailed_sound_fields(metadata->common_dying),
         .health = static_cast<std::int32_t>(*health),
         .elapsed = elapsed_micros,
         .visible = (e.state_flags.value & ngw::SOUND_WANTED_BIT) != 0},
        p.world_fx.random.state);
    if (sound.play) {
      p.world_fx.queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), DETAILED_SOUND_RATE);
    }
  }

  // 4. and 5. The terrain and the angle words.
  if (!level->level.terrain) return std::unexpected(Type43Block::runtime("terrain"));
  const qel_formats::terrain::TerrainGrid& terrain = *level->level.terrain;
  const std::int32_t heading = ngw::heading_word(e.heading);
  // Attitude packs pitch in the low half and roll in the high half: 0x00200010 gives pitch 0x10
  // and roll 0x20.
  std::uint16_t pitch = static_cast<std::uint16_t>(e.attitude);
  std::uint16_t roll = static_cast<std::uint16_t>(e.attitude >> 16);

  // 6. The terrain attitude.
  if ((flags & TERRAIN_ATTITUDE_FLAG) != 0) {
    const qel_formats::models::ModelEntry* model = e.active_model ? p.cache.global_model(*e.active_model) : nullptr;
    if (model == nullptr) return std::unexpected(Type43Block::runtime("active model"));
    // The planner reads the actor's present lateral and forward vectors, so a basis must already
    // exist and physical_body_matrix must be 0.
    if (!e.body_basis || e.physical_body_matrix != 0) return std::unexpected(Type43Block::runtime("physical basis"));
    if ((e.state_flags.known_mask & ngw::DETAILED_BIT) == 0) return std::unexpected(Type43Block::runtime("state bits"));
    const terrain_queries::GridTerrain queries(terrain);
    const entity::RawPosition at = entity::raw_position(e);
    const auto attitude = common_mover::type9_attitude::plan_type9_terrain_attitude_raw({
        .terrain = queries,
        .lateral = e.body_basis->lateral,
        .forward = e.body_basis->forward,
        .probe_flags = e.state_flags.value & ngw::DETAILED_BIT,
        .clamp_flags = flags,
        .wave_parameter = static_cast<std::int32_t>(p.wave_phase),
        .elapsed_micros = elapsed_micros,
        .x_raw = at.x,
        .y_raw = at.y,
        .z_raw = at.z,
        .pitch_raw = pitch,
        .roll_raw = roll,
        .half_height_raw = static_cast<std::uint16_t>(model->height_offset()),
        .water = false,
        .wave = manager.environment.wave_flag != 0,
    });
    // The plan replaces pitch and roll only; the heading keeps the word read above.
    pitch = attitude.pitch_raw;
    roll = attitude.roll_raw;
    e.heading = ngw::stored_heading(heading);
  }

  // 7. and 8. The basis from the angle words.
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(static_cast<std::uint16_t>(heading), pitch, roll);
  e.body_basis = basis;
  e.physical_body_matrix = 0;
  set_state_bit(e.state_flags, ngw::BASIS_REBUILT_BIT);

  // 9. and 10. Gravity, by the flags as they stand now.
  auto again = effective_flags(e);
  if (!again) return std::unexpected(again.error());
  flags = *again;
  // Gravity and wind both work on this copy, and the entity gets it back in one write after them.
  // A failure in between leaves the entity's velocity as it was.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  const entity::RawPosition q = entity::raw_position(e);
  entity::apply_common_gravity_and_underwater_raw(velocity, elapsed_micros,
                                                  {.environment_flags = flags,
                                                   .mass_adjustment = 0,
                                                   .y = q.y,
                                                   .surface = entity::common_environment_surface_raw(terrain, q.x, q.z),
                                                   .mass = e.mass,
                                                   .in_water = false});

  // 11. The wind.
  common_mover::environment::AngleWords angles{static_cast<std::uint16_t>(heading), pitch, roll};
  if ((flags & ngw::WIND_FLAG) != 0) {
    // Zero mass is refused before the wind step receives it; without the wind flag it is not
    // checked here.
    if (e.mass == 0) return std::unexpected(Type43Block::runtime("zero environment mass"));
    common_mover::environment::apply_common_wind_drag_raw(velocity, angles, wind,
                                                          {terrain, basis, elapsed_micros, e.mass, q.x, q.y, q.z});
  }

  // 12. Written back.
  entity::set_velocity_raw(e, velocity);
  e.heading = ngw::stored_heading(angles[0]);
  // Packs the words as they were unpacked, pitch low and roll high.
  e.attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;

  // 13. The ground snap.
  if ((flags & ngw::SNAP_TO_GROUND_FLAG) != 0) {
    if ((flags & MODEL_ORIGIN_FLAG) != 0) return std::unexpected(Type43Block::runtime("DF70 model origin"));
    const entity::RawPosition r = entity::raw_position(e);
    const std::int16_t ground = terrain.bilinear_height_raw(r.x, r.z);
    const std::uint64_t packed = e.position_raw();
    // Replaces only bits 16 to 31, the height, and keeps the other axes. The cast to 16 bits stops
    // a negative height from spreading its sign into the words above: -1 is stored as 0xFFFF. With
    // ground 0x0050, 0x000300020001 becomes 0x000300500001.
    e.set_position_raw((packed & ~std::uint64_t{0xFFFF0000}) | std::uint64_t{static_cast<std::uint16_t>(ground)} << 16);
    hover::RawVelocity landed = entity::raw_velocity(e);
    // Only the vertical speed is dropped, so the actor keeps the sideways motion that gravity and
    // wind left it.
    landed[1] = 0;
    entity::set_velocity_raw(e, landed);
    set_state_bit(e.state_flags, ngw::GROUND_SNAP_BIT);
  }

  // 14. The surface timer.
  if ((e.state_flags.known_mask & SURFACE_TIMER_BIT) == 0) return std::unexpected(Type43Block::runtime("state bits"));
  // While the bit is set the timer stands still and may even be unknown; it is needed only when
  // the bit is clear.
  if ((e.state_flags.value & SURFACE_TIMER_BIT) == 0) {
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return std::unexpected(Type43Block::runtime("surface timer"));
    // The timer counts whole milliseconds and the rest of the division is dropped: 16667 µs takes
    // off 16. It stops at 0 instead of wrapping, so a timer of 10 less 16 becomes 0.
    const std::uint32_t step = elapsed_micros / 1000;
    e.surface_timer =
        entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(*timer > step ? *timer - step : 0);
  }
  return {};
}

}  // namespace qel_game::native_type43::world
