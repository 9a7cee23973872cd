#pragma once

// The player craft against the world after its steering: its attitude over
// the terrain, its flight step with the surface contacts and their commit,
// the hard water entry, bursts and surface effects, the fuel drain with its
// warning, possession, the hull warning and smoke, the static contact with
// the terrain objects and their pads, the player's dying, and then the static
// damage programs, the radar's sea refresh and the terrain ripples. Every pass
// belongs to another part of the game; this module fixes their order, their
// conditions and what the loop does with their results.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qel_game/population/player_motion.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/craft/craft_steering.hpp"
#include "qel_game/main/player_loss.hpp"
#include "qel_game/diagnostics/probe/vtol_trace.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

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

// --- the frame's passes ----------------------------------------------------------

// The height and contact words of the craft's hover model.
struct HoverModel {
  std::uint16_t height_word = 0;
  std::uint16_t contact_word = 0;
  friend bool operator==(const HoverModel&, const HoverModel&) = default;
};

// The entity words the resting and static-contact gates test, as the store
// keeps them.
struct ContactGateWords {
  std::uint32_t status = 0;        // the state word's values
  std::uint32_t status_known = 0;  // which of its bits are known
  std::uint8_t contact_byte = 0;   // bit 0: nothing may re-seat the body
  std::uint32_t contact_counter = 0;
  friend bool operator==(const ContactGateWords&, const ContactGateWords&) = default;
};
ContactGateWords contact_gate_words(const entity::Entity& player);

// Whether the craft rests on its hover model: the model is passed on to the
// surface contacts only then.
bool craft_resting(const std::optional<HoverModel>& model, const ContactGateWords& words);
// Whether the static contact may run this frame; taken from the entity as the
// steering left it, before the flight step changes it.
bool static_contact_gate(const std::optional<HoverModel>& model, const ContactGateWords& words);

// What the terrain phase of the surface contacts reported, for the verbose
// lines: kinds 7 to 10 are quiet, 8 carries an error.
struct TerrainContactReport {
  std::uint8_t kind = 7;
  std::int32_t impact = 0;
  std::int32_t damage = 0;
  std::string error{};
};

struct HardWaterCommit {
  enum Code : std::uint8_t { Ring = 0, Stopped = 4 };  // 1 to 3: no ring is made
  std::uint8_t code = 1;
  std::optional<entity::type60_exploding_ring_live::Type60ExplodingRingTaskLease> ring{};  // with Ring
  std::string block{};                                                                     // with Stopped
};

// A resolved static contact of the craft with a terrain object.
struct StaticContact {
  enum Code : std::uint8_t { NoContact = 4, Error = 5, NotRun = 6 };  // 0 to 3: a contact
  enum Pad : std::uint8_t { NoPad = 0, FuelPad = 2, FuelFull = 3, RepairPad = 4, RepairRefused = 5, ShieldPad = 6 };
  std::uint8_t code = NotRun;
  std::string error{};  // with Error
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
  std::int32_t impact = 0;
  std::int32_t damage = 0;
  std::uint32_t static_kind = 0;
  std::uint8_t flags = 0;  // bit 3: burn flag 1; bit 4: burn flag 0x100
  std::uint8_t pad = NoPad;
  std::int32_t before = 0;
  std::int32_t after = 0;
  std::uint16_t cell_key = 0;  // z cell in the high byte, x cell in the low
  bool contact() const { return code < NoContact; }
};

// The burn a static contact leaves for the late passes.
struct PendingStaticBurn {
  bool active = false;
  std::uint32_t tick = 0;
  std::uint16_t cell_key = 0;
  std::uint16_t flags = 0;
  std::uint8_t value = 0;
  friend bool operator==(const PendingStaticBurn&, const PendingStaticBurn&) = default;
};

// A static damage hit of the craft's contact: the object it struck and the
// contact's damage.
struct StaticDamageHit {
  static_damage::StaticDamageTarget target;
  std::int32_t damage = 0;
  friend bool operator==(const StaticDamageHit&, const StaticDamageHit&) = default;
};

// What the possession advance receives of the loop.
struct PossessionAdvance {
  const craft_steering::MotionChannels& channels;
  bool craft_alive = false;
  bool release_request = false;
  std::uint32_t tick = 0;
};

