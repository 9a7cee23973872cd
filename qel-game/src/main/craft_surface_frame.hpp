#pragma once

// The player craft against the world after its steering: what the loop does
// with the surface result itself — the fuel drain with its warning, the hull
// warning, the forced return from VTOL when the fuel is out — and the line of
// the flight-controller trace for a frame whose VTOL flight step ran.

#include <cstdint>
#include <optional>
#include <span>

#include "qel_game/entity/player_motion.hpp"
#include "qel_game/gameplay_notifications.hpp"
#include "qel_game/main/craft_steering.hpp"
#include "qel_game/probe/vtol_trace.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::craft_surface_frame {

// Game ticks between two warnings of one kind.
inline constexpr std::uint32_t FUEL_WARNING_TICKS = 71;
inline constexpr std::uint32_t HULL_WARNING_TICKS = 61;
inline constexpr std::int32_t LOW_FUEL = 10000;
inline constexpr std::int32_t LOW_HULL = 5000;

// The ticks of the last warnings; none before the first.
struct CraftWarnings {
  std::optional<std::uint32_t> last_fuel_tick;
  std::optional<std::uint32_t> last_hull_tick;
};

// Drains the frame's fuel cost (a cost of 0 or less drains nothing; the fuel
// never goes below 0), then warns of low fuel in VTOL.
void drain_fuel(player::PlayerCraft& craft, std::int32_t fuel_cost, const craft_steering::SteeringOutcome& steering,
                CraftWarnings& warnings, std::uint32_t tick,
                gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx);

// Warns of a low hull (at most 5000 when the frame began) while the player
// took part in the frame and flies its own craft; true when it warned (the
// caller then lets the craft smoke).
bool warn_low_hull(std::int32_t hull_at_frame_start, const craft_steering::SteeringOutcome& steering, bool possessing,
                   CraftWarnings& warnings, std::uint32_t tick,
                   gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx);

// The forced return to Hover noted after the steering step, carried out after
// the terrain ripples.
void apply_vtol_fallback(const craft_steering::VtolFallback& fallback, player::PlayerCraft& craft,
                         gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                         std::uint32_t tick);

// The trace's view of this frame's VTOL flight step: the force stage as the
// motion step recorded it, the controls the steering took.
probe::VtolFlightStepTrace vtol_flight_step_trace(const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, std::int32_t hull, bool dying);

// The craft as the trace reads it after the frame.
class TracedCraft final : public probe::PlayerCraftFlight {
 public:
  TracedCraft(const probe::VtolFlightStepTrace* step, const entity::Entity& player) : step_(step), player_(player) {}
  const probe::VtolFlightStepTrace* flight_step_trace() const override { return step_; }
  std::array<float, 3> position() const override { return player_.position; }
  std::array<float, 3> velocity() const override { return player_.velocity; }

 private:
  const probe::VtolFlightStepTrace* step_;
  const entity::Entity& player_;
};

// Step 7 of the surface frame: with the trace open, a line for a frame whose
// VTOL flight step ran. An error ends the run.
std::expected<void, std::string> trace_vtol_frame(probe::VtolTrace& trace, const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, const entity::Entity& player,
                                                  std::int32_t hull, bool dying, const probe::VtolTraceFrame& frame);

}  // namespace qel_game::craft_surface_frame
