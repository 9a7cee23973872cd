/*
 * Turns a hit into a change of velocity and attitude on a body snapshot. Two flag checks and a
 * mass check come first, and a body that fails one is left untouched, with no random state drawn.
 * Mass and strength then give one gain, which scales both the push along the direction and the
 * three random turns. The outcome records each amount added, plus a network request when a peer
 * owns the body.
 */
#include "qel_game/families/common/impact_reaction.hpp"

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::impact_reaction {

namespace fm = qel_formats::fixed_math;

namespace {

// The first release's arithmetic: 32-bit wrapping products, arithmetic
// shifts, the low 16 bits kept where a 16-bit field takes the result.
std::int16_t impact_axis_delta(std::int16_t component, std::int32_t gain) {
  // A gain of 32768 passes the component through whole, and 16384 halves it: 256 becomes 128. The
  // shift rounds down, so a small negative product gives -1, not 0.
  return fm::wrap_cast<std::int16_t>(fm::floor_shr(fm::wrap_mul(std::int32_t{component}, gain), 15));
}

std::int16_t impact_jitter(std::uint32_t state, std::int32_t gain) {
  // The top 11 bits give 0 to 2047. At gain 32768 the turn runs from -1024 to 1023.
  const auto top = static_cast<std::int32_t>(state >> 21);
  return fm::wrap_cast<std::int16_t>(fm::wrap_sub(fm::floor_shr(fm::wrap_mul(top, gain), 15), std::int32_t{1024}));
}

// Angles wrap round the full turn: 100 turned by -1024 is 64612.
std::uint16_t turn_by(std::uint16_t angle, std::int16_t delta) {
  return fm::wrap_add(angle, static_cast<std::uint16_t>(delta));
}

}  // namespace

std::expected<ImpactReactionOutcome, ZeroImpactMass> apply_impact_reaction(ImpactReactionBody& body,
                                                                           std::uint32_t entity_id,
                                                                           std::int32_t strength,
                                                                           std::uint64_t direction,
                                                                           world_fx::WorldFx& fx) {
  if ((body.flags & IMPACT_REACTS_BIT) == 0) {
    return SuppressedImpactReaction{ImpactReactionSuppression::EnableBitClear};
  }
  if ((body.flags & IMPACT_SUPPRESSED_BIT) != 0) {
    return SuppressedImpactReaction{ImpactReactionSuppression::SuppressionBitSet};
  }
  // Tested after the flags, so a suppressed body without mass reports suppression, not an error.
  if (body.mass == 0) return std::unexpected(ZeroImpactMass{});

  const auto per_mass = static_cast<std::int32_t>(0x400000u / body.mass);  // at most 0x400000: fits
  // Mass 64 gives 65536 per mass, so strength 16384 yields gain 16384; mass 128 halves it.
  const std::int32_t gain = fm::floor_shr(fm::wrap_mul(per_mass, strength), 16);

  AppliedImpactReaction applied;
  applied.scale_raw = gain;
  for (unsigned axis = 0; axis < 3; ++axis) {
    const auto component = fm::wrap_cast<std::int16_t>(direction >> (16 * axis));
    const std::int16_t delta = impact_axis_delta(component, gain);
    applied.linear_delta_xyz_raw[axis] = delta;
    body.velocity_raw[axis] = fm::wrap_add(body.velocity_raw[axis], delta);
  }

  // The second state turns the roll and the third the pitch; swapping them would change the result
  // of a given seed.
  const auto [s1, s2, s3] = fx.random.next3();
  const std::int16_t heading_turn = impact_jitter(s1, gain);
  const std::int16_t pitch_turn = impact_jitter(s3, gain);
  const std::int16_t roll_turn = impact_jitter(s2, gain);
  body.heading = turn_by(body.heading, heading_turn);
  body.pitch = turn_by(body.pitch, pitch_turn);
  body.roll = turn_by(body.roll, roll_turn);
  applied.random_samples_heading_roll_pitch_low16 = {
      static_cast<std::uint16_t>(s1 >> 16), static_cast<std::uint16_t>(s2 >> 16), static_cast<std::uint16_t>(s3 >> 16)};
  applied.angular_delta_heading_pitch_roll_raw = {heading_turn, pitch_turn, roll_turn};
  // The local body has already changed by now; the request comes on top of that.
  if ((body.flags & IMPACT_PEER_OWNED_BIT) != 0) {
    applied.network_request = ImpactReactionNetworkRequest{.entity_handle = entity_id};
  }
  return applied;
}

std::expected<ImpactReactionOutcome, ZeroImpactMass> apply_zero_strength_impact_reaction(ImpactReactionBody& body,
                                                                                         std::uint32_t entity_id,
                                                                                         std::uint64_t direction,
                                                                                         world_fx::WorldFx& fx) {
  return apply_impact_reaction(body, entity_id, 0, direction, fx);
}

}  // namespace qel_game::impact_reaction
