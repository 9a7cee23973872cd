#include "qel_game/families/common/native_ground_actor/mover.hpp"

#include <type_traits>

namespace qel_game::native_ground_actor::mover {

NativeGroundActorBlock map_mover_error(const NativeGroundAllocationOrigin& origin, const NativeGroundMoverError& error) {
  return std::visit(
      [&](const auto& e) -> NativeGroundActorBlock {
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, mover_error::SubDFirstQuery>) {
          return {ground_block::SubDFirstQuery{origin, e.seed}};
        } else {
          return {e};
        }
      },
      error.value);
}

}  // namespace qel_game::native_ground_actor::mover
