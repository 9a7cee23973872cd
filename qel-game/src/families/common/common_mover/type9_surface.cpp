/*
 * Works out how an actor's underwater timer stands after one frame, and plans the bubble that may
 * rise from it. The two halves share no state: one is plain arithmetic on a timer and a record,
 * the other takes a percentage such as the first reports. Bubble planning also advances the
 * caller's generator, so the number and order of its draws affect later random results.
 */
#include "qel_game/families/common/common_mover/type9_surface.hpp"

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::common_mover::type9_surface {

namespace fm = qel_formats::fixed_math;

ActorSurfaceTimerPhase classify_actor_surface_timer_phase(std::uint32_t timer_ms, const ActorSurfaceTimer& record) {
  using Kind = ActorSurfaceTimerPhase::Kind;
  const std::uint32_t lifetime = record.authored_lifetime_ms;
  // Tested first because the percentage below divides by the lifetime. This return and the next
  // report a timer of 0, not the incoming one.
  if (lifetime == 0) return {Kind::NoLifetime};
  if ((record.state_flags & SURFACE_DISABLED_BIT) != 0) return {Kind::Disabled};
  const std::uint32_t elapsed_ms = record.elapsed_micros / 1000;
  const std::int32_t water_line = std::int32_t{record.surface_height_raw} - (record.extent_raw >> 2);
  if (water_line <= record.body_y_raw) {
    return {Kind::Surfaced, timer_ms > elapsed_ms ? timer_ms - elapsed_ms : 0};
  }
  // A timer is held at its top rather than wrapping back to a fresh lifetime.
  const std::uint32_t grown =
      timer_ms > std::numeric_limits<std::uint32_t>::max() - elapsed_ms ? std::numeric_limits<std::uint32_t>::max()
                                                                         : timer_ms + elapsed_ms;
  // Wide, so that a timer held at its top still reads as overrun; the share
  // keeps the low 32 bits as the first release's words did.
  const std::int64_t remaining = std::int64_t{lifetime} - std::int64_t{grown};
  const std::uint32_t percentage = fm::wrap_mul(static_cast<std::uint32_t>(remaining), 100u) / lifetime;
  // The sign decides, not the percentage: an overrun share wraps to a large number and would
  // otherwise pass for plenty left.
  if (remaining <= 0) return {Kind::Expired, grown, percentage};
  if (percentage < RUNNING_LOW_BELOW_PERCENT) return {Kind::RunningLow, grown, percentage};
  return {Kind::Submerged, grown, percentage};
}

namespace {

// The offset of one axis: distance × the forward component, floored to raw units.
std::int16_t surface_bubble_offset(std::uint16_t distance, std::int32_t forward) {
  // Floors towards minus infinity: a distance of 3 times 2^30 gives 1, times −2^30 gives −2. The
  // product needs 64 bits.
  return fm::wrap_cast<std::int16_t>(fm::floor_shr(std::int64_t{distance} * forward, 31));
}

std::uint16_t jittered_bubble_axis(std::uint16_t base, std::uint32_t draw, std::uint16_t distance,
                                   std::int32_t forward) {
  // A negative offset is added as its 16-bit complement: −83 becomes 65453, and the final cast
  // drops the carry, which leaves base − 83 plus the jitter.
  return static_cast<std::uint16_t>(base + (draw >> 25) + static_cast<std::uint16_t>(surface_bubble_offset(distance, forward)));
}

}  // namespace

ActorSurfaceBubbleRequest make_actor_surface_bubble(const ActorSurfaceBubbleSource& source, WorldRandom& random) {
  // Separate initialisers run in this order; draws made as arguments of one call would have no
  // fixed order.
  const std::uint32_t r2 = random.next(), r3 = random.next(), r4 = random.next();
  const std::uint32_t r5 = random.next(), r6 = random.next();
  const std::uint16_t d = source.offset_distance_raw;
  ActorSurfaceBubbleRequest request;
  request.owner_payload = source.entity_id;
  request.x = jittered_bubble_axis(source.x_raw, r2, d, source.forward[0]);
  request.y = static_cast<std::int16_t>(jittered_bubble_axis(static_cast<std::uint16_t>(source.y_raw), r3, d, source.forward[1]));
  request.z = jittered_bubble_axis(source.z_raw, r4, d, source.forward[2]);
  request.vx = static_cast<std::int16_t>(r5 >> 23);
  request.vy = 0;
  request.vz = static_cast<std::int16_t>(r6 >> 23);
  request.tag = source.entity_type;
  request.remote = static_cast<std::uint8_t>(source.state_flags >> 31);
  return request;
}

std::optional<ActorSurfaceBubbleRequest> plan_actor_surface_bubble(std::uint32_t percentage,
                                                                   const ActorSurfaceBubbleSource& source,
                                                                   WorldRandom& random) {
  // The gate's draw is spent even when it stays closed, so a call costs one draw or six.
  if (!surface_bubble_gate_open(random.next(), percentage)) return std::nullopt;
  return make_actor_surface_bubble(source, random);
}

}  // namespace qel_game::common_mover::type9_surface
