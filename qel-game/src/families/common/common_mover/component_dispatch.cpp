/*
 * Fills three fixed slots from an actor's component set and finds the next filled one, so a caller
 * can step through them in order.
 */
#include "qel_game/families/common/common_mover/component_dispatch.hpp"

namespace qel_game::common_mover::component_dispatch {

CommonMoverDispatchList dispatch_list(const CommonMoverComponentTopology& t, bool restricted_dispatch) {
  using Phase = CommonMoverDispatchPhase;
  CommonMoverDispatchList list = {Phase::None, Phase::None, Phase::None};
  if (restricted_dispatch) {
    list[0] = t.sub_f ? Phase::SubF : t.sub_g ? Phase::SubG : Phase::None;
    return list;
  }
  list[0] = t.sub_f ? Phase::SubF : t.sub_h ? Phase::SubH : t.sub_i ? Phase::SubI : t.sub_g ? Phase::SubG : Phase::None;
  // K and L keep their own slots even when earlier ones are empty: K alone gives None, SubK, None.
  if (t.sub_k) list[1] = Phase::SubK;
  if (t.sub_l) list[2] = Phase::SubL;
  return list;
}

std::optional<std::size_t> next_dispatch_slot(const CommonMoverDispatchList& list, std::size_t from) {
  // A `from` of 3 or more finds nothing.
  for (std::size_t i = from; i < list.size(); ++i) {
    if (list[i] != CommonMoverDispatchPhase::None) return i;
  }
  return std::nullopt;
}

}  // namespace qel_game::common_mover::component_dispatch
