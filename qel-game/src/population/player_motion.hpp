#pragma once

// The player craft's movement for one frame, in the raw fixed-point units of
// the first release: the drive of its motion mode (hover over the surface, or
// VTOL thrust), its orientation basis, gravity and water, the wind, and the
// integration of its position; then its surface contacts with the terrain and,
// when its whole body has just come down into the water, with the water.
// EntityManager::update_with_player_surface_contacts runs it once per gameplay
// frame, after the scheduler's tick.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/craft/player_surface_contact.hpp"

namespace qel_game::entity {

using hover::HoverBasis;
using hover::RawVelocity;
using player_surface_contact::PlayerSurfaceContactResult;

enum PlayerMotionMode : std::uint32_t { HoverMode = 0, VtolMode = 1 };  // other values: no drive

// The frame's input, built by the main loop.
struct PlayerMotionFrame {
  std::uint32_t sea_present = 0;  // 0 or 1
  const qel_formats::terrain::TerrainGrid& terrain;
  // One response per surface material code; 7 means no water response.
  std::array<std::uint8_t, 8> water_response_selectors{};
  std::uint32_t motion_mode = HoverMode;
  HoverBasis previous_body_basis{};  // as the craft's control step left it
  // Hover: the direction (f32 bits), the target speed and the drive scale
  // percent. VTOL: the throttle (65536 full), the attitude words before the
  // craft's attitude update (pitch low, roll high), and the thrust switch (bit 0).
  std::uint32_t drive_word_1 = 0;
  std::uint32_t drive_word_2 = 0;
  std::uint32_t drive_word_3 = 0;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t wave_phase = 0;
  std::int32_t cargo_mass = 0;
  std::uint16_t pitch_word = 0;
  std::uint16_t roll_word = 0;
  std::uint16_t active_model_half_height_raw = 0;
  std::uint16_t whole_body_extent_raw = 0;
  bool vtol_boost = false;  // VTOL lift × 1.5 and a higher attenuation threshold

