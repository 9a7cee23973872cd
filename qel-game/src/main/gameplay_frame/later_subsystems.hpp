#pragma once

// The gameplay step's passes whose owners live with the run rather than with
// the world's own passes: the hand-off shell, cargo and its beam, the
// megablast and the cheats' gifts, the targetter, the Main Base, its abort
// and its factories, the power-ups and the world-left cue's signals. The
// hives, the particles' traversal, the contacts, the self-damage cheat, the
// craft's weapon and mind control and its dying are the world's own passes
// and do not come through here.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/main/gameplay_frame/late_passes.hpp"
#include "qel_game/main/gameplay_frame/simulation_step.hpp"
#include "qel_game/main/level_end.hpp"
#include "qel_game/world_fx/static_damage.hpp"

namespace qel_game::gameplay_frame {

class LaterSubsystems {
 public:
  virtual ~LaterSubsystems() = default;

  // The level's static damage scheduler, whose burn programs hits and explosions start.
  virtual static_damage::StaticDamageScheduler& static_damage() = 0;

  // --- the first half ---
  virtual void update_hand_off_overlay(std::uint32_t frame_step_us) = 0;
  // The time trophy's sound, when its outcome asks for one: {sound, 16.16 rate}.
  virtual std::optional<std::pair<std::uint16_t, std::uint32_t>> advance_time_trophy(std::uint32_t frame_step_us) = 0;
  virtual CargoFrameReport player_cargo_frame(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // The player craft's services behind the cheats and the megablast.
  virtual void deploy_megablast() = 0;
  virtual void cheat_all_weapons() = 0;
  virtual void cheat_payload(std::uint32_t word) = 0;
  // The pause menu's "Complete this World": true when the terrain changed; the block reason otherwise.
  virtual std::expected<bool, std::string> cheat_complete_this_world() = 0;

  // --- the late passes ---
  virtual void update_targetter(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual HiveMouthPass live_hive_mouths(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual ProgressionRecord advance_base_factory_progression(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  // The world-left cue's sounds and end flags, as the actors' tick raised them.
  virtual level_end::WorldLeftCueInputs world_left_signals() = 0;
  virtual std::vector<BlockedChild> late_tail_materialisers(std::uint32_t frame_step_us, std::uint32_t tick) = 0;
  virtual std::variant<std::string, std::vector<MainBaseConversion>> main_base_conversions(std::uint32_t tick) = 0;
  virtual std::optional<std::pair<std::uint32_t, std::string>> main_base_materialiser_contacts(std::uint32_t tick) = 0;
  virtual std::vector<FactoryPairReport> factory_pair_arrivals(std::uint32_t tick) = 0;
  virtual PowerUpReport power_ups(std::uint32_t tick) = 0;
  // The Main Base's abort services, which the level-end checks' terminal steps reach.
  virtual level_end::MainBaseAbort& main_base_abort() = 0;
};

}  // namespace qel_game::gameplay_frame
