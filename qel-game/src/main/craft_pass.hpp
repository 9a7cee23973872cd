#pragma once

// The player craft's pass of a gameplay frame, run while the chase camera is
// on: the frame's controls become the craft's motion channels and its
// steering; the emitter angles of the weapons and the fan sound follow; then
// the craft meets the world (the surface frame), a craft out of fuel falls
// back from VTOL to Hover, and the chase camera follows the craft or the body
// the user possesses.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/presentation/chase_camera.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/craft/craft_steering.hpp"
#include "qel_game/main/craft_surface_frame.hpp"
#include "qel_game/main/player_loss.hpp"
#include "qel_game/presentation/player_fan_audio.hpp"
#include "qel_render/camera.hpp"

namespace qel_render::sound {
class SoundManager;
}

namespace qel_game::craft_pass {

// What the controller and mouse gave this frame, as the motion channels read it.
struct MotionInputRecord {
  bool controller_sampled = false;
  std::array<std::int16_t, 4> joystick{};  // the last sample's stick words
  std::uint32_t buttons = 0;
  std::int32_t mouse_x = 0;  // the frame's accumulators
  std::int32_t mouse_y = 0;
  bool mouse_button_1 = false;
  friend bool operator==(const MotionInputRecord&, const MotionInputRecord&) = default;
};

// The player craft's services besides the surface frame's.
class CraftPassServices : public craft_surface_frame::SurfaceFrameServices, public craft_steering::AbsoluteSteering {
 public:
  // The frame's motion channels from the held keys, the input record and the
  // flags word (sensitivity, absolute mode, joystick mode).
  virtual craft_steering::MotionChannels motion_channels_from_frame(const HeldKeys& held,
                                                                    const MotionInputRecord& input,
                                                                    std::uint32_t flags) = 0;
  // The wheel's weapon step, applied as an input edge.
  virtual void apply_wheel_edge(std::int32_t wheel) = 0;
  // The two emitter angle words of the craft's weapons; none: the weapon
  // computes them itself.
  virtual std::optional<std::uint32_t> player_emitter_angle_words(float pitch, float roll, float yaw,
                                                                  std::uint32_t emitter_word) const = 0;
  // The static objects' collision heights under the chase camera; none: objects add no height.
  virtual const chase_camera::ChaseCameraModelSource* chase_models() const = 0;
};

// The services as far as this game has them: the craft's own systems answer
// neutrally — no hover model, no cargo, no contact with static objects,
// neutral controls, nothing possessed, no effects of the static damage
// programs' nodes on the world — so that the craft flies its flight step,
// meets the sea and the world passes run (the static damage programs advance).
class NeutralCraftPassServices : public CraftPassServices {
 public:
  std::optional<craft_surface_frame::HoverModel> hover_model(std::uint16_t model_id) const override;
  std::expected<std::int32_t, std::string> attached_cargo_mass_state() override;
  void apply_hover_common_terrain_attitude(player::PlayerCraft& craft, entity::Entity& player, std::int32_t cargo_mass,
                                           std::uint32_t tick, std::uint32_t frame_step_us,
                                           std::uint16_t height_word) override;
  player_surface_contact::PlayerSurfaceContactFrame& surface_contacts(
      const std::optional<craft_surface_frame::HoverModel>& model, std::uint16_t half_height_word,
      std::uint16_t respawn_counter) override;
  bool commit_surface_contacts(entity::EntityManager& entities) override;
  craft_surface_frame::TerrainContactReport terrain_contact_report(
      const player_surface_contact::PlayerSurfaceContactResult& result) const override;
  craft_surface_frame::HardWaterCommit commit_player_hard_water_entry(
      const entity::PlayerHardWaterEntryPlan& entry) override;
  std::optional<world_fx::PlayerSurfaceProbe> surface_effect_probe(
      const entity::PlayerSurfaceEffectRequest& effect) const override;
  hover::HoverBasis retail_body_basis_q31(float pitch, float roll, float yaw) const override;
  bool passive_player_smokes(std::int32_t hull_at_frame_start) override;
  void advance_possession(const craft_surface_frame::PossessionAdvance& advance) override;
  craft_surface_frame::StaticContact resolve_player_static_contact(const entity::Entity& player,
                                                                   const hover::HoverBasis& body,
                                                                   const craft_surface_frame::HoverModel& model,
                                                                   std::uint32_t tick) override;
  std::optional<std::string> begin_player_dying(std::uint32_t tick) override;
  void apply_immediate_static_damage_outcome(const static_damage::StaticDamageOutcome& outcome) override;
  void apply_static_damage_actions(const static_damage::StaticNodeBatch& batch, std::uint64_t listener_position_raw,
                                   std::uint8_t& full_frame_sprite_step) override;
  terrain_ripple::PlayingWorldRadial& playing_world_radial() override;
  std::pair<std::int32_t, std::int32_t> absolute_steering(const craft_steering::MotionChannels& channels,
                                                          std::uint16_t yaw_word, std::uint16_t pitch_word,
                                                          bool vtol) const override;
  craft_steering::MotionChannels motion_channels_from_frame(const HeldKeys& held, const MotionInputRecord& input,
                                                            std::uint32_t flags) override;
  void apply_wheel_edge(std::int32_t wheel) override;
  std::optional<std::uint32_t> player_emitter_angle_words(float pitch, float roll, float yaw,
                                                          std::uint32_t emitter_word) const override;
  const chase_camera::ChaseCameraModelSource* chase_models() const override;

