#pragma once

// What a type-30 actor keeps between its frames besides its K/L components
// (`Entity::kl_mover`): its steering state, the Sub-D frame owner with its
// classifier cache, and the movement target its frames drive toward. The
// actor's birth makes it; the family's tick lends it to each frame of the
// common mover and the frame writes it back as it goes.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::native_type30 {

struct Type30Runtime {
  common_mover::sub_d::Type9SubDRuntime sub_d_runtime{};
  common_mover::sub_d::Type9SubDFrameOwner sub_d_owner{};
  wander_near_location::WanderNearPrivateState target{};
  // Where the birth placed the actor: the point a guarding actor wanders about.
  wander_near_location::RawPositionWords anchor_position_raw{};
  // What the family's own birth records (an opening-world birth leaves them
  // at zero, which no family check accepts): the actor's spawn index, the
  // lease it was born under, its member (0 type 30, 1 type 33) and the two
  // shape words of its type.
  std::uint64_t origin = 0;
  std::uint64_t allocation_handle = 0;
  std::uint32_t allocation_entity_id = 0;
  std::uint8_t slot = 0;
  std::array<std::uint32_t, 2> shape_words{};
  // The gun's cadence (µs): counted down by each aimed frame, raised by the
  // shot period after each shot.
  std::int32_t emitter_cadence = 0;

  // A new actor's: steering at rest, the classifier cache in the native
  // actors' first-query reset (its first classified frame places the
  // window), wandering toward `home`.
  static Type30Runtime at_birth(const wander_near_location::RawPositionWords& home);

  friend constexpr bool operator==(const Type30Runtime&, const Type30Runtime&) = default;
};

}  // namespace qel_game::native_type30
