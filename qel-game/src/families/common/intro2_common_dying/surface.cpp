/*
 * Counts an actor's surface timer and produces its bubble and sound. The head reads the timer, the
 * type's effects and the height against the sea level, stores the new timer and returns an outcome
 * that the caller passes on to the tail. The two tail functions take the actor from a fresh
 * look-up, so they accept null and report it as a block. Both draw from the one generator in
 * `world_fx`, so changing the order or number of draws changes the results that follow.
 */
#include "qel_game/families/common/intro2_common_dying/surface.hpp"

namespace qel_game::intro2_common_dying::surface {

namespace ts = common_mover::type9_surface;
using entity_collision_state::RetailRuntimeValue;

namespace {

constexpr std::uint32_t SURFACE_UNDER_WATER_BIT = 0x80000000;
constexpr std::uint32_t SURFACE_DYING_BIT = 0x4000;
constexpr std::uint16_t ACTOR_SURFACE_SOUND = 106;

// The actor's raw position as the surface passes read it: x and z unsigned,
// y signed, each the low 16 bits of its packed coordinate.
struct SurfaceRawPosition {
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::uint64_t packed() const {
    // y goes through its unsigned form first, since widening a negative y directly would fill the
    // upper bits with ones and destroy z. With x = 1, y = -1 and z = 2 the result is 0x2FFFF0001,
    // and the top 16 bits stay zero.
    return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
  }
};

// Splits the packed position into its three 16-bit fields; bits 48 and up are dropped.
SurfaceRawPosition surface_raw_position(const entity::Entity& actor) {
  const std::uint64_t p = actor.position_raw();
  return {static_cast<std::uint16_t>(p), static_cast<std::int16_t>(static_cast<std::uint16_t>(p >> 16)),
          static_cast<std::uint16_t>(p >> 32)};
}

}  // namespace

SurfaceHeadResult advance_actor_surface_head(entity::Entity& actor, const ActorSurfaceContext& context) {
  using Kind = SurfaceHeadOutcome::Kind;
  using Phase = ts::ActorSurfaceTimerPhase::Kind;
  const auto& state = actor.state_flags;
  // A flag counts only when its bit is set in `known_mask`; an unknown bit is a block and is not
  // read as clear.
  if ((state.known_mask & ts::SURFACE_DISABLED_BIT) == 0) {
    return std::unexpected(Intro2CommonDyingBlock::runtime("surface disabled bit"));
  }
  // A disabled surface reports Steady and leaves the timer as it was.
  if ((state.value & ts::SURFACE_DISABLED_BIT) != 0) return SurfaceHeadOutcome{};
  const std::uint32_t* timer = actor.surface_timer.known_value();
  if (timer == nullptr) return std::unexpected(Intro2CommonDyingBlock::runtime("surface timer"));
  const auto* effects = context.type_metadata.surface_effects.known_value();
  if (effects == nullptr) return std::unexpected(Intro2CommonDyingBlock::metadata("surface effects"));

  // With selector 0 the timer just runs down to zero, without regard to height or lifetime, and
  // the outcome is Steady even at zero.
  if (effects->selector == 0) {
    const std::uint32_t elapsed_ms = context.elapsed_micros / 1000;
    // Comparing before subtracting keeps the unsigned value from wrapping. With 16,667
    // microseconds elapsed, 16 ms count: a timer of 50 becomes 34, and a timer of 10 becomes 0.
    actor.surface_timer = RetailRuntimeValue<std::uint32_t>::known(*timer > elapsed_ms ? *timer - elapsed_ms : 0);
    return SurfaceHeadOutcome{};
  }
  if (effects->selector != 1) return std::unexpected(Intro2CommonDyingBlock::metadata("surface selectors"));

  // The disabled bit was dealt with above, so the flags go in as zero. The new timer value comes
  // back in the phase and is stored only by the cases that accept it.
  const ts::ActorSurfaceTimerPhase phase = ts::classify_actor_surface_timer_phase(
      *timer, {.state_flags = 0,
               .elapsed_micros = context.elapsed_micros,
               .authored_lifetime_ms = effects->lifetime_ms,
               .body_y_raw = surface_raw_position(actor).y,
               .extent_raw = context.model_extent_raw,
               .surface_height_raw = context.terrain.sea_level()});
  switch (phase.kind) {
    case Phase::NoLifetime: return std::unexpected(Intro2CommonDyingBlock::metadata("surface lifetime"));
    case Phase::Disabled: return SurfaceHeadOutcome{};
    // Both phases store the timer below and report Steady, whose percentage stays 0 because a
    // disabled tail never uses it.
    case Phase::Surfaced:
    case Phase::Submerged: break;
    case Phase::RunningLow:
      actor.surface_timer = RetailRuntimeValue<std::uint32_t>::known(phase.timer_ms);
      return SurfaceHeadOutcome{Kind::RunningLow, phase.percentage};
    case Phase::Expired:
      // The timer is stored on expiry too, so a caller that then fails to release or kill the
      // actor still leaves it advanced.
      actor.surface_timer = RetailRuntimeValue<std::uint32_t>::known(phase.timer_ms);
      return SurfaceHeadOutcome{Kind::Expired, phase.percentage};
  }
  actor.surface_timer = RetailRuntimeValue<std::uint32_t>::known(phase.timer_ms);
  return SurfaceHeadOutcome{};
}

SurfaceTailResult emit_actor_surface_bubble(const entity::Entity* actor, std::uint16_t model_extent_raw,
                                            const world_fx::BirthContext& birth_context, std::uint32_t wave_clock,
                                            world_fx::WorldFx& world_fx) {
  if (actor == nullptr) return std::unexpected(Intro2CommonDyingBlock::allocation_unavailable());
  // The checks come before `make_actor_surface_bubble`, which is given the generator, so a block
  // here uses up no draw beyond the gate's.
  if (!actor->body_basis) return std::unexpected(Intro2CommonDyingBlock::runtime("surface emission basis"));
  if ((actor->state_flags.known_mask & SURFACE_UNDER_WATER_BIT) == 0) {
    return std::unexpected(Intro2CommonDyingBlock::runtime("surface emission state"));
  }
  const SurfaceRawPosition at = surface_raw_position(*actor);
  const ts::ActorSurfaceBubbleSource source{
      .entity_id = actor->id,
      .state_flags = actor->state_flags.value,
      .forward = actor->body_basis->forward,
      .x_raw = at.x,
      .y_raw = at.y,
      .z_raw = at.z,
      .offset_distance_raw = model_extent_raw,
      .entity_type = static_cast<std::uint8_t>(actor->entity_type),
  };
  // Whether the pool had room for the bubble does not matter here.
  (void)world_fx.materialize_actor_surface_bubble_request(ts::make_actor_surface_bubble(source, world_fx.random),
                                                          birth_context, static_cast<std::int32_t>(wave_clock));
  return {};
}

SurfaceTailResult play_actor_surface_sound(const entity::Entity* actor, world_fx::WorldFx& world_fx) {
  if (actor == nullptr) return std::unexpected(Intro2CommonDyingBlock::allocation_unavailable());
  const std::uint32_t v = actor->state_flags.value, k = actor->state_flags.known_mask;
  // The state must show whether the actor is dying and whether the whole word is zero. If the
  // known bits are all clear but others are unknown, the second question is open, so value 0 with
  // mask 0x4000 blocks, while value 0 with a full mask goes on.
  if ((k & SURFACE_DYING_BIT) == 0 || ((v & k) == 0 && k != 0xFFFFFFFF)) {
    return std::unexpected(Intro2CommonDyingBlock::runtime("surface sound state"));
  }
  // A dying actor, or one whose state word is zero, stays silent and takes no draw.
  if ((v & SURFACE_DYING_BIT) != 0 || (v & k) == 0) return {};
  // Four bits of the draw must all be zero, which is one chance in sixteen for evenly spread bits.
  if (((world_fx.random.next() >> 16) & 0xF) != 0) return {};
  world_fx.queue_networked_positional_sound_raw(ACTOR_SURFACE_SOUND, surface_raw_position(*actor).packed());
  return {};
}

}  // namespace qel_game::intro2_common_dying::surface