// The services of the player craft, cargo, contact, damage and possession
// systems that this frame calls.
class SurfaceFrameServices {
 public:
  virtual ~SurfaceFrameServices() = default;
  // The craft model's words; none without the model.
  virtual std::optional<HoverModel> hover_model(std::uint16_t model_id) const = 0;
  // The player's attached cargo mass.
  virtual std::expected<std::int32_t, std::string> attached_cargo_mass_state() = 0;
  virtual void apply_hover_common_terrain_attitude(player::PlayerCraft& craft, entity::Entity& player,
                                                   std::int32_t cargo_mass, std::uint32_t tick,
                                                   std::uint32_t frame_step_us, std::uint16_t height_word) = 0;
  // The craft's surface contacts for this frame's flight step, built from
  // the loop's state; `model` only when the craft rests.
  virtual player_surface_contact::PlayerSurfaceContactFrame& surface_contacts(const std::optional<HoverModel>& model,
                                                                              std::uint16_t half_height_word,
                                                                              std::uint16_t respawn_counter) = 0;
  // False when the contact runtime lost its controlled allocation.
  virtual bool commit_surface_contacts(entity::EntityManager& entities) = 0;
  virtual TerrainContactReport terrain_contact_report(
      const player_surface_contact::PlayerSurfaceContactResult& result) const = 0;
  virtual HardWaterCommit commit_player_hard_water_entry(const entity::PlayerHardWaterEntryPlan& entry) = 0;
  // The surface effect as the world effects emit it; none: no effect.
  virtual std::optional<world_fx::PlayerSurfaceProbe> surface_effect_probe(
      const entity::PlayerSurfaceEffectRequest& effect) const = 0;
  virtual hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float yaw) const = 0;
  virtual bool passive_player_smokes(std::int32_t hull_at_frame_start) = 0;
  virtual void advance_possession(const PossessionAdvance& advance) = 0;
  virtual StaticContact resolve_player_static_contact(const entity::Entity& player, const hover::HoverBasis& body,
                                                      const HoverModel& model, std::uint32_t tick) = 0;
  // The block's text when the dying was refused.
  virtual std::optional<std::string> begin_player_dying(std::uint32_t tick) = 0;
  // What the craft's static damage hit asks of the world beyond the burn
  // programs (an immediate burn, the kind-10 transition).
  virtual void apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome& outcome) = 0;
  // One node batch of the frame's static damage programs carried out; the
  // batch may raise the full-frame sprite step.
  virtual void apply_static_damage_actions(const static_damage::StaticNodeBatch& batch,
                                           std::uint64_t listener_position_raw,
                                           std::uint8_t& full_frame_sprite_step) = 0;
  virtual terrain_ripple::PlayingWorldRadial& playing_world_radial() = 0;
};

// The loop's state of the passes that lasts from frame to frame.
struct SurfaceFrameState {
  CraftWarnings warnings;
  bool static_contact_error_reported = false;  // once per level
  PendingStaticBurn pending_burn;              // until a late pass takes it
  std::optional<StaticDamageHit> pending_hit;  // this frame's
};

struct SurfaceFrameWorld {
  entity::EntityManager& entities;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  gameplay_notifications::GameplayNotifications& notifications;
  static_damage::StaticDamageScheduler& static_damage;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  PlayerStatusRecord& status;
  player::PlayerCraft& craft;
};

// The possession state as this frame sees it.
struct PossessionState {
  bool possessing = false;
  bool transfer_in_use = false;
  bool ray_active = false;
  bool release_request = false;  // cleared once the advance took it
};

struct SurfaceFrameInputs {
  std::uint32_t tick = 0;
  std::uint32_t frame_step_us = 0;
  craft_steering::SteeringOutcome steering{};
  craft_steering::MotionChannels channels{};
  std::uint16_t model_id = 0;
  bool static_contact_gate = false;  // taken after the steering step
  std::int32_t hull_at_frame_start = 0;
  std::uint8_t megablast_byte = 0;
  std::uint16_t respawn_counter = 0;
  std::uint64_t listener_position_raw = 0;  // the chase camera's eye, for the static damage sounds
  // The flight-controller trace, when it is open.
  probe::VtolTrace* trace = nullptr;
  probe::VtolTraceFrame trace_frame{};
};

struct SurfaceFrameOutcome {
  enum class End : std::uint8_t { No, CargoError, TraceError };
  End end = End::No;  // anything but No ends the gameplay step (a trace error, the run)
  std::string error{};
  std::uint8_t full_frame_sprite_step = 0;  // set to 1 by a pass that wants the full-frame sprite
  bool invalidate_terrain_cache = false;    // the renderer's terrain cache is to be thrown away
};

// The surface frame's passes from the hover model to the terrain ripples, in
// order. The forced return from VTOL and the chase camera follow in the caller.
SurfaceFrameOutcome run_surface_frame(SurfaceFrameState& state, SurfaceFrameWorld& world, const SurfaceFrameInputs& in,
                                      PossessionState& possession, SurfaceFrameServices& services);

// The frame's advance of the static damage programs: every node batch's
// actions are applied to the world, batch by batch.
void advance_static_damage(static_damage::StaticDamageScheduler& programs, const resource_cache::ResourceCache& cache,
                           SurfaceFrameServices& services, std::uint32_t frame_step_us,
                           std::uint64_t listener_position_raw, std::uint8_t& full_frame_sprite_step);

// The late part the closing scene's camera runs too: the static damage
// programs, the radar's sea refresh, the terrain ripples and the terrain
// cache request.
void run_world_change_passes(SurfaceFrameState& state, SurfaceFrameWorld& world, std::uint32_t frame_step_us,
                             std::uint64_t listener_position_raw, SurfaceFrameServices& services,
                             SurfaceFrameOutcome& outcome);

}  // namespace qel_game::craft_surface_frame