  void set_hover_drive(float direction, std::int32_t target_speed_raw, std::int32_t drive_scale_percent);
  void set_vtol_drive(std::uint32_t throttle_q16, std::uint16_t pitch_raw, std::uint16_t roll_raw, bool thrust);
};

// The VTOL step's record of one frame, in raw units. When the thrust is off
// the six values from base_manual_thrust_raw to fuel_burn_raw are 0.
struct VtolFrameTrace {
  RawPosition position_at_callback_entry_raw{};
  std::uint16_t active_model_half_height_raw = 0;
  std::array<std::int32_t, 5> ride_surface_probes_raw{};  // under the craft, then -x, -z, +x, +z
  std::uint32_t total_mass_raw = 0;
  std::uint32_t throttle_q16 = 0;
  std::uint16_t pitch_before_a690_raw = 0;
  std::uint16_t roll_before_a690_raw = 0;
  hover::Q31Axis previous_body_up_q31{};
  std::int32_t clearance_raw = 0;
  std::int32_t minimum_probe_clearance_raw = 0;
  std::int32_t base_manual_thrust_raw = 0;
  std::int32_t assist_before_near_correction_raw = 0;
  std::int32_t manual_lift_before_attenuation_raw = 0;
  std::int32_t assist_lift_raw = 0;
  std::int32_t manual_lift_after_attenuation_raw = 0;
  std::uint32_t fuel_burn_raw = 0;
  RawVelocity velocity_at_callback_entry_raw{};
  RawVelocity velocity_after_vtol_force_raw{};
  RawVelocity velocity_after_common_gravity_raw{};
  RawVelocity velocity_after_common_drag_raw{};
  RawPosition position_after_common_integration_raw{};
  RawPosition position_after_solid_contact_raw{};
  RawVelocity velocity_after_solid_contact_raw{};
  RawVelocity velocity_after_water_response_raw{};
  friend constexpr bool operator==(const VtolFrameTrace&, const VtolFrameTrace&) = default;
};

// The spray or dust under the craft.
struct PlayerSurfaceEffectRequest {
  std::uint32_t present = 0;
  HoverBasis basis{};
  std::uint32_t strength = 0;
  std::uint32_t entity_id = 0;
  RawPosition position_raw{};  // at entry
  RawVelocity velocity_raw{};
  friend constexpr bool operator==(const PlayerSurfaceEffectRequest&, const PlayerSurfaceEffectRequest&) = default;
};

// What the hard water entry commit carries out on the main loop's next step.
struct PlayerHardWaterEntryPlan {
  static constexpr std::uint8_t NO_PLAN = 2;
  std::uint64_t player_lease = 0;
  std::uint32_t player_id = 0;
  std::uint32_t state_value = 0;
  std::uint32_t state_known_mask = 0;
  std::array<std::uint16_t, 3> entry_position{};
  std::array<std::uint16_t, 3> surface_point{};  // x, the surface height, z
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::int16_t vz = 0;
  std::int16_t planned_vy = 0;
  std::uint8_t hard_flag = NO_PLAN;  // 1: severe
  friend constexpr bool operator==(const PlayerHardWaterEntryPlan&, const PlayerHardWaterEntryPlan&) = default;
};

struct FallbackPlanSummary {
  enum Kind : std::uint8_t { MotionRewritten = 0, HardEntry = 1, NoPlan = 2 };
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 4> entry_point{};  // x, y, z, surface height
  std::uint8_t kind = NoPlan;
  std::uint8_t byte = 0;  // MotionRewritten: the response selector; HardEntry: the hard flag
  friend constexpr bool operator==(const FallbackPlanSummary&, const FallbackPlanSummary&) = default;
};

struct PlayerMotionOutcome {
  std::uint32_t vtol_ran = 0;        // only then is the trace meaningful
  std::uint32_t elapsed_micros = 0;  // the clamped frame time
  std::uint32_t wave_phase = 0;
  VtolFrameTrace trace{};
  FallbackPlanSummary fallback{};
  PlayerHardWaterEntryPlan hard_water_entry{};
  PlayerSurfaceEffectRequest surface_effect{};
  std::uint32_t fuel_burn = 0;
  std::uint16_t moved = 0;
  std::uint32_t attitude = 0;  // pitch word low, roll word high, after the wind step
  std::uint8_t water_phase_handled = 0;
  PlayerSurfaceContactResult contact_result{};  // of the terrain phase
  friend constexpr bool operator==(const PlayerMotionOutcome&, const PlayerMotionOutcome&) = default;
};

// A validated plan of the player's active-pair commit for one person it
// touched; the carried values belong to that commit.
struct DescriptorContactPlan {
  std::uint32_t entity_id = 0;
  std::optional<SubAPropulsionRuntime> propulsion{};
  std::uint16_t heading_word = 0;
  std::uint64_t carried_u64 = 0;
  std::uint8_t carried_u8 = 0;
  std::uint32_t carried_first = 0;
  std::uint32_t carried_second = 0;
  std::uint16_t carried_u16 = 0;
};

struct DescriptorContactOutput {
  std::uint64_t carried_u64 = 0;
  std::uint8_t carried_u8 = 0;
  std::uint32_t entity_id = 0;
  std::uint32_t carried_first = 0;
  std::uint32_t carried_second = 0;
  std::uint32_t direction_multiplier_bits = 0;
  std::uint16_t carried_u16 = 0;
  std::uint16_t heading_word = 0;
  friend constexpr bool operator==(const DescriptorContactOutput&, const DescriptorContactOutput&) = default;
};

// The verdict of a person still matching its plan's snapshot.
inline constexpr std::uint32_t DESCRIPTOR_CONTACT_STILL_VALID = 9;

// The heading and drive a descriptor contact gives a person.
void apply_descriptor_contact_plan(Entity& entity, const DescriptorContactPlan& plan);
DescriptorContactOutput descriptor_contact_output(const DescriptorContactPlan& plan);

// Writes validated plans into the people they name, in plan order. `validate`
// (entity, plan) answers 9 while the person still matches the plan; any other
// verdict, a person gone or a plan without propulsion stops the program, since
// the caller validated them all just before.
template <class Validate>
std::vector<DescriptorContactOutput> commit_descriptor_contact_plans(std::span<Entity> entities,
                                                                     std::span<const DescriptorContactPlan> plans,
                                                                     Validate&& validate) {
  std::vector<DescriptorContactOutput> out;
  out.reserve(plans.size());
  for (const DescriptorContactPlan& plan : plans) {
    Entity* entity = nullptr;
    for (Entity& e : entities) {
      if (e.id == plan.entity_id) {
        entity = &e;
        break;
      }
    }
    if (entity == nullptr) qel_core::fatal_stop("validated descriptor-contact entity disappeared before commit");
    const std::uint32_t verdict = validate(static_cast<const Entity&>(*entity), plan);
    if (verdict != DESCRIPTOR_CONTACT_STILL_VALID) {
      qel_core::fatal_stop("prevalidated distinct descriptor-contact plan became stale " + std::to_string(verdict));
    }
    if (!plan.propulsion) qel_core::fatal_stop("authenticated ordinary type-9 topology proves Sub-A");
    apply_descriptor_contact_plan(*entity, plan);
    out.push_back(descriptor_contact_output(plan));
  }
  return out;
}

}  // namespace qel_game::entity
