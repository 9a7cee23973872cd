/*
 * Decides what one radial event does to the player craft: measure the distance, test the state
 * flags, scale the damage, change the velocity, then hand the packet to the checked damage
 * service. A true result lets the walk go on, whether the player was hit or merely passed over;
 * false comes with `outcome.blocked` filled in. Flags are read as a pair, a known mask and a
 * value, and a bit that is needed but not known refuses the hit instead of counting as clear.
 */
#include "qel_game/scheduler/playing_radial/player.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "qel_core/fatal.hpp"

namespace qel_game::specialized_actor_task_production::playing_radial::player {

namespace {

using Phase = DynamicRadialLivePhase;
using Why = PlayerRadialBlockReason::Kind;

// Each mask is tested against both `known_mask` and `value`, so one constant serves for "is it
// known" and "is it set".
constexpr std::uint32_t PRESENT = 0x8000;
constexpr std::uint32_t GATE = 0x800;
constexpr std::uint32_t IMMUNE = 0x1000;
constexpr std::uint32_t FIXED = 0x8000000;
constexpr std::uint32_t REMOTE = 0x80000000;

// Returns false so that a caller can record the refusal and leave the road in one statement.
bool blocked(PlayingRadialOutcome& outcome, std::uint32_t player, Phase phase, bool accepted,
             PlayerRadialBlockReason reason) {
  outcome.blocked = PlayingRadialBlock{PlayerRadialBlock{player, phase, accepted, false, std::move(reason)}};
  return false;
}
bool missing(PlayingRadialOutcome& outcome, std::uint32_t player, Phase phase, bool accepted, std::string_view field) {
  return blocked(outcome, player, phase, accepted, {Why::Runtime, DynamicRadialUnresolvedReason::missing(field), {}});
}

// The narrowing cast drops the higher lanes and restores the sign: a lane holding 0xFFFF reads as
// -1.
std::int16_t lane(std::uint64_t packed, int shift) { return static_cast<std::int16_t>(packed >> shift); }

}  // namespace

// Approximates the straight-line length without a square root: the largest distance plus half the
// sum of the other two. For 300, 400, 0 it gives 400 + 150 = 550, where the true length is 500.
// Arguments must already be absolute values, since the sort goes by signed size.
std::int32_t octagonal_distance(std::int32_t dx, std::int32_t dy, std::int32_t dz) {
  std::array<std::int32_t, 3> d = {dx, dy, dz};
  std::ranges::sort(d);
  return d[2] + ((d[1] + d[0]) >> 1);
}

// `store.player_id` must hold a value on entry, as it is dereferenced unchecked.
bool player_road(entity::EntityManager& store, const PlayingRadialRequest& request, PlayingRadialServices& services,
                 PlayingRadialOutcome& outcome) {
  const std::uint32_t id = *store.player_id;
  entity::Entity* player = store.find_entity(id);
  if (player == nullptr) return blocked(outcome, id, Phase::Eligibility, false, {Why::PlayerTargetMismatch, {}, {}});

  const std::uint64_t at = player->position_raw();
  const std::uint64_t centre = request.centre_raw;
  // Widening to 32 bits before subtracting keeps the extremes exact: 32767 against -32768 gives
  // 65535.
  const std::int32_t dx = std::abs(std::int32_t{lane(at, 0)} - lane(centre, 0));
  const std::int32_t dz = std::abs(std::int32_t{lane(at, 32)} - lane(centre, 32));
  const std::int32_t dy = std::abs(std::int32_t{lane(at, 16)} - lane(centre, 16));
  // The bound is exclusive: a player exactly at the outer radius is passed over.
  if (octagonal_distance(dx, dy, dz) >= request.parameters.outer_radius_raw) return true;

  const std::uint32_t b = player->state_flags.value;
  const std::uint32_t a = player->state_flags.known_mask;
  constexpr std::string_view ELIGIBILITY = "EligibilityState";
  if ((a & PRESENT) == 0) return missing(outcome, id, Phase::Eligibility, false, ELIGIBILITY);
  if ((b & PRESENT) == 0) return true;
  if ((a & GATE) == 0) return missing(outcome, id, Phase::Eligibility, false, ELIGIBILITY);
  // A set GATE bit bypasses the IMMUNE test altogether, so IMMUNE then need not even be known.
  if ((b & GATE) == 0) {
    if ((a & IMMUNE) == 0) return missing(outcome, id, Phase::Eligibility, false, ELIGIBILITY);
    if ((b & IMMUNE) != 0) return true;
  }

  bool fall_off = false;
  // Unknown health counts as 0, which leaves `fall_off` false and does not require FIXED to be
  // known. Only the low 16 bits count, so 0x10001 is health 1 and also stays below the threshold.
  const std::uint32_t* known_health = player->health_state.known_value();
  const std::uint32_t health = known_health != nullptr ? (*known_health & 0xFFFF) : 0;
  if (health >= 2) {
    if ((a & FIXED) == 0) return missing(outcome, id, Phase::Impulse, false, "FixedState");
    fall_off = (b & FIXED) == 0;
  }

  const RadialDamagePacket packet = services.scale_radial_damage(request.parameters, centre, at, fall_off);
  if (packet.kind == RadialDamagePacket::Kind::None) return true;

  bool impulse = false;
  // Type 35 takes the damage without the velocity change, and so also skips the remote ownership
  // test.
  if (packet.kind == RadialDamagePacket::Kind::DamageWithImpulse && player->entity_type != 35) {
    if ((a & REMOTE) == 0) return missing(outcome, id, Phase::Impulse, true, "RemoteOwnership");
    if ((b & REMOTE) != 0) {
      return blocked(
          outcome, id, Phase::Impulse, true,
          {Why::Runtime,
           DynamicRadialUnresolvedReason::of(DynamicRadialUnresolvedReason::Kind::RemoteDamageDispatchRequired),
           {}});
    }
    impulse = true;
  }
  // Tested only once the blast is known to deal something, so a miss never blocks here; tested
  // before the velocity write, so this refusal leaves the player unchanged.
  if (request.extra_lives_unavailable) {
    return blocked(outcome, id, Phase::MutationCustody, true, {Why::ExtraLivesUnavailable, {}, {}});
  }
  if (impulse) {
    const std::uint64_t v = player->velocity_raw();
    // Unsigned 16-bit sums make each lane wrap without carrying into its neighbour: 32767 + 1
    // becomes -32768 once cast back to signed.
    const auto x =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(v) + static_cast<std::uint16_t>(packet.delta_x));
    const auto y =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(v >> 16) + static_cast<std::uint16_t>(packet.delta_y));
    const auto z =
        static_cast<std::uint16_t>(static_cast<std::uint16_t>(v >> 32) + static_cast<std::uint16_t>(packet.delta_z));
    player = store.find_entity(id);
    if (player == nullptr) qel_core::fatal_stop("retained player radial allocation");
    // Raw velocity has 256 units to 1.0, so a raw 384 is stored as 1.5.
    player->velocity = {static_cast<float>(static_cast<std::int16_t>(x)) / 256.0f,
                        static_cast<float>(static_cast<std::int16_t>(y)) / 256.0f,
                        static_cast<float>(static_cast<std::int16_t>(z)) / 256.0f};
  }

  // `impulse` tells the service whether the velocity was already changed here, which the packet
  // kind alone does not show for type 35.
  const PlayerCheckedDamage checked = services.apply_player_checked_damage(store, packet, id, impulse, request);
  switch (checked.kind) {
    case PlayerCheckedDamage::Kind::Applied:
      ++outcome.accepted_targets;
      outcome.completed_target_ids.push_back(id);
      return true;
    case PlayerCheckedDamage::Kind::NotThePlayer:
      return blocked(outcome, id, Phase::Eligibility, true, {Why::PlayerTargetMismatch, {}, {}});
    case PlayerCheckedDamage::Kind::Blocked:
      // The same mismatch reason is reported under Death here and under Eligibility above, so the
      // phase tells the two apart.
      if (checked.target_mismatch) return blocked(outcome, id, Phase::Death, true, {Why::PlayerTargetMismatch, {}, {}});
      return blocked(outcome, id, Phase::Death, true, {Why::Damage, {}, checked.damage_block});
  }
  return true;
}

}  // namespace qel_game::specialized_actor_task_production::playing_radial::player
