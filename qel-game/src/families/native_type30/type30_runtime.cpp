/*
 * Builds a new actor's runtime, entering the birthplace as both target and anchor and leaving the
 * birth-record fields at zero.
 */
#include "qel_game/families/native_type30/type30_runtime.hpp"

namespace qel_game::native_type30 {

Type30Runtime Type30Runtime::at_birth(const wander_near_location::RawPositionWords& home) {
  Type30Runtime r;
  r.sub_d_owner.cache.origin.kind = common_mover::sub_d::GenericSubDClassifierOrigin::Kind::NativeFirstQueryReset;
  r.target.target_position_raw = home;
  r.anchor_position_raw = home;
  return r;
}

}  // namespace qel_game::native_type30
