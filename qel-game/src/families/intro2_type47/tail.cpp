/*
 * Ends a gunner's frame: its sound, its lean with the ground, a new basis, gravity and drag, its
 * time under water and then its motion. The preflight makes the tail's first checks without
 * writing, and the tail repeats them before its own first write. Both the tail and the preflight
 * rely on state bits being known as well as set. The steps write straight into the gunner, so a
 * refusal from a later step leaves the earlier ones done. Drowning publishes the death through the
 * manager, and for that reason the gunner is looked up again by id afterwards.
 */
#include "qel_game/families/intro2_type47/tail.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/common_mover/type9_attitude.hpp"
#include "qel_game/families/common/common_mover/type9_surface.hpp"
#include "qel_game/families/common/intro2_common_mover.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world.hpp"
#include "qel_game/families/intro2_type47/tick.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/presentation/actor_detailed_sound.hpp"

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
// Has to be set for the sound, but only known for the terrain attitude.
constexpr std::uint32_t DETAILED_BIT = 0x2000000;
// Bits 0, 14, 29 and 31. Proving these known also covers the in-air bit (29) and the splash bit
// (14), which are tested alone further down.
constexpr std::uint32_t SURFACE_BITS = 0xA0004001;
constexpr std::uint32_t IN_AIR_BIT = 0x20000000;
// The gunner may utter its idle sound (its hurt sound needs no leave).
constexpr std::uint32_t IDLE_SOUND_BIT = 0x800;
constexpr std::uint32_t IDLE_SOUND_RATE = 0x10000;

// The most of a frame that counts toward the tail's steps.
constexpr std::uint32_t STEP_CAP_MICROS = 125000;
// How long a gunner lasts under water, in milliseconds.
constexpr std::uint32_t UNDER_WATER_PERIOD_MS = 2000;
// Below this share of its time under water left a drowned gunner still bubbles.
constexpr std::uint32_t DROWNED_BUBBLE_SHARE = 75;
// A drowned gunner: the bits its state loses and gains, and its behaviour flags.
constexpr std::uint32_t DROWNED_KEPT_BITS = 0xDFFEE7FF;
// The same bit as the idle sound's: the kept mask clears it and this sets it again, so it ends set
// whatever it was.
constexpr std::uint32_t DROWNED_SET_BIT = 0x800;
// Bits 11, 12 and 29, whose new values hold even where the old state did not know them.
constexpr std::uint32_t DROWNED_KNOWN_BITS = 0x20001800;
// The exact complement of the kept bits: bits 11, 12, 16 and 29 all count as known after a
// drowning.
constexpr std::uint32_t DROWNED_MASK_BITS = 0x20011800;
constexpr std::uint32_t DROWNED_FLAGS = 0x2039;
// The splash: a state without bit 14, one chance in 16.
constexpr std::uint32_t SPLASH_QUIET_BIT = 0x4000;
constexpr std::uint16_t SPLASH_SOUND = 106;

// True only if all the given bits are known. The test below reads an unknown bit as not set, so
// code that must tell unknown from clear has to ask here first.
bool known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool set(const entity::Entity& e, std::uint32_t bit) {
  return (e.state_flags.value & e.state_flags.known_mask & bit) != 0;
}

// The checks the preflight and the tail share, in their order.
std::optional<Block> shared_checks(const entity::Entity& e, const entity::LevelEnvironment& environment) {
  // Only a level whose environment mode is None is served.
  if (environment.mode != entity::LevelEnvironment::None) return Block::UnsupportedMetadata;
  if (!e.body_basis || e.physical_body_matrix != 0) return Block::BodyBasisUnavailable;
  // Held by nothing, and holding nothing.
  const auto* attached = e.attached_entity_handle.known_value();
  // The attachment must be known to be empty: an unknown one is refused just like a held entity.
  if (e.carrier_id || attached == nullptr || attached->has_value()) return Block::UnsupportedRelation;
  if (!known(e, SURFACE_BITS)) return Block::SurfaceStateUnavailable;
  return std::nullopt;
}

