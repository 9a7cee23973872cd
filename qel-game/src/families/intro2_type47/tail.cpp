#include "qel_game/families/intro2_type47/tail.hpp"

#include <algorithm>
#include <array>

#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/population/environment.hpp"

namespace qel_game::intro2_type47 {

namespace {

using Block = Intro2Type47WorldBlock;

// The style every gunner's behaviour names when its context names none;
// it lets no flag act.
constexpr std::uint32_t DEFAULT_STYLE = 0x4C74F8;
// The gunner's one frame shape of behaviour flags per style.
constexpr std::array<std::uint32_t, 3> GUNNER_FLAGS = {0x28, 0x39, 0x2039};
// Effective flag 4: the gunner leans with the terrain.
constexpr std::uint32_t TERRAIN_ATTITUDE_FLAG = 0x10;

// State bits.
constexpr std::uint32_t BASIS_BIT = 0x4;
constexpr std::uint32_t DETAILED_BIT = 0x2000000;
constexpr std::uint32_t SURFACE_BITS = 0xA0004001;
constexpr std::uint32_t IN_AIR_BIT = 0x20000000;

// The most of a frame that counts toward the tail's steps.
constexpr std::uint32_t STEP_CAP_MICROS = 125000;

bool known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool set(const entity::Entity& e, std::uint32_t bit) {
  return (e.state_flags.value & e.state_flags.known_mask & bit) != 0;
}

// The checks the preflight and the tail share, in their order.
std::optional<Block> shared_checks(const entity::Entity& e, const entity::LevelEnvironment& environment) {
  if (environment.mode != entity::LevelEnvironment::None) return Block::UnsupportedMetadata;
  if (!e.body_basis || e.physical_body_matrix != 0) return Block::BodyBasisUnavailable;
  // Held by nothing, and holding nothing.
  const auto* attached = e.attached_entity_handle.known_value();
  if (e.carrier_id || attached == nullptr || attached->has_value()) return Block::UnsupportedRelation;
  if (!known(e, SURFACE_BITS)) return Block::SurfaceStateUnavailable;
  return std::nullopt;
}

}  // namespace

std::string_view debug_name(Intro2Type47WorldBlock block) {
  constexpr std::array<std::string_view, 12> NAMES = {
      "FrameUnavailable",      "SchedulerStateUnavailable",  "UnsupportedRelation",       "UnsupportedRemoteOwner",
      "UnsupportedSoundAttachment", "UnsupportedMetadata", "UnsupportedStyle",          "BodyBasisUnavailable",
      "AnimationOffsetUnavailable", "SurfaceStateUnavailable", "SurfaceTimerUnavailable", "MasterMotionStateUnavailable"};
  return NAMES[static_cast<std::size_t>(block)];
}

std::expected<std::uint32_t, Intro2Type47WorldBlock> effective_flags(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  if (context == nullptr) return std::unexpected(Block::UnsupportedStyle);
  const std::uint32_t* word = e.effective_flags.known_value();
  if (word == nullptr) return std::unexpected(Block::UnsupportedStyle);
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  std::uint32_t flags = *word;
  switch (style != nullptr ? style->frame_address : DEFAULT_STYLE) {
    case 0x4C79C0: flags &= ~0x21000u; break;
    case 0x4C7BB8:
    case 0x4C7C00: break;
    case 0x4C7ED0: flags &= ~0x2015u; break;
    default: return std::unexpected(Block::UnsupportedStyle);
  }
  if (std::ranges::find(GUNNER_FLAGS, flags) == GUNNER_FLAGS.end()) return std::unexpected(Block::UnsupportedStyle);
  return flags;
}

std::optional<Intro2Type47WorldBlock> preflight_tail(const entity::Entity& e, const entity::LevelEnvironment& environment) {
  if (const auto refused = shared_checks(e, environment)) return refused;
  const std::uint32_t* timer = e.surface_timer.known_value();
  if (!set(e, IN_AIR_BIT) && (timer == nullptr || *timer != 0)) return Block::SurfaceTimerUnavailable;
  return std::nullopt;
}

std::expected<void, Intro2Type47WorldBlock> commit_master(entity::Entity& e, std::uint32_t step_micros) {
  if (!native_ground_actor::live::commit_motion(e, step_micros)) {
    return std::unexpected(Block::MasterMotionStateUnavailable);
  }
  e.pending_callback_mass = {};
  return {};
}

std::expected<void, Intro2Type47WorldBlock> commit_tail(entity::EntityManager& manager, std::uint32_t entity_id,
                                                        const Intro2Type47TailFrame& frame) {
  entity::Entity* found = manager.find_entity(entity_id);
  if (found == nullptr) return std::unexpected(Block::SchedulerStateUnavailable);
  entity::Entity& e = *found;
  // 1. The checks of the preflight again.
  if (const auto refused = preflight_tail(e, manager.environment)) return std::unexpected(*refused);
  if (frame.terrain == nullptr) return std::unexpected(Block::FrameUnavailable);
  const std::uint32_t step = std::min(frame.step_micros, STEP_CAP_MICROS);

  // 3. The attitude on the terrain, for the gunners that lean with it.
  const std::uint16_t heading = intro2_common_mover::wrapping_heading_word(e.heading);
  if ((frame.effective_flags & TERRAIN_ATTITUDE_FLAG) != 0) {
    if (!known(e, DETAILED_BIT)) return std::unexpected(Block::SchedulerStateUnavailable);
    const terrain_queries::GridTerrain queries(*frame.terrain);
    const entity::RawPosition at = entity::raw_position(e);
    const auto attitude = common_mover::type9_attitude::plan_type9_terrain_attitude_raw({
        .terrain = queries,
        .lateral = e.body_basis->lateral,
        .forward = e.body_basis->forward,
        .probe_flags = e.state_flags.value & e.state_flags.known_mask,
        .clamp_flags = frame.effective_flags,
        .wave_parameter = frame.wave_parameter,
        .elapsed_micros = step,
        .x_raw = at.x,
        .y_raw = at.y,
        .z_raw = at.z,
        .pitch_raw = static_cast<std::uint16_t>(e.attitude),
        .roll_raw = static_cast<std::uint16_t>(e.attitude >> 16),
        .half_height_raw = frame.half_height_raw,
        .water = false,
        .wave = frame.wave,
    });
    e.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;
  }
  e.heading = hover::radians_from_heading_word(heading);

  // 4. and 5. The basis, from the heading the frame left and the attitude.
  e.body_basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | BASIS_BIT;
  e.state_flags.value = (e.state_flags.value & old_mask) | BASIS_BIT;

  // 6. The style still lets the flags act.
  if (!effective_flags(e)) return std::unexpected(Block::UnsupportedStyle);

  // 7. Gravity, then the air's drag.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  entity::apply_type13_common_environment_raw(velocity, step, e.mass, false, manager.environment.air_drag);
  entity::set_velocity_raw(e, velocity);

  // 8. and 11. The surface state, then the master motion.
  if ((old_mask & SURFACE_BITS) != SURFACE_BITS) return std::unexpected(Block::SurfaceStateUnavailable);
  return commit_master(e, frame.step_micros);
}

}  // namespace qel_game::intro2_type47
