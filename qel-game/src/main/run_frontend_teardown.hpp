#pragma once

// The return to the front end over the run's own parts. The gameplay frame
// forgets its own held keys and cheats as the game leaves it. The static
// damage programs belong to the world families' services, which admit none
// yet, and the run builds no closing scene yet: neither has anything to tear
// down.

#include "qel_game/main/frame_clock.hpp"
#include "qel_game/main/frontend_frame.hpp"
#include "qel_game/main/frontend_return.hpp"

namespace qel_game {

struct RunContext;

// The player's records carried from world to world go back to a new game's.
void reset_carried_player_records(RunContext& run);

class RunFrontendTeardown final : public FrontendTeardown {
 public:
  RunFrontendTeardown(RunContext& run, FrontendFrame& frontend, FrameClock& clock)
      : run_(run), frontend_(frontend), clock_(clock) {}

  void drop_overlay_shell() override;
  bool close_network_game() override;
  void drop_card_shell() override;
  std::optional<FrontendCameraEye> take_closing_scene_eye() override;
  std::optional<FrontendCameraEye> end_world_start_glide() override;
  void set_frontend_eye(const FrontendCameraEye& eye) override;
  void stop_sounds() override;
  void drop_world() override;
  void clear_scheduler() override;
  void clear_level_effects() override;
  void renew_static_damage_scheduler() override {}
  void release_held_input() override;
  void reset_carried_player_records() override;
  void drop_session_choices() override;
  void unload_level_and_music() override;
  void create_frontend_shell() override;
  void advance_world_random(std::uint32_t steps) override;
  void hand_over_card() override;
  void enter_menu() override;
  void reset_frontend_timing() override;

 private:
  RunContext& run_;
  FrontendFrame& frontend_;
  FrameClock& clock_;
  std::optional<game_state::MenuShell> shell_;
};

}  // namespace qel_game