 private:
  class Contacts final : public player_surface_contact::PlayerSurfaceContactFrame {
   public:
    player_surface_contact::PlayerSurfaceContactResult dispatch(
        entity::EntityManager& manager, player_surface_contact::ContactPhase phase,
        const player_surface_contact::WaterEntryPoint& entry) override;
  };
  class NoRadial final : public terrain_ripple::PlayingWorldRadial {
   public:
    void apply_playing_world_radial(const terrain_ripple::RadialDamageWorld& world, std::uint64_t position,
                                    const radial_damage::RadialDamageTemplate& radial) override;
  };
  Contacts contacts_;
  NoRadial radial_;
};

// The run's settings the craft's controls follow.
struct CraftSettings {
  float sensitivity = 0.0f;  // 0 to 1
  std::uint8_t absolute_mode = 0;
  std::uint8_t joystick_mode = 0;
  std::uint8_t self_righting = 0;
};

// What the pass keeps from frame to frame.
struct CraftPassState {
  craft_surface_frame::SurfaceFrameState surface;
  player_fan_audio::PlayerFanAudio fan;
  // The craft's raw position the chase camera last followed; none in a new level.
  std::optional<std::uint64_t> camera_target_raw;
  // This frame's products, read by the craft drawing, the primary weapon and the HUD.
  craft_steering::MotionChannels channels;
  craft_steering::SteeringOutcome steering;
  std::optional<std::uint32_t> emitter_angle_words;  // none: the weapon computes them itself
  std::uint8_t sensitivity = 0;
};

struct CraftPassWorld {
  craft_surface_frame::SurfaceFrameWorld surface;
  qel_render::camera::Camera& camera;
  player_loss::PossessionCamera& possession_camera;
  craft_surface_frame::PossessionState& possession;
  // The run's chase camera and its reset request (set when the world-start glide ends).
  chase_camera::ChaseCameraState& chase;
  bool& camera_reset_request;
  qel_render::sound::SoundManager* sound = nullptr;  // none: the fan stays silent
};

struct CraftPassInputs {
  std::uint32_t tick = 0;
  std::uint32_t frame_step_us = 0;
  const HeldKeys* held_keys = nullptr;  // the frame's
  MotionInputRecord input{};
  std::int32_t wheel = 0;
  // Settings.
  float sensitivity = 0.0f;  // 0 to 1
  std::uint8_t absolute_mode = 0;
  std::uint8_t joystick_mode = 0;
  std::uint8_t self_righting = 0;
  std::uint8_t active_camera = 0;  // the chase camera's distance, 0 to 10
  bool world_audio_muted = false;
  // The loop's state.
  std::uint8_t megablast_byte = 0;
  std::uint16_t respawn_counter = 0;
  std::uint16_t default_player_model = 0;
  std::optional<std::array<std::int16_t, 2>> look_stick{};  // the controller's, when its snapshot counts
  probe::VtolTrace* trace = nullptr;
  std::optional<std::uint32_t> level{};  // for the trace
};

struct CraftPassOutcome {
  craft_steering::SteeringCode code = craft_steering::NoPlayerEntity;
  craft_surface_frame::SurfaceFrameOutcome surface;  // its `end` ends the gameplay step
};

// The chase camera's eye as the static damage programs hear from it: raw x,
// y and z in bits 0-15, 16-31 and 32-47.
std::uint64_t eye_position_raw(const chase_camera::ChaseCameraState& chase);

// Pass 25 of the gameplay step, with the chase camera on.
CraftPassOutcome run_player_craft_pass(CraftPassState& state, CraftPassWorld& world, const CraftPassInputs& in,
                                       CraftPassServices& services);

}  // namespace qel_game::craft_pass
