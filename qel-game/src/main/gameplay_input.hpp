#pragma once

// The input passes of the gameplay step: the frame's window events and pad
// actions become held keys and buttons, the player's key edges, the vehicle
// and camera toggles, mouse and wheel sums, the fire-held state, megablast
// deployments and the cheat actions, which are then carried out.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "qel_game/craft/cheat_entry.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/diagnostics/run_hooks.hpp"
#include "qel_render/camera.hpp"
#include "qel_render/window.hpp"

namespace qel_game::gameplay_input {

// What the input passes keep from frame to frame.
struct GameplayInputState {
  HeldKeys held_keys;
  std::unordered_set<std::uint8_t> held_buttons;
  bool chase_camera = true;
  bool possession_release_request = false;
  bool fire_held_last_frame = false;
  std::uint32_t cheat_flags = 0;  // bit n: cheat n is on
  cheats::CheatCodeEntry cheat_entry;
};

// What one frame's events gave.
struct GameplayInputFrame {
  bool quit = false;
  std::int32_t mouse_x = 0;
  std::int32_t mouse_y = 0;
  std::int32_t wheel = 0;
  std::uint32_t megablast_deploys = 0;
  std::vector<cheats::ChordItem> cheat_actions;
  bool fire_held = false;
};

// Where the craft and world stand for the input passes.
struct GameplayInputContext {
  bool player_present = false;
  bool dead = false;
  bool possessing = false;
  bool network_play = false;
  bool controller_fire = false;             // the controller was sampled this frame with its fire bit set
  const HeldKeys* pad_held_keys = nullptr;  // the keys the pad bindings hold
};

// The player-craft, damage and sound services the passes reach.
class GameplayInputServices {
 public:
  virtual ~GameplayInputServices() = default;
  virtual GameplayKeyTransition key_transition(HeldKeys& held, std::uint32_t key, bool pressed) = 0;
  virtual void apply_input_edges(const GameplayKeyTransition& edges, bool player_present, bool dead) = 0;
  virtual void vehicle_mode_toggle() = 0;
  // The player craft is in the store (and its id is set).
  virtual bool craft_in_store() const = 0;
  virtual bool player_id_set() const = 0;
  virtual bool craft_dead() const = 0;
  virtual void deploy_megablast() = 0;
  // The refusal's description when the damage service refuses.
  virtual std::optional<std::string> self_damage() = 0;
  virtual void all_weapons() = 0;
  // One power-up payload: amount × 256 + selector.
  virtual void apply_cheat_payload(std::uint32_t word) = 0;
  virtual std::int32_t hull() const = 0;
  virtual std::int32_t fuel() const = 0;
  virtual void play_global_sound(std::uint16_t sound) = 0;
};

// The first loop: the window events in the order delivered; then the pad
// actions. `targetter` is the overlay setting that bit 16 flips; `camera`
// turns with the mouse while the free-fly camera is on.
// Lets go of every held key and mouse button (a focus loss, a world left).
void release_held_input(GameplayInputState& state);

GameplayInputFrame walk_gameplay_input(GameplayInputState& state, std::span<const WindowInput> events,
                                       std::span<const PadAction> pad_actions, const GameplayInputContext& context,
                                       bool& targetter, qel_render::camera::Camera& camera,
                                       GameplayInputServices& services);

// End of the first pass: the fire-held state (with Ctrl on the frame fire is
// pressed asking for one more megablast) and the megablasts deployed.
void apply_fire_and_megablast(GameplayInputState& state, GameplayInputFrame& frame, const GameplayInputContext& context,
                              GameplayInputServices& services);

// The cheat actions of the frame, in the order they came.
void apply_cheat_actions(GameplayInputState& state, std::span<const cheats::ChordItem> actions,
                         const GameplayInputContext& context, GameplayInputServices& services);

// The wheel's weapon step: 1 for a positive sum, 0 for a negative, none for 0.
GameplayKeyTransition wheel_transition(std::int32_t wheel);

namespace sound {
inline constexpr std::uint16_t CHEAT_ON = 87;
inline constexpr std::uint16_t CHEAT_WEAPONS = 3;
}  // namespace sound

}  // namespace qel_game::gameplay_input
