#pragma once

// The error of the shared mover step as a ground actor's steps meet it, and
// the one mapping that turns it into the module's step error. Every use of
// the mover step (the primary steps, the flee and beacon movers, the trash
// furniture step, the target route and the carry tasks) ends its error path
// here, so that a mover failure reads the same whoever ran the mover.

#include <cstdint>
#include <string_view>
#include <variant>

#include "qel_game/families/common/native_ground_actor/records.hpp"

namespace qel_game::native_ground_actor {

namespace mover_error {
// The kinds the step error carries as they are.
using Metadata = ground_block::Metadata;
using Runtime = ground_block::Runtime;
using SubD = ground_block::SubD;
using SubH = ground_block::SubH;
using Mover = ground_block::Mover;
using Advance = ground_block::MoverAdvance;
// A frame-machine action the step does not serve.
using Action = ground_block::MoverAction;
// The first Sub-D query failed; the mapping adds the step's origin.
struct SubDFirstQuery {
  std::uint8_t seed = 0;
  friend constexpr bool operator==(const SubDFirstQuery&, const SubDFirstQuery&) = default;
};
}  // namespace mover_error

struct NativeGroundMoverError {
  using Value = std::variant<mover_error::Metadata, mover_error::Runtime, mover_error::SubDFirstQuery,
                             mover_error::SubD, mover_error::SubH, mover_error::Mover, mover_error::Advance,
                             mover_error::Action>;
  Value value;
  friend bool operator==(const NativeGroundMoverError&, const NativeGroundMoverError&) = default;
};

namespace mover {

// The step error of a mover failure; `origin` is the allocation origin the
// mover step was started with (a first-query failure names it).
NativeGroundActorBlock map_mover_error(const NativeGroundAllocationOrigin& origin, const NativeGroundMoverError& error);

}  // namespace mover

}  // namespace qel_game::native_ground_actor
