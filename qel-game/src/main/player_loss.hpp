#pragma once

// Who the user controls: the mind-control lock and the take-over of a locked
// body, the check that a possessed body still exists, and the respawn timer
// that after the craft's death ends a single-player level or brings the
// player back into a network arena.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/hover.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/main/player_camera_setup.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::player_loss {

// The loop's flags that the loss changes.
struct PlayerPresence {
  bool chase_camera = true;
  bool player_present = false;
  bool leave_request = false;  // the next frame's interruption check leaves the level
};

// --- respawn timer ---------------------------------------------------------------

struct RespawnTimer {
  std::uint32_t elapsed_ms = 0;
  std::uint16_t counter = 0;  // frame step / 40 a frame, saturating
  bool active = false;

  void start() { *this = {.active = true}; }
  // One frame; true on the frame that ends the timer (elapsed above 3000 ms).
  bool advance(std::uint32_t frame_step_us);
};

inline constexpr std::uint32_t RESPAWN_MS = 3000;

// Single-player loss: the craft and what it carries leave the store, the
// level is left on the next frame and this frame's step ends at once.
void lose_player(entity::EntityManager& entities, PlayerPresence& presence);

enum class RespawnPassOutcome : std::uint8_t {
  Idle,        // no timer runs
  Running,     // the timer runs on
  PlayerLost,  // single player: the step ends now, nothing more runs or is drawn this frame
  ReEntered,   // network play: the player was brought back
};

// Pass 21: advances the timer; when it ends, the single player is lost, or
// `re_enter` brings a network player back.
template <class ReEnter>
RespawnPassOutcome advance_respawn_pass(RespawnTimer& timer, std::uint32_t frame_step_us, bool network_play,
                                        entity::EntityManager& entities, PlayerPresence& presence, ReEnter&& re_enter) {
  if (!timer.active) return RespawnPassOutcome::Idle;
  if (!timer.advance(frame_step_us)) return RespawnPassOutcome::Running;
  if (!network_play) {
    lose_player(entities, presence);
    return RespawnPassOutcome::PlayerLost;
  }
  re_enter();
  return RespawnPassOutcome::ReEntered;
}

// What a network re-entry needs of the world.
class NetworkReEntryWorld {
 public:
  virtual ~NetworkReEntryWorld() = default;
  virtual void remove_player() = 0;
  // The player type's craft parameters, maximum hull and 16-bit parameter;
  // none without the type (the re-entry then builds the fallback craft).
  virtual std::optional<PlayerStatusTypePart> player_type() const = 0;
  // Places the craft at the arrival (the stored one when given, else the
  // arena's) and builds its propulsion; the propulsion's error text, if any.
  // False when no valid arrival was found.
  virtual bool place_player(std::optional<std::uint64_t> stored_arrival,
                            std::optional<std::string>& propulsion_error) = 0;
  virtual void set_player_health(std::int32_t hull) = 0;
  virtual void raise_cargo_capacity_to(std::uint32_t n) = 0;
  virtual void reset_targetter() = 0;
  virtual bool player_in_store() const = 0;
};

struct MegablastState {
  std::uint8_t flag = 1;
  std::uint32_t count = 0;
  friend bool operator==(const MegablastState&, const MegablastState&) = default;
};

// The re-entry of the player into the network arena, after the timer ends.
void re_enter_network_arena(NetworkReEntryWorld& world, std::optional<std::uint64_t> stored_arrival,
                            PlayerStatusRecord& status, RespawnTimer& timer,
                            weapon_inventory::WeaponInventory& inventory, player::PlayerCraft& craft,
                            MegablastState& megablast, PlayerPresence& presence);

// --- mind-control lock -----------------------------------------------------------

struct Possession {
  std::uint32_t body_id = 0;
  friend bool operator==(const Possession&, const Possession&) = default;
};

// The lock and take-over services of the player craft.
class MindControlServices {
 public:
  virtual ~MindControlServices() = default;
  // Advances the lock over the store's candidates; the block's text on an
  // error, else the target to take over (if any).
  virtual std::variant<std::string, std::optional<std::uint32_t>> advance(possession_ray::MindControlLock& lock,
                                                                          const hover::HoverBasis& basis,
                                                                          std::uint32_t frame_step_us) = 0;
  // The new possession, or why the take-over is held.
  virtual std::variant<Possession, std::string> take_over(std::uint32_t player_id, std::uint32_t target_id) = 0;
  virtual bool craft_in_store() const = 0;
};

struct PossessionCamera {
  bool set = false;
  std::uint32_t body_id = 0;
};

struct MindControlPass {
  possession_ray::OwnedMindControlLock ray;  // the player's, the one the ray's shots arm
  bool takeover_held_reported = false;  // for the whole run
};

// Pass 14: only with the chase camera, a present live player, no possession
// and no network game (the caller checks those).
void advance_mind_control_lock(MindControlPass& pass, std::uint32_t player_id, const hover::HoverBasis& basis,
                               std::uint32_t frame_step_us, MindControlServices& services,
                               std::optional<Possession>& possession, PossessionCamera& camera,
                               bool& possession_release_request);

// Pass 20: whether the possessed body is gone in a way that loses the player
// (single player only).
bool possessed_body_lost(bool body_live_in_store, bool network_play);

}  // namespace qel_game::player_loss
