#pragma once

// Stopping play in the run: the checks before each gameplay step, and the
// `Paused` state's frame (the shared menu frame over the frozen world's
// backdrop, and its way back into play).

#include <optional>

#include "qel_game/main/campaign_map_frame.hpp"
#include "qel_game/main/checkpoint_save.hpp"
#include "qel_game/main/frame_loop.hpp"
#include "qel_game/main/gameplay_frame/frame_memory.hpp"
#include "qel_game/main/pause_menus.hpp"
#include "qel_game/presentation/menu.hpp"
#include "qel_game/presentation/paused_gameplay.hpp"

namespace qel_game {

struct RunContext;

// What the gameplay frame's drawing keeps, borrowed to draw the frozen world again.
struct PausedDrawing {
  model_color::ModelMaterialCache& materials;
  qel_render::TerrainLightWindow& light_window;
  model_tree::ModelTreeSubmissionBuffer& buffer;
  paused_gameplay::GameplayOverlayFrame& overlay;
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

// The campaign map's pending checkpoint: the one its save screen was opened for.
class PendingMapCheckpoint final : public CampaignCheckpointSource {
 public:
  explicit PendingMapCheckpoint(campaign_map_frame::CampaignMapMemory& map) : map_(map) {}
  const std::optional<checkpoint_save::CampaignMapCheckpoint>& checkpoint() const override {
    return map_.pending_checkpoint;
  }
  void forget() override { map_.pending_checkpoint.reset(); }

 private:
  campaign_map_frame::CampaignMapMemory& map_;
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
  // The campaign map's save menu under the save screen: ticked, and drawn as
  // the backdrop. None while the map shows no save menu; else whether the
  // paused frame goes on.
  std::optional<pause_menus::PausedEnd> campaign_save_menu(LoopValues& values, std::uint32_t step, bool& draw_menu);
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
