/*
 * Resolves one contact in two steps that share the hull by reference, so damage taken in the begin
 * is already off the hull when the continuation charges the impact. The begin takes velocity by
 * value and hands it back in its record, whose kind tells the caller which path was taken; it
 * moves nothing. The continuation computes the new position and velocity. Positions and speeds are
 * raw 16-bit lanes and normals are Q12, so a dot product shifted down by 12 is a speed in raw
 * units, negative when it points into the surface.
 */
#include "qel_game/families/player_craft/terrain_contact.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/player_craft/hull_damage.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::terrain_contact {

namespace {

namespace fm = qel_formats::fixed_math;

constexpr std::uint8_t DAMAGING_RESPONSE = 7;
constexpr std::int32_t CLEARANCE_THRESHOLD = 15000;
constexpr std::uint32_t SECOND_DAMAGED_STYLE = 0x4CD988;
constexpr std::uint32_t FIRST_DAMAGED_STYLE = 0x4CD940;
constexpr std::uint32_t SEVENTH_PLAYER_CONTROL_STYLE = 0x4CDAF0;
constexpr std::uint32_t PLAYER_CONTROL = 24;
constexpr std::int16_t DYING_BOUNCE_SPEED = 1000;

// Clamps where a plain cast could wrap and turn a huge impact into one of the opposite sign.
std::int32_t saturated(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// Summed in 64 bits: each product can reach 2^30, and three of them exceed a 32-bit integer.
std::int64_t dot_raw(const RawVector& v, const RawVector& n) {
  return std::int64_t{v[0]} * n[0] + std::int64_t{v[1]} * n[1] + std::int64_t{v[2]} * n[2];
}

// A rumble for an impact faster than 512 raw units into the surface.
std::optional<std::uint8_t> impact_rumble(std::int64_t dot, std::uint8_t scale) {
  // The limit is -512 in Q12 (512 * 4096). Anything below it floors to -513 or less, so the
  // strength before scaling is at least 1. At scale 15 an impact of -700 gives 188, and one of
  // -4,000 is capped at 255. Scale 0 still returns a value, zero, which counts as a rumble.
  if (dot >= -2097152) return std::nullopt;
  const std::int64_t impact = fm::floor_shr(dot, 12);
  return static_cast<std::uint8_t>(std::min<std::int64_t>((-impact - 512) * scale / 15, 255));
}

// Zero stands for no audited style and equals none of the style addresses compared here.
std::uint32_t style_address(const entity_behavior::BehaviorContextRuntime& context) {
  const auto* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : 0;
}

// Compares the programs by value; a context without a program does not match.
bool runs_player_control_program(const entity_behavior::BehaviorContextRuntime& context) {
  const auto* program = entity_behavior::audited_behavior_program(PLAYER_CONTROL);
  return program != nullptr && context.descriptor.program() != nullptr && *context.descriptor.program() == *program;
}

}  // namespace

std::optional<std::uint32_t> player_control_style_address(const entity_behavior::BehaviorContextRuntime& context) {
  if (!runs_player_control_program(context)) return std::nullopt;
  return style_address(context);
}

std::uint8_t surface_class_under(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t x,
                                 std::uint16_t z) {
  // Rounded to the nearest cell; 65,408 and above round past the last row and
  // wrap to the first, as the whole-body classification does.
  const std::size_t cx = ((std::uint32_t{x} + 128) >> 8) & 255u;
  const std::size_t cz = ((std::uint32_t{z} + 128) >> 8) & 255u;
  // The x cell selects the block of 256 and z the place in it: x and z of 0x4000 both give cell
  // 64, index 16,448.
  const std::size_t index = cx << 8 | cz;
  // A grid with too few cells reads as class 0 instead of being read past its end.
  if (index >= cells.size()) return 0;
  return cells[index][2] & 7u;
}

std::variant<DyingContactOutcome, PlayerContactStyleBlock> apply_player_dying_surface_contact(
    DyingContactStyle& style, std::uint64_t position_raw, const RawVector& normal_q12, RawVector& velocity) {
  // Both refusals come before any effect, so a refused contact leaves the velocity, the pad and
  // the controller as they were.
  if (!player_hit::is_player_style(style.context) &&
      !(style.context && runs_player_control_program(*style.context) &&
        style_address(*style.context) == SIXTH_PLAYER_CONTROL_STYLE)) {
    return PlayerContactStyleBlock::UnauthenticatedStyle;
  }
  // An empty controlled id equals no craft. Such a wreck still bounces, but without rumble or
  // bursts, and needs no controller.
  const bool controlled = style.controlled_id == style.craft_id;
  if (controlled && (style.controller == nullptr || !style.controller->present ||
                     style.controller->craft_id != style.craft_id)) {
    return PlayerContactStyleBlock::MissingDyingControllerRuntime;
  }
  DyingContactOutcome out;
  const std::int64_t dot = dot_raw(velocity, normal_q12);
  const std::int64_t impact = fm::floor_shr(dot, 12);
  out.bounce_speed = saturated(-impact);
  if (controlled) {
    out.rumble = impact_rumble(dot, style.vibration_scale);
    if (out.rumble) pad_vibration::submit(*out.rumble);
    // The controller is not null here, as the check above refused a controlled wreck without one.
    if (style.fx != nullptr && style.controller->next_burst < style.now) {
      style.fx->emit_player_wreck_burst_raw(position_raw, style.burst_extent, style.sea_level_present,
                                            style.sea_level, style.craft_id);
      const std::uint32_t state = style.fx->random.next();
      // The top five bits give a wait of 0 to 31. At time 500 a draw of 10 sets 510, and the
      // strict comparison above lets the next burst come from 511. Even a draw of 0 keeps it out
      // of the same time.
      style.controller->next_burst = style.now + (state >> 27);
      out.burst = true;
    }
    out.next_burst = style.controller->next_burst;
  }
  // The upward speed is fixed, whatever the impact or the slope; the lateral speeds stay as they
  // were.
  velocity[1] = DYING_BOUNCE_SPEED;
  return out;
}

TerrainContactBegin begin_player_terrain_contact_with_style_raw(
    std::span<const qel_formats::terrain::TerrainCell> cells, const TerrainContact& contact,
    std::variant<DyingContactStyle*, const LiveContactStyle*> style, std::uint64_t position_raw, RawVector velocity,
    player_hit::PlayerHullState& hull) {
  TerrainContactBegin out;
  if (auto* const* dying = std::get_if<DyingContactStyle*>(&style)) {
    auto bounce = apply_player_dying_surface_contact(**dying, position_raw, contact.normal_q12, velocity);
    if (const auto* refusal = std::get_if<PlayerContactStyleBlock>(&bounce)) {
      out.kind = 7;
      out.refusal = *refusal;
    } else {
      out.kind = 6;
      out.dying = std::get<DyingContactOutcome>(bounce);
    }
    out.velocity = velocity;
    return out;
  }
  const LiveContactStyle& live = *std::get<const LiveContactStyle*>(style);
  out.velocity = velocity;
  // From here on the tag is 0 or 1. The context may still be empty, so the uses below test for it.
  if (live.behavior_tag >= 2) {
    out.kind = live.behavior_tag;
    return out;
  }
  const bool player_control = live.context && runs_player_control_program(*live.context);
  const std::uint32_t address = live.context ? style_address(*live.context) : 0;
  if (player_control && address == SEVENTH_PLAYER_CONTROL_STYLE) {
    out.kind = 2;
    return out;
  }
  // Past this test only Player Control in a style other than its sixth and seventh is left.
  if (player_hit::is_player_style(live.context) || (player_control && address == SIXTH_PLAYER_CONTROL_STYLE) ||
      !player_control) {
    out.kind = 3;
    return out;
  }
  if (!live.controlled) {
    out.kind = 4;
    return out;
  }
  const std::int64_t dot = dot_raw(velocity, contact.normal_q12);
  // Keeps its sign, negative into the surface, unlike the dying bounce's speed, which is negated.
  out.impact = saturated(fm::floor_shr(dot, 12));
  if (const auto rumble = impact_rumble(dot, live.vibration_scale)) {
    pad_vibration::submit(*rumble);
    // The kind only records the rumble; the surface response below applies just the same.
    out.kind = 1;
  }
  const auto x = static_cast<std::uint16_t>(position_raw);
  const auto z = static_cast<std::uint16_t>(position_raw >> 32);
  // The class is masked to three bits, so it always falls within the eight responses.
  out.response = live.responses[surface_class_under(cells, x, z)];
  if (out.response == DAMAGING_RESPONSE) {
    std::int64_t damage = 0;
    // Both factors are scaled by 256. With clearance 14,000 and factor 256 the shortfall of 1,000
    // costs 1,000; a bias of -300 with factor 128 adds 150. A clearance of 15,000 or more, or a
    // bias of zero or more, adds nothing.
    if (hull.clearance < CLEARANCE_THRESHOLD) {
      damage += fm::floor_shr((std::int64_t{CLEARANCE_THRESHOLD} - hull.clearance) * hull.clearance_factor, 8);
    }
    if (hull.impact_bias < 0) damage += fm::floor_shr(-(std::int64_t{hull.impact_bias} * hull.bias_factor), 8);
    out.damage = saturated(damage);
    const hull_damage::HullHit hit = hull_damage::take_hull_damage(out.damage, hull);
    out.buffer_taken = hit.buffer_taken;
    out.health_lost = hit.health_lost;
  }
  // Set for a live contact that got this far, also where the response did no damage.
  out.new_style = live.flag ? SECOND_DAMAGED_STYLE : FIRST_DAMAGED_STYLE;
  return out;
}

PlayerTerrainContactContinuation PlayerTerrainContactContinuation::finish(const TerrainContact& contact,
                                                                         RawVector position, RawVector velocity,
                                                                         player_hit::PlayerHullState& hull) {
  PlayerTerrainContactContinuation out;
  // Moves the craft along the normal by the contact's depth: with normal (0, 4096, 0) and depth
  // 100, y goes from 100 to 200. The lanes wrap at 16 bits.
  for (std::size_t i = 0; i < 3; ++i) {
    position[i] = fm::wrap_cast<std::int16_t>(
        std::int64_t{position[i]} + fm::floor_shr(std::int64_t{contact.normal_q12[i]} * contact.penetration_raw, 12));
  }
  const RawVector before = velocity;
  const std::int64_t m = dot_raw(velocity, contact.normal_q12);
  // A craft already moving along or away from the surface keeps its speed, so its change below is
  // zero.
  if (m < 0) {
    std::int64_t v = -fm::floor_shr(m, 12);
    // Doubles the speed less one, and the halving below truncates: 4,000 becomes 7,999, then
    // 3,999, so a fall of -4,000 ends at -1. Removing v directly would give a different result.
    v = v + fm::floor_shr(v * 2147483647, 31);
    for (std::size_t i = 0; i < 3; ++i) {
      velocity[i] = fm::wrap_cast<std::int16_t>(std::int64_t{velocity[i]} +
                                                fm::floor_shr(std::int64_t{contact.normal_q12[i]} * (v / 2), 12));
    }
  }
  // Taken as 64-bit differences, since two 16-bit speeds can differ by more than 16 bits hold. The
  // impact is charged for this change, not for the speed before the contact.
  const std::array<std::int64_t, 3> change{std::int64_t{velocity[0]} - before[0], std::int64_t{velocity[1]} - before[1],
                                           std::int64_t{velocity[2]} - before[2]};
  const auto [impact, hit] = hull_damage::take_impact(change, hull);
  out.impact = impact.energy;
  out.damage = impact.damage;
  out.buffer_taken = hit.buffer_taken;
  out.health_lost = hit.health_lost;
  out.killed = hit.killed;
  out.position = position;
  out.velocity = velocity;
  return out;
}

}  // namespace qel_game::terrain_contact
