#pragma once

// The aim runtime a native shooter keeps in its entity: its queued shot
// requests, the counter its aim transactions take their identities from, the
// accepted copy of its emitter descriptor and the profile that accepted it.

#include <cstdint>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::native_aim_runtime {

enum class NativeBallisticProfileId : std::uint8_t {};

struct NativeAimRuntime {
  std::vector<shot_request::GenericEmitterAppendRequest> shots;
  std::uint64_t transaction_counter = 1;
  qel_formats::collision::ProjectileEmitterDescriptor descriptor{};
  NativeBallisticProfileId profile{};
  friend bool operator==(const NativeAimRuntime&, const NativeAimRuntime&) = default;
};

}  // namespace qel_game::native_aim_runtime
