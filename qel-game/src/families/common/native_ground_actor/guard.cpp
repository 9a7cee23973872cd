/*
 * Translates each way a native guard acquisition can fail into the block that the actor's frame
 * reports.
 */
#include "qel_game/families/common/native_ground_actor/guard.hpp"

namespace qel_game::native_ground_actor::guard {

NativeGroundActorBlock guard_acquisition_block(const guard_location_owner::native::NativeGuardAcquisitionError& error) {
  using K = guard_location_owner::native::NativeGuardAcquisitionError::Kind;
  switch (error.kind) {
    case K::ActorMissing:
    case K::TaskMissing:
      return NativeGroundActorBlock::graph();
    case K::CommonAxisUnresolved:
      return NativeGroundActorBlock::runtime("Guard search axis");
    case K::Selection:
      return NativeGroundActorBlock::runtime("Guard candidate state");
    // `acquire` reports this same text when an acquired candidate leaves no valid pursuit graph.
    case K::HandoffContext:
    case K::HandoffPublication:
      return NativeGroundActorBlock::runtime("ADE0 task publication");
  }
  // Reached only by a value outside the enumerators.
  return NativeGroundActorBlock::graph();
}

}  // namespace qel_game::native_ground_actor::guard
