#include "qel_game/families/common/native_ground_actor/frame_steps.hpp"

namespace qel_game::native_ground_actor::live {

GroundPrimaryResult NativeGroundFrameSteps::primary(GroundPrimaryStep, const GroundPrimaryCall&) {
  return std::unexpected(NativeGroundActorBlock::graph());
}

GroundTertiaryResult NativeGroundFrameSteps::infection_terrain(const GroundTertiaryCall&) {
  return std::unexpected(NativeGroundActorBlock::graph());
}

bool NativeGroundFrameSteps::carrying_variant(const entity::Entity&) { return false; }

CarryStepResult NativeGroundFrameSteps::carry_step(entity::EntityManager&, std::uint32_t, const CarryStepInput&,
                                                   world_fx::WorldFx&) {
  return std::unexpected(CaptureTaskBlock{CARRY_STEP_UNAVAILABLE, {}});
}

CaptureRootResult NativeGroundFrameSteps::capture_root(entity::EntityManager&, std::uint32_t, bool,
                                                       const CaptureRootContext&) {
  return std::unexpected(CaptureBlock{CAPTURE_ROOT_UNAVAILABLE, false});
}

NativeGroundFrameSteps& shipped_frame_steps() {
  static NativeGroundFrameSteps steps;
  return steps;
}

}  // namespace qel_game::native_ground_actor::live
