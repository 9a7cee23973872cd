#pragma once

// Stopping play in the run: the checks before each gameplay step, and the
// `Paused` state's frame (the shared menu frame over the frozen world's
// backdrop, and its way back into play).

#include <optional>

#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/pause_menus.hpp"
#include "qel_game/menu.hpp"
#include "qel_game/paused_gameplay.hpp"

namespace qel_game {

struct RunContext;

// What the gameplay frame's drawing keeps, borrowed to draw the frozen world again.
struct PausedDrawing {
  model_color::ModelMaterialCache& materials;
  qel_render::TerrainLightWindow& light_window;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  const paused_gameplay::GameplayOverlayFrame& overlay;
};

// The campaign-map checkpoint the save screen writes: present while the
// campaign map holds one.
class CampaignCheckpointSource {
 public:
  virtual ~CampaignCheckpointSource() = default;
  virtual const std::optional<checkpoint_save::CampaignMapCheckpoint>& checkpoint() const = 0;
  virtual void forget() = 0;
};

// A run without a campaign map never holds a checkpoint.
class NoCampaignCheckpoint final : public CampaignCheckpointSource {
 public:
  const std::optional<checkpoint_save::CampaignMapCheckpoint>& checkpoint() const override { return none_; }
  void forget() override {}

 private:
  std::optional<checkpoint_save::CampaignMapCheckpoint> none_;
};

class PausedFrame {
 public:
  PausedFrame(RunContext& run, gameplay_frame::GameplayFrameMemory& gameplay, PausedDrawing drawing)
      : run_(run), gameplay_(gameplay), drawing_(drawing) {}

  // Before the gameplay step of a `Playing` frame.
  pause_menus::PlayingCheck playing_checks(const LoopValues& values, const FrameInput& input);

  // One `Paused` frame.
  FrameEnd frame(LoopValues& values, const FrameInput& input);

  void use_campaign_checkpoint(CampaignCheckpointSource& source) { checkpoint_ = &source; }
  pause_menus::PauseMemory& memory() { return memory_; }

 private:
  friend class RunPauseServices;
  friend class PausedHost;

  // The frozen world drawn again and read back as the menu's backdrop.
  void capture_backdrop();
  // Drops what only a paused game keeps.
  void leave_paused();

  RunContext& run_;
  gameplay_frame::GameplayFrameMemory& gameplay_;
  PausedDrawing drawing_;
  NoCampaignCheckpoint no_checkpoint_;
  CampaignCheckpointSource* checkpoint_ = &no_checkpoint_;
  pause_menus::PauseMemory memory_;
  std::optional<paused_gameplay::PausedGameplayScene> scene_;
  std::optional<menu::Image> backdrop_;
  std::uint32_t frozen_tick_ = 0;
  std::uint32_t frozen_step_us_ = 0;
};

}  // namespace qel_game