// A bubble rising from the gunner, then perhaps its splash.
std::optional<Block> bubble_and_splash(entity::EntityManager& manager, std::uint32_t id, std::uint32_t share,
                                       const Intro2Type47TailFrame& frame) {
  namespace ts = common_mover::type9_surface;
  // Looked up by id again, since on the drowning path the death has just been published through
  // the manager.
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !known(*e, SURFACE_BITS)) return Block::SurfaceStateUnavailable;
  if (!e->body_basis || e->physical_body_matrix != 0) qel_core::fatal_stop("the gunner's basis was preflighted");
  world_fx::WorldFx& fx = *frame.effects;
  const std::uint64_t at = e->position_raw();
  // The height is read as signed while x and z stay unsigned: a raw y of 0xFFFF becomes -1, just
  // below zero, rather than 65535.
  const ts::ActorSurfaceBubbleSource source{
      .entity_id = id,
      .state_flags = e->state_flags.value & SURFACE_BITS,
      .forward = e->body_basis->forward,
      .x_raw = static_cast<std::uint16_t>(at),
      .y_raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(at >> 16)),
      .z_raw = static_cast<std::uint16_t>(at >> 32),
      .offset_distance_raw = frame.half_height_raw,
      .entity_type = 47,
  };
  if (const auto bubble = ts::plan_actor_surface_bubble(share, source, fx.random)) {
    // Whether the pool had room for it does not matter to the gunner.
    (void)fx.materialize_actor_surface_bubble_request(*bubble, world_fx::BirthContext::none(), frame.wave_parameter);
  }
  // Bit 14 must be clear and at least one of bits 0, 29 and 31 set. The chance is drawn only after
  // that, so a gunner that fails the test uses up no random number here.
  if ((e->state_flags.value & SPLASH_QUIET_BIT) == 0 && (e->state_flags.value & SURFACE_BITS) != 0) {
    // Looks at bits 16 to 19 of the draw: 0x00300000 gives 0 and splashes, 0x00120000 gives 2 and
    // does not.
    if (((fx.random.next() >> 16) & 0xF) == 0) fx.queue_networked_positional_sound_raw_at_rate(SPLASH_SOUND, at, 0x10000);
  }
  return std::nullopt;
}

}  // namespace

// The block's value is the index, so the names must stay in the enum's order, and a new block
// needs its name here or the lookup runs past the 13 entries.
std::string_view debug_name(Intro2Type47WorldBlock block) {
  constexpr std::array<std::string_view, 13> NAMES = {
      "FrameUnavailable",      "SchedulerStateUnavailable",  "UnsupportedRelation",       "UnsupportedRemoteOwner",
      "UnsupportedSoundAttachment", "UnsupportedMetadata", "UnsupportedStyle",          "BodyBasisUnavailable",
      "AnimationOffsetUnavailable", "SurfaceStateUnavailable", "SurfaceTimerUnavailable", "MasterMotionStateUnavailable",
      "SurfaceDeath"};
  return NAMES[static_cast<std::size_t>(block)];
}

// Takes the gunner's flag word, clears what its active style forbids and accepts the result only
// if it is one of the gunner's known shapes. A missing context, an unknown word, another style and
// another shape all give the same refusal.
std::expected<std::uint32_t, Intro2Type47WorldBlock> effective_flags(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = native_ground_actor::behavior_context_of(e);
  if (context == nullptr) return std::unexpected(Block::UnsupportedStyle);
  const std::uint32_t* word = e.effective_flags.known_value();
  if (word == nullptr) return std::unexpected(Block::UnsupportedStyle);
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  std::uint32_t flags = *word;
  // The default style matches no case below, so a gunner without an active style ends in the
  // refusal.
  switch (style != nullptr ? style->frame_address : DEFAULT_STYLE) {
    // A word of 0x21039 becomes 0x39, which is an accepted shape.
    case 0x4C79C0: flags &= ~0x21000u; break;
    case 0x4C7BB8:
    case 0x4C7C00: break;
    // Turns 0x2039 into 0x28, which also takes away the 0x10 that makes the gunner lean with the
    // terrain.
    case 0x4C7ED0: flags &= ~0x2015u; break;
    default: return std::unexpected(Block::UnsupportedStyle);
  }
  // The whole word must match: one extra bit, such as 0x29, is refused.
  if (std::ranges::find(GUNNER_FLAGS, flags) == GUNNER_FLAGS.end()) return std::unexpected(Block::UnsupportedStyle);
  return flags;
}

std::optional<Intro2Type47WorldBlock> preflight_tail(const entity::Entity& e, const entity::LevelEnvironment& environment) {
  if (const auto refused = shared_checks(e, environment)) return refused;
  // The timer word matters only to a gunner that is not in the air. The shared checks have already
  // proved the in-air bit known, so not set really means clear here.
  if (!set(e, IN_AIR_BIT) && e.surface_timer_word != 0) return Block::SurfaceTimerUnavailable;
  return std::nullopt;
}

