#pragma once

// The campaign map and its save screen over the run: the world's audio, the
// menu sounds, the checkpoint of the live world and the map's pictures.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/main/campaign_map_checkpoint.hpp"
#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/run_setup.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/model_tree/model_color.hpp"

namespace qel_game {

class RunCampaignMap final : public campaign_map_frame::CampaignMapServices,
                             public campaign_map_checkpoint::SaveScreenServices {
 public:
  RunCampaignMap(RunContext& run, gameplay_frame::GameplayFrameMemory& gameplay,
                 model_color::ModelMaterialCache& materials);

  // The map.
  void suspend_world_audio() override;
  void release_held_input() override;
  void play_global_sound(std::uint64_t sound) override { sound_.play_global_sound(sound); }
  game_state::MenuSoundRuntime& menu_sound() override { return sound_; }
  bool open_save_screen(GameState& state, LoopValues& values) override;
  void draw_map(const campaign_map::CampaignMapOrvan* orvan, std::uint32_t results_phase, bool save_menu_open,
                std::uint32_t tick) override;

  // The save screen.
  std::expected<checkpoint_save::CampaignMapCheckpoint, std::string> checkpoint() override;
  game_state::MenuShell new_save_screen_shell(std::uint8_t cheat_mask) override;
  std::optional<qel_render::CapturedFrame> draw_frozen_map(const campaign_map::CampaignMapOrvan* orvan,
                                                           std::uint32_t tick) override;

 private:
  // Orvan's card of the map's shell, when it shows one.
  void draw_orvan(const campaign_map::CampaignMapOrvan* orvan, std::uint32_t tick);

  RunContext& run_;
  gameplay_frame::GameplayFrameMemory& gameplay_;
  model_color::ModelMaterialCache& materials_;
  GlobalSoundRuntime sound_;
};

}  // namespace qel_game