// The pending callback mass is cleared only once the motion is committed; a refused motion leaves
// it in place.
std::expected<void, Intro2Type47WorldBlock> commit_master(entity::Entity& e, std::uint32_t step_micros) {
  if (!native_ground_actor::live::commit_motion(e, step_micros)) {
    return std::unexpected(Block::MasterMotionStateUnavailable);
  }
  e.pending_callback_mass = {};
  return {};
}

std::expected<Intro2Type47TailEnd, Intro2Type47TailBlock> commit_tail(entity::EntityManager& manager,
                                                                      std::uint32_t entity_id,
                                                                      const Intro2Type47TailFrame& frame) {
  entity::Entity* found = manager.find_entity(entity_id);
  if (found == nullptr) return std::unexpected(Block::SchedulerStateUnavailable);
  // This reference serves up to the drowning; the motion at the end uses a newly found pointer
  // instead.
  entity::Entity& e = *found;
  // 1. The checks of the preflight again.
  if (const auto refused = preflight_tail(e, manager.environment)) return std::unexpected(*refused);
  if (frame.terrain == nullptr) return std::unexpected(Block::FrameUnavailable);
  // The cap holds for the attitude, gravity and drag only. For a frame of 200000 microseconds
  // those steps see 125000, while the sound, the time under water and the motion get the full
  // 200000.
  const std::uint32_t step = std::min(frame.step_micros, STEP_CAP_MICROS);

  // 2. The gunner's idle sound, or its hurt sound once it is down to half
  // its health, now and then over the frame.
  if (set(e, DETAILED_BIT) && frame.effects != nullptr) {
    const entity::EntityTypeRuntimeMetadata* metadata = gunner_type_metadata(manager, e);
    if (metadata == nullptr) return std::unexpected(Block::UnsupportedMetadata);
    // An unknown health is passed on as 0 and does not refuse the frame.
    const std::uint32_t* health = e.health_state.known_value();
    const auto sound = actor_detailed_sound::plan_actor_detailed_sound(
        {.type_record = actor_detailed_sound::detailed_sound_fields(metadata->common_dying),
         .health = health != nullptr ? static_cast<std::int32_t>(*health) : 0,
         .elapsed = frame.step_micros,
         .visible = set(e, IDLE_SOUND_BIT)},
        frame.effects->random.state);
    if (sound.play) {
      frame.effects->queue_networked_positional_sound_raw_at_rate(sound.sound_id, e.position_raw(), IDLE_SOUND_RATE);
    }
    if (!e.body_basis || e.physical_body_matrix != 0) qel_core::fatal_stop("the gunner's basis was preflighted");
  }

  // 3. The attitude on the terrain, for the gunners that lean with it.
  const std::uint16_t heading = intro2_common_mover::wrapping_heading_word(e.heading);
  // Uses the flags the caller put in the frame, not a new reading from the gunner; step 6 only
  // checks that the gunner's own flags are still accepted.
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
    // Pitch goes in the low half and roll in the high half: pitch 0x0010 with roll 0xFFF0 is
    // stored as 0xFFF00010. The basis below unpacks them the same way.
    e.attitude = std::uint32_t{attitude.pitch_raw} | std::uint32_t{attitude.roll_raw} << 16;
  }
  // The heading is written back from its 16-bit word, so the stored angle and the basis built next
  // come from the same value.
  e.heading = hover::radians_from_heading_word(heading);

  // 4. and 5. The basis, from the heading the frame left and the attitude.
  e.body_basis = hover::HoverBasis::from_angle_words(heading, static_cast<std::uint16_t>(e.attitude),
                                                     static_cast<std::uint16_t>(e.attitude >> 16));
  // The mask from before the basis bit is added; the surface check in step 8 tests this one.
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask = old_mask | BASIS_BIT;
  // Bits that were unknown are zeroed as the basis bit goes in, so the value carries nothing
  // outside its mask.
  e.state_flags.value = (e.state_flags.value & old_mask) | BASIS_BIT;

  // 6. The style still lets the flags act.
  if (!effective_flags(e)) return std::unexpected(Block::UnsupportedStyle);

  // 7. Gravity, then the air's drag.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  // Works on a local velocity, which reaches the gunner only through the write after it.
  entity::apply_type13_common_environment_raw(velocity, step, e.mass, false, manager.environment.air_drag);
  entity::set_velocity_raw(e, velocity);

  // 8. The surface state.
  if ((old_mask & SURFACE_BITS) != SURFACE_BITS) return std::unexpected(Block::SurfaceStateUnavailable);
  // The death stays empty unless the drowning below publishes one.
  Intro2Type47TailEnd end;

  // 9. and 10. Under water the gunner's time there runs; when it runs low
  // it bubbles, and when it runs out the gunner drowns.
  if (!set(e, IN_AIR_BIT) && frame.effects != nullptr) {
    namespace ts = common_mover::type9_surface;
    using Phase = ts::ActorSurfaceTimerPhase::Kind;
    // The preflight refuses a nonzero timer word for a gunner that is not in the air, so a 1 here
    // means a broken invariant and not a bad input.
    if (e.surface_timer_word == 1) qel_core::fatal_stop("the gunner's surface lifetime was preflighted");
    const std::uint32_t* timer = e.surface_timer.known_value();
    if (timer == nullptr) return std::unexpected(Block::SurfaceTimerUnavailable);
    const ts::ActorSurfaceTimerPhase phase = ts::classify_actor_surface_timer_phase(
        *timer, {.state_flags = e.state_flags.value & SURFACE_BITS,
                 .elapsed_micros = frame.step_micros,
                 .authored_lifetime_ms = UNDER_WATER_PERIOD_MS,
                 .body_y_raw = entity::raw_position(e).y,
                 .extent_raw = frame.half_height_raw,
                 .surface_height_raw = frame.water_height_raw});
    if (phase.kind == Phase::NoLifetime) qel_core::fatal_stop("preflighted nonzero lifetime");
    // A disabled timer leaves both fields alone; any other phase stores the new time, and the next
    // frame counts on from it.
    if (phase.kind != Phase::Disabled) {
      e.surface_timer_word = 0;
      e.surface_timer = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(phase.timer_ms);
    }
    // A gunner whose time is running low bubbles in any case; one whose time has run out has this
    // decided again after its death.
    bool bubbles = phase.kind == Phase::RunningLow;
    if (phase.kind == Phase::Expired) {
      if (native_ground_actor::behavior_context_of(e) == nullptr) return std::unexpected(Block::UnsupportedStyle);
      const std::uint32_t mask = e.state_flags.known_mask;
      // A fully known state of 0x00011000 loses bits 12 and 16 and gains bit 11, which leaves
      // 0x800. The last mask drops bits that are still unknown.
      e.state_flags.value = ((e.state_flags.value & DROWNED_KEPT_BITS) | DROWNED_SET_BIT) & (mask | DROWNED_KNOWN_BITS);
      e.state_flags.known_mask = mask | DROWNED_MASK_BITS;
      e.effective_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(DROWNED_FLAGS);
      const entity::EntityTypeRuntimeMetadata* metadata = gunner_type_metadata(manager, e);
      if (metadata == nullptr) return std::unexpected(Block::UnsupportedMetadata);
      // Comes after the drowned state and flags are written, so the death is published on a gunner
      // that already carries them; a refusal leaves them in place.
      const ordinary_type47::Type47DeathResult death =
          ordinary_type47::publish_fresh_level_one_type47_standard_death(manager, entity_id, *metadata, *frame.effects);
      if (!death) return std::unexpected(Intro2Type47TailBlock(death.error()));
      // Only a death that was newly published is reported to the caller; any other successful
      // outcome leaves the result empty.
      if (const auto* published = std::get_if<ordinary_type47::Type47DyingPublished>(&*death)) end.death = *published;
      // The limit itself is excluded: a share of 74 still bubbles, 75 does not.
      bubbles = phase.percentage < DROWNED_BUBBLE_SHARE;
    }
    if (bubbles) {
      if (const auto refused = bubble_and_splash(manager, entity_id, phase.percentage, frame)) {
        return std::unexpected(*refused);
      }
    }
  }

  // 11. The master motion.
  entity::Entity* moved = manager.find_entity(entity_id);
  // The motion is committed for a drowned gunner as well, so the death must not have removed it
  // from the store.
  if (moved == nullptr) qel_core::fatal_stop("the drowned gunner is still in the store");
  if (auto committed = commit_master(*moved, frame.step_micros); !committed) return std::unexpected(committed.error());
  return end;
}

}  // namespace qel_game::intro2_type47
